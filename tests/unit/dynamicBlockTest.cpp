// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "entry/decoderState.h"
#include "inflate/blockDecoders.h"
#include "inflate/blockStatus.h"
#include "support/deflateWriter.h"
#include "support/sampleMembers.h"
#include "support/testHost.h"

using namespace qxtest;

namespace {

// A complete code over symbols 0 .. n - 1 with lengths k - 1 and k.
std::vector<uint32_t> balanced(uint32_t n) {
    std::vector<uint32_t> lengths(n, 0);
    // One symbol needs a bit of its own: the loop below would leave k at 0 and give it length 0,
    // which means no code. The result is a code with one bit pattern unused, so n = 1 is the one
    // count here that is not complete.
    if (n == 1) {
        lengths[0] = 1;
        return lengths;
    }
    uint32_t k = 0;
    while ((1u << k) < n) {
        ++k;
    }
    for (uint32_t s = 0; s < n; ++s) {
        // With 2^k - n symbols one bit shorter, the code space is filled exactly. For n = 286, k
        // is 9, so 512 - 286 = 226 symbols get 8 bits and 60 get 9: 226 * 2 + 60 = 512. When n is
        // a power of two the difference is 0 and every length is k.
        lengths[s] = s < (1u << k) - n ? k - 1 : k;
    }
    return lengths;
}

std::vector<Token> literals(const std::string &s) {
    std::vector<Token> tokens;
    for (char c : s) {
        // Where char is signed, a byte above 127 would be negative; the cast keeps it in 0..255.
        tokens.push_back(literal(static_cast<uint8_t>(c)));
    }
    return tokens;
}

// The left side is taken by value, so it can be extended and returned without touching the
// caller's list.
std::vector<Token> operator+(std::vector<Token> a, const std::vector<Token> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Literals, then copies at distance 1, 4 and 12 (distance codes 0, 3 and 6).
const std::vector<Token> SAMPLE =
    literals("dynamic blocks ") + std::vector<Token>{copy(10, 1), copy(3, 4), copy(30, 12)};

// The tokens are used twice: coded with the header's codes, and expanded to the plain bytes handed
// to gzipMember. The expected data thus comes from the tokens and not from the decoder under test.
Bytes memberOf(const DynamicHeader &header, const std::vector<Token> &tokens) {
    BitWriter writer;
    writeDynamicBlock(writer, true, header, tokens);
    return gzipMember(writer.finish(), expandTokens(tokens));
}

// Runs one member under every chunking, as the decoder may take a different path when input
// arrives in small pieces. On an error result the bytes in expected are not looked at; what counts
// then is that no output file remains. The ASSERT leaves this helper at the first wrong result,
// but the calling test goes on.
void expectOutcome(const Bytes &member, int32_t result, const Bytes &expected, const std::string &name) {
    for (Chunking chunking : allChunkings()) {
        SCOPED_TRACE(name + " / " + chunkingName(chunking));
        const Outcome outcome = decodeMember(member, chunked(chunking));
        ASSERT_EQ(outcome.result, result);
        if (result == QXUNGZ_OK) {
            EXPECT_TRUE(outcome.output == expected);
        } else {
            EXPECT_FALSE(outcome.outputExists);
        }
    }
}

void expectBlock(const DynamicHeader &header, const std::vector<Token> &tokens, int32_t result,
                 const std::string &name) {
    expectOutcome(memberOf(header, tokens), result, expandTokens(tokens), name);
}

// Sets the two length lists and leaves the other header fields at their defaults. Tests that need
// their own ops, code-length lengths or run setting assign them afterwards.
DynamicHeader headerOf(std::vector<uint32_t> literalLengths, std::vector<uint32_t> distanceLengths) {
    DynamicHeader header;
    header.literalLengths = std::move(literalLengths);
    header.distanceLengths = std::move(distanceLengths);
    return header;
}

TEST(DynamicBlock, CodeCounts) {
    struct Case {
        uint32_t literalCount;
        uint32_t distanceCount;
        int32_t result;
    };
    // The 5-bit count fields can express up to 257 + 31 = 288 and 1 + 31 = 32, but 286 and 30 are
    // the largest counts accepted. The codes given to the refused counts are well formed too, so
    // the count itself is what must be refused.
    const std::vector<Case> cases = {
        {286, 30, QXUNGZ_OK},         {257, 30, QXUNGZ_OK},         {286, 1, QXUNGZ_OK},
        {287, 30, QXUNGZ_ERROR_DATA}, {288, 30, QXUNGZ_ERROR_DATA}, {286, 31, QXUNGZ_ERROR_DATA},
        {286, 32, QXUNGZ_ERROR_DATA},
    };
    for (const Case &c : cases) {
        const std::string name = std::to_string(c.literalCount) + " and " + std::to_string(c.distanceCount);
        // The largest length and distance symbols, 285 and 29, where the codes have them;
        // 257 symbols leave no length code.
        std::vector<Token> tokens = literals("counts");
        if (c.literalCount > 257) {
            // In the case of 286 and 30 the distance reaches far behind the six literals already
            // out, and the block is still expected to decode, to the bytes expandTokens gives.
            tokens.push_back(copy(c.literalCount > 285 ? 258 : 200, c.distanceCount >= 30 ? 30000 : 1));
        }
        // The count limits must hold whether the lengths are written with repeat symbols or one by
        // one.
        for (bool useRuns : {true, false}) {
            DynamicHeader header = headerOf(balanced(c.literalCount), balanced(c.distanceCount));
            header.useRuns = useRuns;
            expectBlock(header, tokens, c.result, name + (useRuns ? " with runs" : ""));
        }
    }
}

// Any code the three code-length fields can give fixes the header's length exactly; so the bits
// the header took tell whether exactly four were read.
TEST(DynamicBlock, FourCodeLengthLengthsGiveOnlyZeroLengths) {
    // The writer starts at the count fields, without the three bits of block flag and type,
    // because decodeDynamicBlock is called directly below and begins after them.
    BitWriter writer;
    writer.bits(0, 5); // 257 literal/length lengths
    writer.bits(0, 5); // 1 distance length
    writer.bits(0, 4); // four code-length lengths: symbols 16, 17, 18 and 0
    for (uint32_t length : {0u, 0u, 1u, 1u}) {
        writer.bits(length, 3);
    }
    // Code 0 is symbol 0, code 1 is symbol 18: 138 + 120 zeros.
    writer.code(1, 1);
    writer.bits(127, 7);
    writer.code(1, 1);
    writer.bits(109, 7);
    writer.bits(0x2A5, 10); // not part of the header
    Bytes input = writer.finish();
    const size_t used = input.size();
    // The zeros after the input are room behind the data, not data: inputLength below is set to
    // the size before the resize.
    input.resize(used + qxungz::INPUT_TAIL, 0);

    TestSource source({});
    std::vector<uint8_t> window(qxungz::WINDOW_ALLOCATION);
    qxungz::DecoderState state{};
    state.input = input.data();
    state.inputLength = static_cast<uint32_t>(used);
    // The pointer is set WINDOW_SIZE bytes into the allocation, so that there is valid memory in
    // front of it as well as behind.
    state.window = window.data() + qxungz::WINDOW_SIZE;
    state.source = &source.record;
    state.outputFd = -1;
    EXPECT_EQ(qxungz::decodeDynamicBlock(state), qxungz::STATUS_BAD_DATA); // no end-of-block code
    // Bytes taken times 8, less the bits still held, is the number of bits consumed. It must be 14
    // for the count fields (5 + 5 + 4), 12 for four 3-bit lengths and 16 for two runs of 1 + 7
    // bits: 42 in all. Reading a fifth length would shift everything after it and change the sum.
    EXPECT_EQ(state.inputPos * 8 - state.bitCount, 14u + 12 + 16);
    // All the header's bits were in the buffer from the start, so decoding it must not run into
    // the end of the empty source.
    EXPECT_EQ(state.inputEnded, 0u);
}

// Builds ops: the given ones for the first lengths, the writer's own run coding for the rest.
std::vector<CodeLengthOp> opsWithPrefix(const std::vector<CodeLengthOp> &prefix, const DynamicHeader &header,
                                        size_t covered) {
    // Both length lists are joined first, because the header codes them as one sequence. The
    // caller must make covered equal to the number of lengths the prefix stands for; otherwise the
    // rest lands on the wrong symbols.
    std::vector<uint32_t> all = header.literalLengths;
    all.insert(all.end(), header.distanceLengths.begin(), header.distanceLengths.end());
    std::vector<CodeLengthOp> ops = prefix;
    const std::vector<CodeLengthOp> rest =
        encodeCodeLengths(std::vector<uint32_t>(all.begin() + static_cast<std::ptrdiff_t>(covered), all.end()), true);
    ops.insert(ops.end(), rest.begin(), rest.end());
    return ops;
}

TEST(DynamicBlock, RepeatsOfZero) {
    // Symbols 0..2 and 66..79 have no code; 'A' (65) has one.
    std::vector<uint32_t> symbols = {65};
    for (uint32_t s = 80; s < 286; ++s) {
        symbols.push_back(s);
    }
    std::vector<uint32_t> literalLengths(286, 0);
    {
        // There are 207 symbols with a code: 65 and 80..285. That gives 49 codes of 7 bits and 158
        // of 8, and 'A', being first in the list, gets 7. End of block, 256, is among them.
        const std::vector<uint32_t> code = balanced(static_cast<uint32_t>(symbols.size()));
        for (size_t i = 0; i < symbols.size(); ++i) {
            literalLengths[symbols[i]] = code[i];
        }
    }
    const std::vector<Token> tokens =
        std::vector<Token>{literal('A'), literal('P'), literal('A')} + std::vector<Token>{copy(20, 2), copy(258, 1)};
    DynamicHeader header = headerOf(literalLengths, balanced(30));

    // A repeat before any length repeats zero.
    header.ops = opsWithPrefix({{16, 0}, {18, 62 - 11}}, header, 65);
    expectBlock(header, tokens, QXUNGZ_OK, "16 first");

    // After a run of zeros, 16 repeats zero, not the last length written before the run.
    const uint32_t lengthOfA = literalLengths[65];
    // The count is 65 zeros, the length of 'A', 3 + 7 = 10 zeros and 3 + 1 = 4 repeats: 80
    // lengths. If the repeats took the length of 'A', symbols 76..79 would gain 7-bit codes and
    // over-subscribe a code that is already full.
    header.ops = opsWithPrefix({{18, 65 - 11}, {lengthOfA, 0}, {17, 7}, {16, 1}}, header, 80);
    expectBlock(header, tokens, QXUNGZ_OK, "16 after 17");
    // The same 80 lengths, split as 65 + 1 + 11 + 3.
    header.ops = opsWithPrefix({{18, 65 - 11}, {lengthOfA, 0}, {18, 0}, {16, 0}}, header, 80);
    expectBlock(header, tokens, QXUNGZ_OK, "16 after 18");
}

TEST(DynamicBlock, RunsMustEndWithinTheLengths) {
    struct Case {
        const char *name;
        std::vector<uint32_t> distanceLengths;
        uint32_t lastSymbol;
    };
    std::vector<uint32_t> zerosAfter = {2, 2, 2, 2};
    // Four 2-bit codes are a complete distance code, so the zeros behind them change only how the
    // list ends. 26 zeros take symbol 18 with extra 15; 9 zeros are too few for it and take symbol
    // 17 with extra 6.
    std::vector<uint32_t> twentySixZeros = zerosAfter, nineZeros = zerosAfter;
    twentySixZeros.resize(30, 0);
    nineZeros.resize(13, 0);
    const std::vector<Case> cases = {
        {"18", twentySixZeros, 18},
        {"17", nineZeros, 17},
        {"16", balanced(30), 16},
    };
    // Long enough that, read whole, the header lies in a fill with the longest header's room after
    // it, and is read a word at a time; short chunks read it a byte at a time.
    const std::vector<Token> tokens =
        literals("runs") + std::vector<Token>{copy(5, 1), copy(7, 3)} + literals(std::string(800, 'r'));
    for (const Case &c : cases) {
        DynamicHeader header = headerOf(balanced(286), c.distanceLengths);
        std::vector<uint32_t> all = header.literalLengths;
        all.insert(all.end(), c.distanceLengths.begin(), c.distanceLengths.end());
        // The ops are written out here rather than left to the writer, so that the last one can be
        // altered below.
        header.ops = encodeCodeLengths(all, true);
        ASSERT_EQ(header.ops.back().symbol, c.lastSymbol) << c.name;
        expectBlock(header, tokens, QXUNGZ_OK, std::string(c.name) + " ends at the last length");
        // The extra fields of symbols 16, 17 and 18 have 2, 3 and 7 bits. The check that follows
        // makes sure the value can still grow by one without spilling out of its field.
        const uint32_t largestExtra = c.lastSymbol == 16 ? 3 : c.lastSymbol == 17 ? 7 : 127;
        ASSERT_LT(header.ops.back().extra, largestExtra) << c.name;
        // The run now covers one length too many while all the lengths before its end stay as they
        // were. For symbol 18 that is 317 lengths where the counts announce 286 + 30 = 316.
        ++header.ops.back().extra;
        expectBlock(header, tokens, QXUNGZ_ERROR_DATA, std::string(c.name) + " passes the last length");
    }
}

TEST(DynamicBlock, RunCrossesIntoTheDistanceLengths) {
    std::vector<uint32_t> literalLengths = balanced(260);
    // These 26 zeros and the 8 at the head of the distance lengths form one run of 34, from
    // position 260 to 293.
    literalLengths.resize(286, 0); // length symbols 260..285 unused
    std::vector<uint32_t> distanceLengths = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1};
    DynamicHeader header = headerOf(literalLengths, distanceLengths);
    std::vector<uint32_t> all = literalLengths;
    all.insert(all.end(), distanceLengths.begin(), distanceLengths.end());
    header.ops = encodeCodeLengths(all, true);
    size_t position = 0;
    bool crosses = false;
    for (const CodeLengthOp &op : header.ops) {
        const size_t count = op.symbol == 16 || op.symbol == 17 ? 3 + op.extra : op.symbol == 18 ? 11 + op.extra : 1;
        // A run that stops exactly at 286 does not count as crossing. The assertion after the loop
        // keeps the test from passing without its subject if the run coding ever splits at the
        // boundary.
        crosses |= position < 286 && position + count > 286;
        position += count;
    }
    ASSERT_TRUE(crosses);
    // Distances 17 and 25: codes 8 and 9.
    const std::vector<Token> tokens = literals("crossing the boundary") + std::vector<Token>{copy(4, 17), copy(5, 25)};
    expectBlock(header, tokens, QXUNGZ_OK, "run across");
}

// One distance symbol of one bit is legal; its unused code is bad data.
TEST(DynamicBlock, SingleOneBitDistanceCode) {
    const std::vector<uint32_t> literalLengths = balanced(286);
    const DynamicHeader header = headerOf(literalLengths, {0, 0, 0, 1});
    const std::vector<Token> tokens = literals("abcd") + std::vector<Token>{copy(10, 4), copy(3, 4)};
    expectBlock(header, tokens, QXUNGZ_OK, "distance code 3 alone");

    const std::vector<uint32_t> codes = canonicalCodes(literalLengths);
    BitWriter writer;
    // From here the block is written by hand, since a token cannot name a bit pattern that belongs
    // to no symbol.
    writeDynamicHeader(writer, true, header);
    for (char c : std::string("abcd")) {
        writer.code(codes[static_cast<uint8_t>(c)], literalLengths[static_cast<uint8_t>(c)]);
    }
    writer.code(codes[257], literalLengths[257]);
    writer.code(1, 1); // the free code
    writer.code(codes[256], literalLengths[256]);
    // This is what would come out if the free code were taken for distance symbol 3, a copy of 3
    // bytes from 4 back. The trailer would then agree, so the error has to come from the code
    // itself.
    const Bytes expected = {'a', 'b', 'c', 'd', 'a', 'b', 'c'};
    expectOutcome(gzipMember(writer.finish(), expected), QXUNGZ_ERROR_DATA, {}, "free distance code");
}

TEST(DynamicBlock, CodesThatCannotDecode) {
    const std::vector<uint32_t> literalLengths = balanced(286); // 226 of 8 bits, 60 of 9
    const std::vector<uint32_t> distanceLengths = balanced(30); // 2 of 4 bits, 28 of 5
    const std::vector<uint32_t> codeLengthCode = [&] {
        std::vector<uint32_t> all = literalLengths;
        all.insert(all.end(), distanceLengths.begin(), distanceLengths.end());
        // A code-length code that fits the unchanged lengths; the last two cases start from it and
        // spoil one entry.
        return codeLengthCodeFor(encodeCodeLengths(all, true));
    }();
    struct Case {
        const char *name;
        std::function<void(DynamicHeader &)> change;
        int32_t result;
    };
    // Small changes are enough. Symbol 285 going from 9 bits to 10 leaves 1/1024 of the code space
    // free, and going to 8 overfills it by 1/512. Dropping symbol 200, which has 8 bits, frees
    // 1/256. Distance symbol 29 has 5 bits, so 6 leaves 1/64 free and 4 overfills by 1/32.
    const std::vector<Case> cases = {
        {"unchanged", [](DynamicHeader &) {}, QXUNGZ_OK},
        {"incomplete literal/length code", [](DynamicHeader &h) { h.literalLengths[285] = 10; }, QXUNGZ_ERROR_DATA},
        {"literal/length code short of one code", [](DynamicHeader &h) { h.literalLengths[200] = 0; },
         QXUNGZ_ERROR_DATA},
        {"over-subscribed literal/length code", [](DynamicHeader &h) { h.literalLengths[285] = 8; }, QXUNGZ_ERROR_DATA},
        {"incomplete distance code", [](DynamicHeader &h) { h.distanceLengths[29] = 6; }, QXUNGZ_ERROR_DATA},
        {"over-subscribed distance code", [](DynamicHeader &h) { h.distanceLengths[29] = 4; }, QXUNGZ_ERROR_DATA},
        {"all-zero literal/length code", [](DynamicHeader &h) { h.literalLengths.assign(286, 0); }, QXUNGZ_ERROR_DATA},
        {"all-zero code-length code", [](DynamicHeader &h) { h.codeLengthLengths.assign(19, 0); }, QXUNGZ_ERROR_DATA},
        {"incomplete code-length code",
         [&](DynamicHeader &h) {
             h.codeLengthLengths = codeLengthCode;
             for (uint32_t &length : h.codeLengthLengths) {
                 if (length != 0) {
                     // One bit more halves this symbol's share of the code space, which leaves a
                     // gap. One changed entry is enough, hence the break.
                     ++length;
                     break;
                 }
             }
         },
         QXUNGZ_ERROR_DATA},
        {"over-subscribed code-length code",
         [&](DynamicHeader &h) {
             h.codeLengthLengths = codeLengthCode;
             for (uint32_t &length : h.codeLengthLengths) {
                 // A length of 1 is passed over because it would become 0, removing the symbol
                 // instead of claiming more code space.
                 if (length > 1) {
                     --length;
                     break;
                 }
             }
         },
         QXUNGZ_ERROR_DATA},
    };
    const std::vector<Token> tokens = literals("codes") + std::vector<Token>{copy(9, 5)};
    for (const Case &c : cases) {
        DynamicHeader header = headerOf(literalLengths, distanceLengths);
        c.change(header);
        expectBlock(header, tokens, c.result, c.name);
    }
}

TEST(DynamicBlock, WithoutADistanceCode) {
    const DynamicHeader header = headerOf(balanced(286), {0});
    expectBlock(header, literals("literals only"), QXUNGZ_OK, "literals only");
    // The length symbol is valid, but no distance code exists to read after it, so the block must
    // fail there and not while its header is read.
    expectBlock(header, literals("a length") + std::vector<Token>{copy(3, 1)}, QXUNGZ_ERROR_DATA, "a length");
}

// The free code of a one-bit code-length code must fail: read as a zero length, it would
// make a valid block of 256 eight-bit literals and no distance code.
TEST(DynamicBlock, FreeCodeOfAOneBitCodeLengthCode) {
    std::vector<uint32_t> literalLengths(257, 8);
    literalLengths[255] = 0;
    const std::vector<Token> tokens = literals("free");
    for (bool withZero : {true, false}) {
        DynamicHeader header = headerOf(literalLengths, {0});
        header.codeLengthLengths.assign(19, 0);
        header.codeLengthLengths[8] = 1;
        if (withZero) {
            header.codeLengthLengths[0] = 1; // code 0 is symbol 0, code 1 symbol 8
        }
        // These ops cover symbols 0..254. The last three of the 257 + 1 lengths are written by
        // hand below, because an op cannot ask for the free code.
        header.ops.assign(255, {8, 0});
        BitWriter writer;
        writeDynamicHeader(writer, true, header);
        // Canonical codes go up in symbol order: with symbol 0 present, symbol 8 gets code 1;
        // alone it gets code 0. The other bit value is then either symbol 0 or the free code.
        const uint32_t eight = withZero ? 1 : 0;
        writer.code(1 - eight, 1); // symbol 255: the free code, or a zero
        writer.code(eight, 1);     // symbol 256
        writer.code(1 - eight, 1); // the distance length
        writeTokens(writer, tokens, literalLengths, {0});
        // Both members carry the same plain data, so the one without a coded zero differs only in
        // its header.
        const Bytes expected = expandTokens(tokens);
        expectOutcome(gzipMember(writer.finish(), expected), withZero ? QXUNGZ_OK : QXUNGZ_ERROR_DATA, expected,
                      withZero ? "zeros coded" : "free code");
    }
}

} // namespace
