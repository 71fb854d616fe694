// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "support/deflateWriter.h"
#include "support/platformHooks.h"
#include "support/sampleMembers.h"
#include "support/testHost.h"

using namespace qxtest;

namespace {

Bytes concat(const Bytes &first, const Bytes &second) {
    Bytes all = first;
    all.insert(all.end(), second.begin(), second.end());
    return all;
}

// ---- LEN and NLEN ---------------------------------------------------------------------------

struct LengthCase {
    const char *name;
    uint16_t length;
    uint16_t complement;
    bool valid;
};

class StoredLength : public ::testing::TestWithParam<LengthCase> {};

TEST_P(StoredLength, NlenMustBeTheComplement) {
    const LengthCase &c = GetParam();
    // As many data bytes as the length says, even in the invalid cases. The trailer is made from
    // the same bytes, so a refusal can come only from the mismatched pair.
    const Bytes data = randomBytes(c.length, 8);
    // 0x01 sets the final bit and block type 0, and the rest of the byte is padding. LEN and NLEN
    // follow with the low byte first: length 5 with 0xFFFA gives 01 05 00 FA FF.
    Bytes deflate = {0x01, static_cast<uint8_t>(c.length), static_cast<uint8_t>(c.length >> 8),
                     static_cast<uint8_t>(c.complement), static_cast<uint8_t>(c.complement >> 8)};
    const Outcome outcome = decodeMember(gzipMember(concat(deflate, data), data));
    EXPECT_EQ(outcome.result, c.valid ? QXUNGZ_OK : QXUNGZ_ERROR_DATA);
    EXPECT_EQ(outcome.outputExists, c.valid);
    if (c.valid) {
        EXPECT_EQ(outcome.output, data);
    }
}

// The complement of 5 is 0xFFFA. 0xFFFB differs from it in the lowest bit and 0x7FFA in the
// highest, so a check that covered just one of the two bytes would let one of them through.
INSTANTIATE_TEST_SUITE_P(
    Stored, StoredLength,
    ::testing::Values(LengthCase{"emptyBlock", 0, 0xFFFF, true}, LengthCase{"emptyNlenZero", 0, 0, false},
                      LengthCase{"five", 5, 0xFFFA, true}, LengthCase{"fiveNlenLowBit", 5, 0xFFFB, false},
                      LengthCase{"fiveNlenHighBit", 5, 0x7FFA, false}, LengthCase{"fiveNlenEqual", 5, 5, false},
                      LengthCase{"largest", 0xFFFF, 0, true}, LengthCase{"largestNlenOne", 0xFFFF, 1, false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Stored, ReservedBlockTypeIsBadData) {
    for (uint8_t first : {uint8_t{0x07}, uint8_t{0x06}}) { // final and not final, type 3
        // The zeros behind the block header give the decoder enough bytes to read on, and the
        // trailer is right for empty output. The type is therefore what must be refused.
        const Outcome outcome = decodeMember(gzipMember({first, 0, 0, 0, 0, 0}, {}));
        EXPECT_EQ(outcome.result, QXUNGZ_ERROR_DATA);
        EXPECT_FALSE(outcome.outputExists);
    }
}

// ---- Flushes from inside a stored block ------------------------------------------------------

struct FlushCase {
    const char *name;
    size_t before; // bytes of a stored block ahead of the 65,535-byte one
    std::vector<uint32_t> writes;
};

class StoredFlush : public PlatformSeamTest, public ::testing::WithParamInterface<std::tuple<FlushCase, Chunking>> {};

TEST_P(StoredFlush, WritesWholeWindowsAtTheRightBytes) {
    const FlushCase &c = std::get<0>(GetParam());
    installWriteScript();
    BitWriter writer;
    Bytes original = randomBytes(c.before, 1);
    // For 0 the block is left out altogether, so the big one starts in an empty window.
    if (c.before != 0) {
        writeStoredBlock(writer, false, original);
    }
    // 65535 is the most a stored block can hold, just one byte short of two windows.
    const Bytes big = randomBytes(65535, 2);
    writeStoredBlock(writer, true, big);
    original.insert(original.end(), big.begin(), big.end());
    const Outcome outcome = decodeMember(gzipMember(writer.finish(), original), chunked(std::get<1>(GetParam())));
    EXPECT_EQ(outcome.result, QXUNGZ_OK);
    EXPECT_EQ(outcome.output, original);
    EXPECT_EQ(writeScript().asked, c.writes);
}

// The writes follow from the total: 32767 + 65535 = 98302, which is two windows and 32766. A total
// of exactly 65536 gives two writes, without an empty third, and 65537 gives a last write of one
// byte.
INSTANTIATE_TEST_SUITE_P(
    Stored, StoredFlush,
    ::testing::Combine(::testing::Values(FlushCase{"fromEmptyWindow", 0, {32768, 32767}},
                                         FlushCase{"afterOneByte", 1, {32768, 32768}},
                                         FlushCase{"afterTwoBytes", 2, {32768, 32768, 1}},
                                         FlushCase{"afterAWindowLessOne", 32767, {32768, 32768, 32766}}),
                       ::testing::Values(Chunking::Whole, Chunking::OneByte, Chunking::Random)),
    [](const auto &info) {
        return std::string(std::get<0>(info.param).name) + "_" + chunkingName(std::get<1>(info.param));
    });

// ---- Stored blocks among Huffman blocks ---------------------------------------------------------

TEST(Stored, AfterAHuffmanBlockThatEndedMidByte) {
    const Bytes tail = {'d', 'e', 'f'};
    // In the fixed case the block takes 3 header bits, 8 per literal and 7 for the end code. Two
    // literals make 26 bits, so it ends 2 bits into a byte. The stored header follows at once, and
    // LEN starts at the next whole byte.
    for (uint32_t literals = 0; literals < 8; ++literals) {
        std::vector<Token> tokens;
        for (uint32_t i = 0; i < literals; ++i) {
            tokens.push_back(literal(static_cast<uint8_t>('a' + i)));
        }
        const Bytes head = expandTokens(tokens);
        for (bool dynamic : {false, true}) {
            BitWriter writer;
            if (dynamic) {
                writeDynamicBlock(writer, false, oneBitEndHeader(), tokens);
            } else {
                writeFixedBlock(writer, false, tokens);
            }
            writeStoredBlock(writer, false, tail);
            // A final stored block with no data: its header must be found right behind the three
            // bytes of the one before, and a length of 0 must end the output without adding to it.
            writeStoredBlock(writer, true, {});
            const Bytes original = concat(head, tail);
            const Outcome outcome = decodeMember(gzipMember(writer.finish(), original));
            EXPECT_EQ(outcome.result, QXUNGZ_OK) << literals << dynamic;
            EXPECT_EQ(outcome.output, original) << literals << dynamic;
        }
    }
}

TEST(Stored, BytesAreReachableByLaterCopies) {
    struct Case {
        size_t storedSize;
        std::vector<Token> tokens;
    };
    // copy takes the length first, then the distance. After 12 stored bytes a distance of 12
    // reaches the very first one. After 40000, a distance of 32768 starts at byte 7232, which was
    // written out when the window filled at 32768. After 32768, it starts at byte 0, with the
    // stored block ending exactly where the window does.
    const std::vector<Case> cases = {
        {12, {copy(5, 12), copy(3, 1), literal('!')}},
        // The stored block flushed the window: the copies reach back across the flush.
        {40000, {copy(258, 32768), copy(100, 7233), copy(3, 1), literal('x'), copy(258, 32768)}},
        {32768, {copy(258, 32768), copy(10, 1)}},
    };
    for (const Case &c : cases) {
        const Bytes stored = randomBytes(c.storedSize, static_cast<uint32_t>(c.storedSize));
        BitWriter writer;
        writeStoredBlock(writer, false, stored);
        writeFixedBlock(writer, true, c.tokens);
        // The stored bytes are passed in as history, because the copies take their data from them;
        // without it the expected output could not be worked out.
        const Bytes original = concat(stored, expandTokens(c.tokens, stored));
        // Small input chunks stop the decoder in the middle of the stored data and between the
        // copies, and the history has to survive those breaks too.
        for (Chunking chunking : allChunkings()) {
            const Outcome outcome = decodeMember(gzipMember(writer.finish(), original), chunked(chunking));
            EXPECT_EQ(outcome.result, QXUNGZ_OK) << c.storedSize << chunkingName(chunking);
            EXPECT_EQ(outcome.output, original) << c.storedSize << chunkingName(chunking);
        }
    }
}

} // namespace
