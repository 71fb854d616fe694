// SPDX-License-Identifier: MIT
// The sequential loop that takes a member up where the threads left it: what they wrote is left
// out, and what they made is checked against what it decodes.
#include <gtest/gtest.h>

#include "parallel/decodeSequentialFrom.h"
#include "parallelSupport.h"
#include "support/referenceCrc32.h"

namespace qxtest {

namespace {

uint32_t collect(void *context, const uint8_t *data, uint32_t length) {
    static_cast<Bytes *>(context)->insert(static_cast<Bytes *>(context)->end(), data, data + length);
    return 0;
}

struct Case {
    const char *label;
    uint64_t written;
    uint64_t length;    // bytes the threads made
    uint32_t crcChange; // XORed into their CRC
    uint64_t cut;       // bytes cut from the end of the input
    int32_t status;
};

} // namespace

TEST(SequentialFrom, WhatTheThreadsMadeIsCheckedAgainstWhatOneThreadDecodes) {
    const Bytes member = shortBlocks(7, 500);
    const MembersRun whole = runSequential(member);
    ASSERT_EQ(whole.report.status, qxungz::MEMBERS_OK);
    const Bytes &content = whole.output;
    ASSERT_GT(content.size(), 200000u);
    const uint64_t size = content.size();
    const Case cases[] = {
        {"nothing made", 0, 0, 0, 0, qxungz::MEMBERS_OK},
        {"made and written as one thread decodes", 98304, 160000, 0, 0, qxungz::MEMBERS_OK},
        {"all made, part written", 65536, size, 0, 0, qxungz::MEMBERS_OK},
        {"a byte made otherwise", 98304, 160000, 0x00010000u, 0, qxungz::MEMBERS_THREADS_DIFFER},
        {"a byte written otherwise", 98304, 98304, 1, 0, qxungz::MEMBERS_THREADS_DIFFER},
        {"more made than the member holds", 98304, size + 1, 0, 0, qxungz::MEMBERS_THREADS_DIFFER},
        // A member cut short fails as it would on one thread: its last window never reaches the
        // sink, so the threads' bytes cannot all be compared.
        {"cut, with more made than one thread hands on", 98304, size, 0, 3000, qxungz::MEMBERS_TRUNCATED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const Bytes input(member.begin(), member.end() - static_cast<std::ptrdiff_t>(c.cut));
        const uint64_t made = c.length < size ? c.length : size;
        const uint32_t crc = qxtestCrc32(content.data(), made) ^ c.crcChange;
        const qxungz::ParallelInput source{input.data(), input.size(), nullptr, nullptr, nullptr};
        Bytes out;
        const qxungz::MembersReport report =
            qxungz::decodeSequentialFrom(source, 0, 0, qxungz::MadeSoFar{c.written, c.length, crc},
                                         qxungz::OutputSink{collect, &out}, qxungz::StopInput{nullptr, nullptr});
        EXPECT_EQ(report.status, c.status);
        if (c.status == qxungz::MEMBERS_OK) {
            EXPECT_EQ(report.members, 1u);
            EXPECT_EQ(out, Bytes(content.begin() + static_cast<std::ptrdiff_t>(c.written), content.end()));
        }
        if (c.status == qxungz::MEMBERS_THREADS_DIFFER) {
            EXPECT_EQ(report.offset, 0u);
        }
    }
}

} // namespace qxtest
