// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/deflateWriter.h"
#include "support/platformHooks.h"
#include "support/randomMember.h"
#include "support/sampleMembers.h"
#include "support/testHost.h"

using namespace qxtest;

namespace {

// Tests the decoding of literals, copies and block tables through complete gzip members.
// buildStream writes a member and works out its expected output side by side, and expectDecodes
// runs it under each chunking, so that codes and copies also get split between reads. Tests for
// invalid codes write the bits by hand, since a token list cannot express them, and the allocation
// test replays one member with a different allocation failing each time.
Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }

// A stored block of history (random bytes) followed by fixed blocks of tokens.
struct Stream {
    Bytes history;
    // At least one list is needed: the history blocks are written as not final, so the last fixed
    // block has to end the stream.
    std::vector<std::vector<Token>> fixedBlocks;
};

struct Built {
    Bytes member;
    Bytes expected;
};

Built buildStream(const Stream &stream) {
    BitWriter writer;
    Built built;
    if (!stream.history.empty()) {
        // Stored blocks hold at most 65,535 bytes each.
        for (size_t at = 0; at < stream.history.size(); at += 65535) {
            // A history of 70,000 bytes becomes blocks of 65,535 and 4,465.
            const size_t end = std::min(stream.history.size(), at + 65535);
            writeStoredBlock(writer, false,
                             Bytes(stream.history.begin() + static_cast<std::ptrdiff_t>(at),
                                   stream.history.begin() + static_cast<std::ptrdiff_t>(end)));
        }
        built.expected = stream.history;
    }
    for (size_t b = 0; b < stream.fixedBlocks.size(); ++b) {
        writeFixedBlock(writer, b + 1 == stream.fixedBlocks.size(), stream.fixedBlocks[b]);
        // Expanded against everything before this block, so copies may reach into the history and
        // earlier fixed blocks.
        const Bytes produced = expandTokens(stream.fixedBlocks[b], built.expected);
        built.expected.insert(built.expected.end(), produced.begin(), produced.end());
    }
    built.member = gzipMember(writer.finish(), built.expected);
    return built;
}

void expectDecodes(const Built &built, const std::string &name) {
    for (Chunking chunking : allChunkings()) {
        SCOPED_TRACE(name + " / " + chunkingName(chunking));
        const Outcome outcome = decodeMember(built.member, chunked(chunking));
        // A failed ASSERT leaves the function, so the remaining chunkings are skipped for this
        // member.
        ASSERT_EQ(outcome.result, QXUNGZ_OK);
        ASSERT_EQ(outcome.output.size(), built.expected.size());
        EXPECT_TRUE(outcome.output == built.expected);
    }
}

TEST(CodeDecoder, SmallCopies) {
    // One literal and 258 copied bytes make 259. At distance 1 each copied byte is the source of
    // the next, so a block move of the whole length would give wrong data.
    const Built run = buildStream({{}, {{literal('a'), copy(258, 1)}}});
    EXPECT_EQ(run.expected, Bytes(259, 'a'));
    expectDecodes(run, "length 258 at distance 1");

    // The copy is longer than its distance, so the three letters repeat: 3 + 10 = 13 bytes, ending
    // in the middle of a round at 'p'.
    const Built overlap = buildStream({{}, {{literal('p'), literal('q'), literal('r'), copy(10, 3)}}});
    EXPECT_EQ(overlap.expected, text("pqrpqrpqrpqrp"));
    expectDecodes(overlap, "pqr then distance 3 length 10");

    // A distance that reaches before the start of the output is expected to succeed and to yield
    // zero bytes, not a data error.
    const Built beforeStart = buildStream({{}, {{copy(3, 5), literal('z')}}});
    EXPECT_EQ(beforeStart.expected, (Bytes{0, 0, 0, 'z'}));
    expectDecodes(beforeStart, "distance 5 as the first code");
}

TEST(CodeDecoder, CopiesAroundTheWindow) {
    struct Case {
        const char *name;
        // The number of stored bytes sets where in the 32,768-byte window the first token lands,
        // and it also seeds those bytes.
        size_t history;
        std::vector<Token> tokens;
    };
    const std::vector<Case> cases = {
        {"distance 32768 after more than 32 KiB", 40000, {copy(258, 32768), copy(3, 32768), copy(100, 32768)}},
        {"distance 32767 length 258", 40000, {copy(258, 32767), literal('x'), copy(258, 32767)}},
        // The window fills 100 bytes into the copy: the rest continues at index 0.
        {"copy across the window's end", 32768 - 100, {copy(258, 1000), copy(258, 300)}},
        // Destination at 50, source at 32,718: the source passes index 32,767.
        {"source passes the window's end", 32768 + 50, {copy(258, 100), copy(200, 60)}},
        {"overlapping copy across the window's end", 32768 - 7, {copy(258, 3), copy(258, 1)}},
        {"a literal fills the window", 32767, {literal('x'), copy(5, 1), literal('y'), copy(258, 32768)}},
        {"distance before the start in a long block", 0, {literal('a'), copy(258, 32768), copy(258, 20000)}},
    };
    for (const Case &c : cases) {
        // The history is random, so a copy taken from a wrong window position is very unlikely to
        // match by chance.
        expectDecodes(buildStream({randomBytes(c.history, static_cast<uint32_t>(c.history)), {c.tokens}}), c.name);
    }
}

TEST(CodeDecoder, LiteralsFillingTheWindowManyTimes) {
    std::vector<Token> tokens;
    TestRandom random(3);
    for (uint32_t i = 0; i < 100000; ++i) {
        tokens.push_back(literal(static_cast<uint8_t>(random.next())));
    }
    // The literals fill the window three times (98,304 bytes) and leave the position at index
    // 1,696. At distance 32,768 the source has that same index, so the copy must read each old
    // byte before overwriting it.
    tokens.push_back(copy(258, 32768));
    expectDecodes(buildStream({{}, {tokens}}), "100000 literals");
}

TEST(CodeDecoder, TwoFixedBlocksShareTheHistory) {
    // Five letters and a copy of 20 give "hello" five times, 25 bytes in all.
    const std::vector<Token> first = {literal('h'), literal('e'), literal('l'),
                                      literal('l'), literal('o'), copy(20, 5)};
    // The first copy reaches back to the first byte of the previous block. After '!' there are 51
    // bytes, so distance 26 starts at offset 25 and adds "hell".
    const std::vector<Token> second = {copy(25, 25), literal('!'), copy(4, 26)};
    const Built built = buildStream({{}, {first, second}});
    EXPECT_EQ(built.expected.size(), 25u + 25 + 1 + 4);
    expectDecodes(built, "two fixed blocks");
}

// Fixed-block codes that carry no symbol, each after valid data so the block has begun.
TEST(CodeDecoder, FixedCodesWithoutASymbolAreBadData) {
    // The fixed code gives 8-bit codes to 286 and 287 as well, though they stand for no length;
    // likewise distances 30 and 31 have 5-bit codes.
    const std::vector<uint32_t> literalCodes = canonicalCodes(fixedLiteralLengths());
    struct Case {
        const char *name;
        std::function<void(BitWriter &)> write;
    };
    const std::vector<Case> cases = {
        {"literal/length 286", [&](BitWriter &w) { w.code(literalCodes[286], 8); }},
        {"literal/length 287", [&](BitWriter &w) { w.code(literalCodes[287], 8); }},
        {"distance 30",
         [&](BitWriter &w) {
             // A distance code is only read after a length, so symbol 257 (length 3, no extra
             // bits) comes first.
             w.code(literalCodes[257], 7);
             w.code(30, 5);
         }},
        {"distance 31",
         [&](BitWriter &w) {
             w.code(literalCodes[257], 7);
             w.code(31, 5);
         }},
    };
    for (const Case &c : cases) {
        BitWriter writer;
        // The block header: one bit for the final block, then type 1 in two bits for the fixed
        // codes.
        writer.bits(1, 1);
        writer.bits(1, 2);
        writer.code(literalCodes['a'], 8);
        // Symbol 258 is length 4, so with distance 1 the valid part decodes to "aaaaa".
        writer.code(literalCodes[258], 7);
        writer.code(0, 5); // distance 1
        c.write(writer);
        writer.code(literalCodes[256], 7);
        // The trailer matches the output before the bad code, so a decoder that merely skipped
        // that code would report success and fail this test.
        const Bytes member = gzipMember(writer.finish(), text("aaaaa"));
        for (Chunking chunking : allChunkings()) {
            SCOPED_TRACE(std::string(c.name) + " / " + chunkingName(chunking));
            const Outcome outcome = decodeMember(member, chunked(chunking));
            EXPECT_EQ(outcome.result, QXUNGZ_ERROR_DATA);
            EXPECT_FALSE(outcome.outputExists);
        }
    }
    // The same frame with a valid last code decodes, so the cases above fail for their code alone.
    BitWriter writer;
    writer.bits(1, 1);
    writer.bits(1, 2);
    writer.code(literalCodes['a'], 8);
    writer.code(literalCodes[258], 7);
    writer.code(0, 5);
    // An ordinary literal stands where the bad code was, which makes six letters instead of five.
    writer.code(literalCodes['a'], 8);
    writer.code(literalCodes[256], 7);
    EXPECT_EQ(decodeMember(gzipMember(writer.finish(), text("aaaaaa"))).output, text("aaaaaa"));
}

// Every table allocation of a block can fail: the call reports a resource error, removes its
// output and frees all it took.
TEST(CodeDecoder, TableAllocationFailureInsideABlock) {
    std::vector<Token> tokens;
    for (uint32_t i = 0; i < 2000; ++i) {
        // Token 0 is a copy of length 3 at distance 1. With nothing before it, it yields zeros;
        // after the stored block it repeats the 'd' of "stored", so the expected bytes depend on
        // the case.
        tokens.push_back(i % 7 == 0 ? copy(3 + i % 200, 1 + i % 1000) : literal(static_cast<uint8_t>(i * 31)));
    }
    // Long codes, so that the dynamic block needs sub-tables and so several allocations.
    DynamicHeader header;
    TestRandom random(9);
    std::vector<uint32_t> literalSymbols(286);
    for (uint32_t s = 0; s < 286; ++s) {
        literalSymbols[s] = s;
    }
    // All 286 symbols get a code, so every token above can be written with this header.
    header.literalLengths = randomCodeLengths(random, 286, literalSymbols, 15);
    header.distanceLengths =
        randomCodeLengths(random, 30, std::vector<uint32_t>(literalSymbols.begin(), literalSymbols.begin() + 30), 15);
    struct Case {
        const char *name;
        std::function<void(BitWriter &)> write;
    };
    const std::vector<Case> cases = {
        {"fixed", [&](BitWriter &w) { writeFixedBlock(w, true, tokens); }},
        {"dynamic", [&](BitWriter &w) { writeDynamicBlock(w, true, header, tokens); }},
        {"stored, dynamic, fixed",
         [&](BitWriter &w) {
             writeStoredBlock(w, false, text("stored"));
             writeDynamicBlock(w, false, header, tokens);
             writeFixedBlock(w, true, tokens);
         }},
    };
    for (const Case &c : cases) {
        BitWriter writer;
        c.write(writer);
        const Bytes deflate = writer.finish();
        Bytes expected;
        if (std::string(c.name) == "stored, dynamic, fixed") {
            expected = text("stored");
            // The same tokens are expanded twice, once for each Huffman block, the second time
            // with the first result as part of the history.
            for (int i = 0; i < 2; ++i) {
                const Bytes produced = expandTokens(tokens, expected);
                expected.insert(expected.end(), produced.begin(), produced.end());
            }
        } else {
            expected = expandTokens(tokens);
        }
        const Bytes member = gzipMember(deflate, expected);
        uint32_t tables;
        {
            // A first run without failures counts the plain allocations. The inner scope ends this
            // script before the loop below installs its own.
            ScopedHeapScript heap;
            const Outcome outcome = decodeMember(member);
            ASSERT_EQ(outcome.result, QXUNGZ_OK) << c.name;
            ASSERT_TRUE(outcome.output == expected) << c.name;
            tables = heap->plainCount();
            EXPECT_TRUE(heap->live.empty());
        }
        // With a count of zero the loop below would not run and the test would pass without trying
        // a failure.
        ASSERT_GE(tables, 2u) << c.name;
        // Allocations are numbered from 1, and each round starts with a new heap script and fails
        // just the one numbered k. With 3 tables, the call is repeated three times.
        for (uint32_t k = 1; k <= tables; ++k) {
            SCOPED_TRACE(std::string(c.name) + ": failing table allocation " + std::to_string(k) + " of " +
                         std::to_string(tables));
            ScopedHeapScript heap;
            heap->failPlainAt = k;
            const Outcome outcome = decodeMember(member);
            EXPECT_EQ(outcome.result, QXUNGZ_ERROR_RESOURCE);
            EXPECT_FALSE(outcome.outputExists);
            // Checked in each round, because a failure at allocation k leaves the earlier ones to
            // be freed on the error path.
            EXPECT_TRUE(heap->live.empty()) << heap->live.size() << " blocks leaked";
            EXPECT_EQ(heap->badReleases, 0u);
        }
    }
}

} // namespace
