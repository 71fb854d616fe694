// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <algorithm>

#include "support/deflateWriter.h"
#include "support/platformHooks.h"
#include "support/sampleMembers.h"
#include "support/testHost.h"

using namespace qxtest;

namespace {

// Cuts gzip members off at chosen lengths and checks that each prefix decodes to a data error,
// with no output file left and nothing written but a correct start of the original. Each test
// installs the write script first; expectTruncated then resets it, decodes one prefix and compares
// the bytes the script recorded.
Bytes prefixOf(const Bytes &member, size_t length) {
    return Bytes(member.begin(), member.begin() + static_cast<std::ptrdiff_t>(length));
}

class Truncation : public PlatformSeamTest {
protected:
    // One call over a prefix: 3, no file, only correct bytes written, and the ended source
    // asked again at most once.
    void expectTruncated(const Bytes &member, const Bytes &original, size_t length, SourceOptions options) {
        // A fresh script, so that the bytes compared below come from this decode alone.
        writeScript() = WriteScript{};
        const Outcome outcome = decodeMember(prefixOf(member, length), std::move(options));
        EXPECT_EQ(outcome.result, QXUNGZ_ERROR_DATA) << length;
        EXPECT_FALSE(outcome.outputExists) << length;
        const Bytes &written = writeScript().bytes;
        // The size is compared first because std::equal reads as many bytes of the original as
        // were written.
        EXPECT_TRUE(written.size() <= original.size() && std::equal(written.begin(), written.end(), original.begin()))
            << length;
        // The first read that returns 0 or less ends the source, so a limit of 2 leaves room for
        // one repeat.
        const auto endings = std::count_if(outcome.calls.begin(), outcome.calls.end(),
                                           [](const SourceCall &call) { return call.kind == 'r' && call.result <= 0; });
        EXPECT_LE(endings, 2) << length;
        ++checked;
    }
    size_t checked = 0;
};

// Stored, fixed and dynamic blocks in turn, a few hundred bytes in all.
TEST_F(Truncation, EveryPrefixOfAMixedMember) {
    installWriteScript();
    const Sample sample = mixedMember(7, 40, 17);
    ASSERT_EQ(decodeMember(sample.member).output, sample.original);
    ASSERT_LT(sample.member.size(), 1000u);
    // Starts at the empty input and stops one byte short, since the whole member is valid.
    for (size_t length = 0; length < sample.member.size(); ++length) {
        expectTruncated(sample.member, sample.original, length, {});
        expectTruncated(sample.member, sample.original, length, chunked(Chunking::OneByte, true));
    }
    EXPECT_EQ(checked, 2 * sample.member.size());
}

TEST_F(Truncation, PositionsInALargerMember) {
    installWriteScript();
    const Sample sample = mixedMember(9, 30000, 18);
    const size_t size = sample.member.size();
    ASSERT_GT(size, 70000u);
    // 10 is gzip's fixed header alone; size - 8 drops exactly the trailer, size - 9 also the last
    // deflate byte.
    for (size_t length :
         {size_t{10}, size_t{11}, size_t{16}, size_t{32767}, size_t{32768}, size_t{32769}, size_t{50000}, size_t{65536},
          size_t{65537}, size / 2, size - 9, size - 8, size - 5, size - 1}) {
        for (Chunking chunking : allChunkings()) {
            expectTruncated(sample.member, sample.original, length, chunked(chunking));
        }
    }
}

// All-zero bits decode as a literal here: what is read past the end must not become output.
TEST_F(Truncation, ZerosAfterTheEndNeverBecomeOutput) {
    installWriteScript();
    DynamicHeader header;
    // Lengths 1, 2 and 2 give the codes 0 for 'a', 10 for 'b' and 11 for the end of the block, so
    // a zero bit reads as 'a'.
    header.literalLengths.assign(257, 0);
    header.literalLengths['a'] = 1;
    header.literalLengths['b'] = 2;
    header.literalLengths[256] = 2;
    header.distanceLengths = {0};
    BitWriter writer;
    const Bytes stored = randomBytes(40000, 19);
    writeStoredBlock(writer, false, stored);
    writeDynamicBlock(writer, true, header, {literal('b'), literal('a')});
    const Bytes original = {'b', 'a'};
    Bytes all = stored;
    all.insert(all.end(), original.begin(), original.end());
    const Bytes member = gzipMember(writer.finish(), all);
    ASSERT_EQ(decodeMember(member).result, QXUNGZ_OK);
    // These 12 lengths end within the last 4 deflate bytes or the 8-byte trailer.
    for (size_t length = member.size() - 12; length < member.size(); ++length) {
        expectTruncated(member, all, length, {});
    }
}

} // namespace
