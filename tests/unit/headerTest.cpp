// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <string>

#include "entry/decoderState.h"
#include "inflate/bitReader.h"
#include "support/deflateWriter.h"
#include "support/sampleMembers.h"
#include "support/testHost.h"

using namespace qxtest;

namespace {

// Builds gzip members byte by byte and checks what the decoder makes of their headers, trailers
// and block boundaries. Small helpers produce deflate data and optional header fields, gzipMember
// or a hand-written prefix puts a frame around them, and decodeMember gives the result and output.
// For rejected headers, judge decodes a second time to tell whether the header or the data after
// it was refused. The later tests place the trailer around the end of an input fill, where bytes
// already taken into the bit buffer have to be given back. This text is the payload of most small
// members, and its length of six matters to the trailer cases.
const Bytes TEXT = {'f', 'r', 'a', 'm', 'e', 'd'};

// Codes each byte as a literal, with no copies. Pass false for final when another block is to
// follow.
Bytes fixedBlock(const Bytes &text, bool final = true) {
    std::vector<Token> tokens;
    for (uint8_t c : text) {
        tokens.push_back(literal(c));
    }
    BitWriter writer;
    writeFixedBlock(writer, final, tokens);
    return writer.finish();
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes &part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// The outcome with a fresh path, and whether the header was accepted: with the path
// already taken, an accepted header leads to a failed creation (1) instead of 3.
struct HeaderVerdict {
    Outcome fresh;
    bool accepted;
};

// Works because the output is created after the header has been checked. Seven prefix bytes give a
// data error both times, so accepted is false; eight give a data error on the fresh path but an
// output error on the taken one, so accepted is true.
HeaderVerdict judge(const Bytes &member) {
    HeaderVerdict verdict{decodeMember(member), false};
    TempDir dir;
    writeFile(dir.file("taken"), {'k'});
    TestSource source(member);
    const int32_t result = decodeWith(source, dir.file("taken")).result;
    // Another result would make the verdict meaningless. It is an EXPECT because gtest's ASSERT
    // macros cannot be used in a function that returns a value.
    EXPECT_TRUE(result == QXUNGZ_ERROR_OUTPUT || result == QXUNGZ_ERROR_DATA) << result;
    verdict.accepted = result == QXUNGZ_ERROR_OUTPUT;
    return verdict;
}

// ---- Rejected and truncated headers ---------------------------------------------------------

struct RejectCase {
    const char *name;
    Bytes member;
    bool headerAccepted; // the header passes, the data after it are missing
};

// Starts from a member that decodes, so the one changed byte is the sole reason for a refusal.
Bytes withHeaderByte(size_t index, uint8_t value) {
    Bytes member = gzipMember(fixedBlock(TEXT), TEXT);
    member[index] = value;
    return member;
}

const Bytes PREFIX = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3};

// Length may be at most 10, the size of PREFIX. The flags are byte 3, so they are set from a
// length of 4 upwards and ignored below that.
Bytes prefix(size_t length, uint8_t flags = 0) {
    Bytes bytes(PREFIX.begin(), PREFIX.begin() + static_cast<std::ptrdiff_t>(length));
    if (length > 3) {
        bytes[3] = flags;
    }
    return bytes;
}

// The entries marked true hold a header but no deflate data, so they too end in a data error, just
// later. The limit lies between seven and eight bytes. In endsInExtraData the field announces 100
// bytes and 50 follow; with flags 0x18 a complete name is followed by a comment that is cut off or
// absent.
std::vector<RejectCase> rejectCases() {
    return {
        {"empty", {}, false},
        {"sevenBytes", prefix(7), false},
        {"eightBytes", prefix(8), true},
        {"nineBytes", prefix(9), true},
        {"nineBytesText", prefix(9, 0x01), true},
        {"tenBytes", prefix(10), true},
        {"headerCrcFlag", withHeaderByte(3, 0x02), false},
        {"reserved20", withHeaderByte(3, 0x20), false},
        {"reserved40", withHeaderByte(3, 0x40), false},
        {"reserved80", withHeaderByte(3, 0x80), false},
        {"methodZero", withHeaderByte(2, 0), false},
        {"methodNine", withHeaderByte(2, 9), false},
        {"secondMagic8C", withHeaderByte(1, 0x8C), false},
        {"firstMagic1E", withHeaderByte(0, 0x1E), false},
        {"endsInExtraLength", concat({prefix(10, 0x04), {5}}), false},
        {"endsInExtraData", concat({prefix(10, 0x04), {100, 0}, Bytes(50, 'x')}), false},
        {"extraNoBytes", prefix(10, 0x04), false},
        {"endsInName", concat({prefix(10, 0x08), {'n', 'a', 'm'}}), false},
        {"endsInComment", concat({prefix(10, 0x18), {'n', 0, 'c', 'o'}}), false},
        {"endsAfterNameBeforeComment", concat({prefix(10, 0x18), {'n', 0}}), false},
        {"nameNoBytes", prefix(10, 0x08), false},
    };
}

class HeaderReject : public ::testing::TestWithParam<RejectCase> {};

TEST_P(HeaderReject, GivesDataErrorAndNoFile) {
    const HeaderVerdict verdict = judge(GetParam().member);
    EXPECT_EQ(verdict.fresh.result, QXUNGZ_ERROR_DATA);
    EXPECT_FALSE(verdict.fresh.outputExists);
    // The result code is the same for the whole table, so this line is what tells a refused header
    // from missing data.
    EXPECT_EQ(verdict.accepted, GetParam().headerAccepted);
}

INSTANTIATE_TEST_SUITE_P(Header, HeaderReject, ::testing::ValuesIn(rejectCases()),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- Accepted headers and their optional fields ----------------------------------------------

struct FieldCase {
    const char *name;
    uint8_t flags;
    // The bytes must match the flags and stand in the order extra, name, comment, as the decoder
    // has nothing else to find the end of the header by.
    Bytes fields;
};

// The length goes first, low byte first: 40000 is 0x9C40 and gives 0x40, 0x9C. Payloads may have
// up to 65535 bytes; at 65536 the two length bytes would wrap to zero.
Bytes extraField(const Bytes &payload) {
    Bytes field = {static_cast<uint8_t>(payload.size()), static_cast<uint8_t>(payload.size() >> 8)};
    field.insert(field.end(), payload.begin(), payload.end());
    return field;
}

// The length leaves out the terminator, so 70000 gives 70001 bytes. A fill byte of zero would end
// the field at its first byte.
Bytes zeroTerminated(size_t length, uint8_t fillByte) {
    Bytes text(length, fillByte);
    text.push_back(0);
    return text;
}

std::vector<FieldCase> fieldCases() {
    // Payloads hold zeros and bytes that would make a valid-looking start of data, so a
    // field passed over with the wrong rule or in the wrong order shows in the result.
    const Bytes payload = {'a', 0, 0x03, 0x00, 0, 'b'};
    // The flags add up from 0x01 text, 0x04 extra, 0x08 name and 0x10 comment, so 0x1D sets all
    // four and 0x1C leaves out text. The long fields make the decoder refill its input while it is
    // still skipping.
    return {
        {"none", 0x00, {}},
        {"textOnly", 0x01, {}},
        {"extra", 0x04, extraField(payload)},
        {"extraEmpty", 0x04, extraField({})},
        {"name", 0x08, {'f', '.', 'g', 'z', 0}},
        {"nameEmpty", 0x08, {0}},
        {"comment", 0x10, {'c', 0}},
        {"nameAndComment", 0x18, {'n', 0x03, 0, 'c', 0x01, 0}},
        {"extraThenName", 0x0C, concat({extraField(payload), {'n', 0}})},
        {"all", 0x1D, concat({extraField(payload), {'n', 0}, {'c', 0}})},
        {"extraAcrossFill", 0x04, extraField(randomBytes(40000, 3))},
        {"extraLargest", 0x04, extraField(Bytes(65535, 0))},
        {"nameAcrossTwoFills", 0x08, zeroTerminated(70000, 'n')},
        {"commentAcrossFill", 0x1C, concat({extraField(payload), {'n', 0}, zeroTerminated(40000, 'c')})},
    };
}

class HeaderFields : public ::testing::TestWithParam<std::tuple<FieldCase, Chunking>> {};

TEST_P(HeaderFields, ArePassedOverAndTheDataDecode) {
    const FieldCase &c = std::get<0>(GetParam());
    Bytes member = gzipMember(fixedBlock(TEXT), TEXT, c.flags, c.fields);
    // Time, extra flags and system are not looked at.
    for (size_t i = 4; i < 10; ++i) {
        // Starting at index 4 keeps the magic, method and flags as built; a change to those would
        // alter how the header is read.
        member[i] = 0xFF;
    }
    const Outcome outcome = decodeMember(member, chunked(std::get<1>(GetParam())));
    EXPECT_EQ(outcome.result, QXUNGZ_OK);
    EXPECT_EQ(outcome.output, TEXT);
}

INSTANTIATE_TEST_SUITE_P(Header, HeaderFields,
                         ::testing::Combine(::testing::ValuesIn(fieldCases()),
                                            ::testing::Values(Chunking::Whole, Chunking::Random)),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    chunkingName(std::get<1>(info.param));
                         });

TEST(Header, InputEndingInsideALongFieldIsRejected) {
    const Bytes member = gzipMember(fixedBlock(TEXT), TEXT, 0x08, zeroTerminated(70000, 'n'));
    // The name starts at offset 10 and its zero byte is at 70010, so a cut of 11 keeps one byte of
    // the name and 70010 keeps everything but the terminator. Three cuts lie on and beside 32768,
    // and 65546 leaves 65536 bytes of name.
    for (size_t cut : {11u, 32767u, 32768u, 32769u, 65546u, 70010u}) {
        const HeaderVerdict verdict = judge(Bytes(member.begin(), member.begin() + static_cast<std::ptrdiff_t>(cut)));
        EXPECT_EQ(verdict.fresh.result, QXUNGZ_ERROR_DATA) << cut;
        EXPECT_FALSE(verdict.fresh.outputExists) << cut;
        EXPECT_FALSE(verdict.accepted) << cut;
    }
}

// ---- The member around the blocks --------------------------------------------------------------

TEST(Member, EmptyMemberGivesAnEmptyFile) {
    // 0x03, 0x00 is a final fixed block holding nothing but the 7-bit end code, ten bits in all.
    // The CRC and size of empty data are both zero, hence the eight zero bytes.
    const Outcome outcome = decodeMember(concat({PREFIX, {0x03, 0x00}, Bytes(8, 0)}));
    EXPECT_EQ(outcome.result, QXUNGZ_OK);
    EXPECT_TRUE(outcome.outputExists);
    EXPECT_TRUE(outcome.output.empty());
}

struct TrailerCase {
    const char *name;
    size_t index; // from the start of the trailer
    uint8_t mask;
};

class MemberTrailer : public ::testing::TestWithParam<TrailerCase> {};

// Index 0 to 3 falls in the CRC and 4 to 7 in the size, both low byte first. The mask must not be
// zero, or nothing would change. For sizeOneLess it is 6 ^ 5 = 3, which turns the stored size 6
// into 5.
TEST_P(MemberTrailer, MismatchDeletesTheFile) {
    const Bytes member = gzipMember(fixedBlock(TEXT), TEXT);
    const Outcome outcome = decodeMember(flipped(member, member.size() - 8 + GetParam().index, GetParam().mask));
    EXPECT_EQ(outcome.result, QXUNGZ_ERROR_DATA);
    EXPECT_FALSE(outcome.outputExists);
}

INSTANTIATE_TEST_SUITE_P(Member, MemberTrailer,
                         ::testing::Values(TrailerCase{"crcLowBit", 0, 0x01}, TrailerCase{"crcHighBit", 3, 0x80},
                                           TrailerCase{"sizeOneLess", 4, 0x06 ^ 0x05},
                                           TrailerCase{"sizeHighByte", 7, 0x01}),
                         [](const auto &info) { return std::string(info.param.name); });

// With a correct CRC, the size comparison alone can refuse this member: the trailer says 7 and the
// output has 6 bytes.
TEST(Member, SizeOneTooLargeWithTheRightCrc) {
    const Outcome outcome = decodeMember(
        gzipMemberWithTrailer(fixedBlock(TEXT), referenceCrc32(TEXT), static_cast<uint32_t>(TEXT.size() + 1)));
    EXPECT_EQ(outcome.result, QXUNGZ_ERROR_DATA);
    EXPECT_FALSE(outcome.outputExists);
}

TEST(Member, OnlyTheFirstOfTwoMembersIsDecoded) {
    // The second member is valid and has different text, so decoding it as well would show in the
    // output.
    const Bytes second = gzipMember(fixedBlock({'2', 'n', 'd'}), {'2', 'n', 'd'});
    const Outcome outcome = decodeMember(concat({gzipMember(fixedBlock(TEXT), TEXT), second}));
    EXPECT_EQ(outcome.result, QXUNGZ_OK);
    EXPECT_EQ(outcome.output, TEXT);
}

TEST(Member, FinalFlagEndsTheMemberWhateverFollows) {
    // After the final block comes the trailer, then bytes of a further block that must not be read.
    BitWriter after;
    writeStoredBlock(after, true, {'n', 'o'});
    const Bytes member = concat({gzipMember(fixedBlock(TEXT), TEXT), after.finish()});
    EXPECT_EQ(decodeMember(member).output, TEXT);
    EXPECT_EQ(decodeMember(member).result, QXUNGZ_OK);
    // A non-final block first: the same trailer is now read as block data.
    const Bytes notFinal = gzipMember(concat({fixedBlock(TEXT, false), after.finish()}), TEXT);
    // The fixed block takes 3 + 6 * 8 + 7 = 58 bits, so it ends two bits into its eighth byte. The
    // next block header is read from the bits left in that byte, not from the first byte of the
    // stored block behind it.
    EXPECT_EQ(decodeMember(notFinal).result, QXUNGZ_ERROR_DATA);
}

TEST(Member, SeveralBlocksDecodeInOrder) {
    BitWriter writer;
    writeStoredBlock(writer, false, {'a', 'b'});
    // The copy has length 4 and distance 2, so it reads bytes it has just written: "cd" becomes
    // "cdcdcd".
    writeFixedBlock(writer, false, {literal('c'), literal('d'), copy(4, 2)});
    writeStoredBlock(writer, false, {});
    // Distance 7 crosses the empty stored block and reaches into the fixed one. After "abcdcdcde"
    // it starts at the third byte and adds "cdc", so history has to survive changes of block type.
    writeDynamicBlock(writer, false, fullDynamicHeader(), {literal('e'), copy(3, 7)});
    writeDynamicBlock(writer, true, oneBitEndHeader(), {literal('i'), literal('a')});
    const Bytes expected = {'a', 'b', 'c', 'd', 'c', 'd', 'c', 'd', 'e', 'c', 'd', 'c', 'i', 'a'};
    for (Chunking chunking : allChunkings()) {
        const Outcome outcome = decodeMember(gzipMember(writer.finish(), expected), chunked(chunking));
        EXPECT_EQ(outcome.result, QXUNGZ_OK) << chunkingName(chunking);
        EXPECT_EQ(outcome.output, expected) << chunkingName(chunking);
    }
}

// ---- The hand-over from the bits to the trailer ------------------------------------------------

TEST(BitReader, FirstByteOneIsAFinalStoredBlock) {
    // In 0x01 the lowest bit marks the final block and the next two, both zero, mean stored; the
    // other five are skipped. The length 3 follows, then its complement 0xFFFC, both low byte
    // first.
    const Bytes deflate = {0x01, 0x03, 0x00, 0xFC, 0xFF, 'x', 'y', 'z'};
    const Outcome outcome = decodeMember(gzipMember(deflate, {'x', 'y', 'z'}));
    EXPECT_EQ(outcome.result, QXUNGZ_OK);
    EXPECT_EQ(outcome.output, (Bytes{'x', 'y', 'z'}));
}

TEST(BitReader, WholeHeldBytesGoBackToTheInput) {
    std::vector<uint8_t> input(qxungz::INPUT_CAPACITY + qxungz::INPUT_TAIL);
    qxungz::DecoderState state{};
    state.input = input.data();
    for (const auto &[held, back] : {std::pair<uint32_t, uint32_t>{0, 0}, {6, 0}, {7, 0}, {8, 1}, {15, 1}}) {
        // One byte has been consumed, so there is room to step back by one. The bits held are
        // divided by 8: 15 gives back one byte and keeps 7 bits, while 7 gives back none.
        state.inputPos = 1;
        state.bitCount = held;
        qxungz::returnUnusedBytes(state);
        EXPECT_EQ(state.inputPos, 1 - back) << held;
        EXPECT_EQ(state.bitCount, held - 8 * back) << held;
    }
}

// A final block whose end-of-block code is one bit after a lookahead of up to nine bits, so
// that one whole byte is often held at its end. The block ends around the end of the first
// fill, so that the held byte is sometimes the first of the next fill.
TEST(BitReader, TrailerIsFoundAfterABlockEndingNearAFill) {
    const Bytes pool = randomBytes(32768, 77);
    // Varying the number of literals moves the end of the block to different bit positions within
    // its last byte.
    for (uint32_t literals = 0; literals < 8; ++literals) {
        std::vector<Token> tokens;
        Bytes tail;
        for (uint32_t i = 0; i < literals; ++i) {
            tokens.push_back(literal(static_cast<uint8_t>('a' + i)));
            tail.push_back(static_cast<uint8_t>('a' + i));
        }
        BitWriter writer;
        writeDynamicBlock(writer, true, oneBitEndHeader(), tokens);
        const Bytes dynamic = writer.finish();
        for (size_t trailerStart = 32760; trailerStart <= 32776; ++trailerStart) {
            // Ten header bytes, then a stored block (five bytes before its data) written by hand.
            const size_t storedSize = trailerStart - 15 - dynamic.size();
            Bytes original(pool.begin(), pool.begin() + static_cast<std::ptrdiff_t>(storedSize));
            // The first byte is zero: not final, stored. A size of 0x7FD0 would be written as D0
            // 7F and its complement as 2F 80. The size stays below the 32768 bytes of the pool and
            // so also fits the 16-bit field.
            Bytes deflate = {0x00, static_cast<uint8_t>(storedSize), static_cast<uint8_t>(storedSize >> 8),
                             static_cast<uint8_t>(~storedSize), static_cast<uint8_t>(~storedSize >> 8)};
            deflate.insert(deflate.end(), original.begin(), original.end());
            deflate.insert(deflate.end(), dynamic.begin(), dynamic.end());
            // Must come after the stored data has been copied into deflate, since until here
            // original holds exactly those bytes. The tail is what the dynamic block decodes to.
            original.insert(original.end(), tail.begin(), tail.end());
            const Outcome outcome = decodeMember(gzipMember(deflate, original));
            ASSERT_EQ(outcome.result, QXUNGZ_OK) << literals << " " << trailerStart;
            ASSERT_EQ(outcome.output, original) << literals << " " << trailerStart;
        }
    }
}

TEST(BitReader, TrailerStraddlingTwoFills) {
    // If a fill ends at byte 32768, the first position puts the whole trailer before that end and
    // the last puts it wholly after; 32764 splits it between CRC and size.
    for (size_t trailerStart = 32760; trailerStart <= 32768; ++trailerStart) {
        // Ten header bytes and five of the stored block's own before its data.
        const Bytes data = randomBytes(trailerStart - 15, 4);
        BitWriter writer;
        writeStoredBlock(writer, true, data);
        const Bytes member = gzipMember(writer.finish(), data);
        ASSERT_EQ(member.size(), trailerStart + 8);
        for (bool corrupt : {false, true}) {
            // The flipped byte is the last of the trailer, so the corrupt case fails as expected
            // only if the trailer is read through to its end.
            const Outcome outcome = decodeMember(corrupt ? flipped(member, member.size() - 1, 1) : member);
            EXPECT_EQ(outcome.result, corrupt ? QXUNGZ_ERROR_DATA : QXUNGZ_OK) << trailerStart;
            EXPECT_EQ(outcome.outputExists, !corrupt);
        }
    }
}

} // namespace
