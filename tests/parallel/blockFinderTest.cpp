// SPDX-License-Identifier: MIT
// The block finder on streams whose block starts are known, and the CRC of joined pieces.
#include <gtest/gtest.h>

#include "parallel/combineCrc.h"
#include "parallel/findBlockStart.h"
#include "parallelSupport.h"
#include "support/deflateWriter.h"
#include "support/sampleMembers.h"

using namespace qxtest;

namespace {

uint64_t bitPosition(const BitWriter &writer) { return writer.bytes.size() * 8 + writer.pendingCount; }

struct KnownStream {
    Bytes bytes;
    std::vector<uint64_t> findable; // dynamic and stored starts, in order
    uint64_t fixedStart;
};

// Fixed, dynamic, stored, dynamic, fixed and a final dynamic block, with the starts of those
// the finder is to find.
KnownStream knownStream() {
    BitWriter writer;
    KnownStream stream;
    const std::vector<Token> tokens = randomTokens(3000, 0, 5);
    writeFixedBlock(writer, false, tokens);
    stream.findable.push_back(bitPosition(writer));
    writeDynamicBlock(writer, false, fullDynamicHeader(), tokens);
    stream.findable.push_back(bitPosition(writer));
    writeStoredBlock(writer, false, randomBytes(700, 3));
    stream.findable.push_back(bitPosition(writer));
    writeDynamicBlock(writer, false, fullDynamicHeader(), tokens);
    stream.fixedStart = bitPosition(writer);
    writeFixedBlock(writer, false, tokens);
    writeDynamicBlock(writer, true, fullDynamicHeader(), tokens); // final: never a guess
    stream.bytes = writer.finish();
    return stream;
}

TEST(ParallelBlockFinder, FindsEachDynamicAndStoredStartFromAnyBitBeforeIt) {
    const KnownStream stream = knownStream();
    const uint64_t end = stream.bytes.size() * 8;
    uint64_t previous = 1;
    for (const uint64_t start : stream.findable) {
        // From a few bits after the previous start: a false find in between would show here.
        for (uint64_t from = previous; from <= start; from += (start - previous) / 13 + 1) {
            const qxungz::BlockStart found =
                qxungz::findBlockStart(stream.bytes.data(), stream.bytes.size(), from, end);
            ASSERT_NE(found.bit, qxungz::NO_BLOCK_START) << "from " << from;
            if (found.storedByte != 0) {
                // A stored block is found by where its length starts.
                EXPECT_EQ(found.storedByte, qxungz::storedLengthByte(stream.bytes.data(), stream.bytes.size(), start))
                    << "from " << from;
            } else {
                EXPECT_EQ(found.bit, start) << "from " << from;
            }
        }
        // Past the start, or past where a stored block's header is looked for: its length's byte.
        const uint64_t lengthByte = qxungz::storedLengthByte(stream.bytes.data(), stream.bytes.size(), start);
        previous = lengthByte != 0 ? lengthByte * 8 - 2 : start + 1;
    }
}

TEST(ParallelBlockFinder, FindsNoFixedOrFinalBlockAndGivesUpAtItsLimit) {
    const KnownStream stream = knownStream();
    const uint64_t from = stream.findable.back() + 1;
    const qxungz::BlockStart found =
        qxungz::findBlockStart(stream.bytes.data(), stream.bytes.size(), from, stream.bytes.size() * 8);
    EXPECT_EQ(found.bit, qxungz::NO_BLOCK_START)
        << "found " << found.bit << "; the fixed block is at " << stream.fixedStart;
    const qxungz::BlockStart limited =
        qxungz::findBlockStart(stream.bytes.data(), stream.bytes.size(), 1, stream.findable.front());
    EXPECT_EQ(limited.bit, qxungz::NO_BLOCK_START);
    const Bytes zeros(4096, 0);
    EXPECT_EQ(qxungz::findBlockStart(zeros.data(), zeros.size(), 0, zeros.size() * 8).bit, qxungz::NO_BLOCK_START);
}

// A description that begins with a repeat of the previous length (a zero, as there is none) is
// one a decoder accepts and no compressor writes: the finder passes over it, and finds the same
// block described the ordinary way. The finder reads descriptions with the block decoders' own
// reader, so both members are first checked to decode.
TEST(ParallelBlockFinder, PassesOverARepeatBeforeTheFirstLength) {
    const DynamicHeader plain = oneBitEndHeader(); // literals 'a'..'i' and the end of block, no distances
    DynamicHeader early = plain;
    // 97 zeros before 'a': a repeat of three, then a run of 94; 'a'..'i'; 150 zeros; the end of
    // block; the one distance length, zero.
    early.ops = {{16, 0}, {18, 94 - 11}};
    for (uint32_t symbol = 'a'; symbol <= 'i'; ++symbol) {
        early.ops.push_back({plain.literalLengths[symbol], 0});
    }
    early.ops.push_back({18, 138 - 11});
    early.ops.push_back({18, 12 - 11});
    early.ops.push_back({plain.literalLengths[256], 0});
    early.ops.push_back({0, 0});
    std::vector<Token> tokens;
    for (uint32_t i = 0; i < 400; ++i) {
        tokens.push_back(literal(static_cast<uint8_t>('a' + (i * 7 + i / 5) % 9)));
    }
    for (const bool repeatFirst : {false, true}) {
        BitWriter writer;
        writeFixedBlock(writer, false, {literal('x'), literal('y')});
        const uint64_t start = bitPosition(writer);
        writeDynamicBlock(writer, false, repeatFirst ? early : plain, tokens);
        writeFixedBlock(writer, true, {literal('z')});
        const Bytes deflate = writer.finish();
        Bytes original = {'x', 'y'};
        const Bytes body = expandTokens(tokens);
        original.insert(original.end(), body.begin(), body.end());
        original.push_back('z');
        const MembersRun run = runSequential(gzipMember(deflate, original));
        ASSERT_EQ(run.report.status, qxungz::MEMBERS_OK) << "repeat first: " << repeatFirst;
        ASSERT_EQ(run.output, original) << "repeat first: " << repeatFirst;
        const qxungz::BlockStart found = qxungz::findBlockStart(deflate.data(), deflate.size(), 1, deflate.size() * 8);
        if (repeatFirst) {
            EXPECT_EQ(found.bit, qxungz::NO_BLOCK_START) << "found " << found.bit << "; the block is at " << start;
        } else {
            EXPECT_EQ(found.bit, start);
        }
    }
}

// Stored blocks whose payload fools the finder, each followed by the block named in its case:
// from anywhere inside a block, its own length says where the next one starts, which counts
// only where a guess can start there and the search reaches it.
TEST(ParallelBlockFinder, StartsAfterTheStoredBlockItBeginsIn) {
    enum Next { STORED, DYNAMIC, FIXED, FINAL_STORED };
    struct Case {
        const char *name;
        size_t length;
        Next next;
        bool found;
    };
    const Case cases[] = {
        {"longest, then stored", 65535, STORED, true},
        {"short, then stored", 700, STORED, true},
        {"then dynamic", 40000, DYNAMIC, true},
        {"empty, then stored", 0, STORED, true},
        {"then fixed: no guess there", 9000, FIXED, false},
        {"then final: no guess there", 9000, FINAL_STORED, false},
    };
    const std::vector<Token> tokens = randomTokens(3000, 0, 5);
    for (const Case &c : cases) {
        BitWriter writer;
        writeFixedBlock(writer, false, tokens);
        writeStoredBlock(writer, false, withFalseStarts(c.length, 7));
        const uint64_t lengthByte = writer.bytes.size() - c.length - 4;
        const uint64_t end = writer.bytes.size(); // the next block's header, at its first bit
        switch (c.next) {
        case STORED:
            writeStoredBlock(writer, false, withFalseStarts(3000, 8));
            break;
        case DYNAMIC:
            writeDynamicBlock(writer, false, fullDynamicHeader(), tokens);
            break;
        case FIXED:
            writeFixedBlock(writer, false, tokens);
            break;
        case FINAL_STORED:
            writeStoredBlock(writer, true, withFalseStarts(3000, 8));
            break;
        }
        writeStoredBlock(writer, true, withFalseStarts(3000, 9));
        const Bytes bytes = writer.finish();
        const uint64_t size = bytes.size();
        const uint64_t past = size * 8;
        for (uint64_t from = lengthByte * 8; from <= end * 8; from += c.length / 7 * 8 + 3) {
            const qxungz::BlockStart found = qxungz::startAfterStoredBlock(bytes.data(), size, 0, from, past);
            if (!c.found) {
                EXPECT_EQ(found.bit, qxungz::NO_BLOCK_START) << c.name << ", from " << from;
                continue;
            }
            EXPECT_EQ(found.bit, end * 8) << c.name << ", from " << from;
            EXPECT_EQ(found.storedByte, c.next == STORED ? end + 1 : 0) << c.name << ", from " << from;
            // Where the search ends at that start, or its length lies before lookFrom: none.
            EXPECT_EQ(qxungz::startAfterStoredBlock(bytes.data(), size, 0, from, end * 8).bit, qxungz::NO_BLOCK_START)
                << c.name << ", from " << from;
            EXPECT_EQ(qxungz::startAfterStoredBlock(bytes.data(), size, lengthByte + 1, from, past).bit,
                      qxungz::NO_BLOCK_START)
                << c.name << ", from " << from;
        }
        if (c.length >= 2048) {
            // The payload fools the finder itself: its first find is a header inside it.
            const uint64_t from = (lengthByte + c.length / 2) * 8;
            EXPECT_LT(qxungz::findBlockStart(bytes.data(), size, from, past).bit, end * 8) << c.name;
        }
    }
}

// Compressed data hold no stored block, and bytes of a known stream hold none before their first.
TEST(ParallelBlockFinder, FindsNoStoredBlockInCompressedData) {
    const Bytes member = shortBlocks(17, 300);
    for (uint64_t from = 4096 * 8; from < member.size() * 8; from += 997 * 8 + 5) {
        EXPECT_EQ(qxungz::startAfterStoredBlock(member.data(), member.size(), 0, from, member.size() * 8).bit,
                  qxungz::NO_BLOCK_START)
            << "from " << from;
    }
    const KnownStream stream = knownStream();
    EXPECT_EQ(qxungz::startAfterStoredBlock(stream.bytes.data(), stream.bytes.size(), 0, stream.findable[1],
                                            stream.bytes.size() * 8)
                  .bit,
              qxungz::NO_BLOCK_START);
}

TEST(ParallelCrc, JoinedPiecesGiveTheCrcOfTheWhole) {
    const Bytes whole = randomBytes(100000, 9);
    for (const size_t cut : {size_t{0}, size_t{1}, size_t{4096}, size_t{65537}, whole.size()}) {
        const Bytes first(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(cut));
        const Bytes second(whole.begin() + static_cast<ptrdiff_t>(cut), whole.end());
        EXPECT_EQ(qxungz::combineCrc(referenceCrc32(first), referenceCrc32(second), second.size()),
                  referenceCrc32(whole))
            << "cut at " << cut;
    }
}

} // namespace
