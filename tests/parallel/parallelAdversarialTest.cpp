// SPDX-License-Identifier: MIT
// Members whose content is full of false block starts: compressed data inside stored blocks,
// and inside fixed blocks of literals, which the finder cannot tell from the real thing.
#include <gtest/gtest.h>

#include "parallelSupport.h"
#include "support/randomMember.h"
#include "support/sampleMembers.h"

using namespace qxtest;

namespace {

// Content that is itself compressed data: members, and dynamic headers one after the other.
Bytes falseStarts() {
    Bytes content;
    for (uint64_t seed = 0; seed < 12; ++seed) {
        const Bytes member = makeRandomMember(300 + seed).member;
        content.insert(content.end(), member.begin(), member.end());
    }
    BitWriter headers;
    for (int i = 0; i < 200; ++i) {
        writeDynamicHeader(headers, false, fullDynamicHeader());
    }
    const Bytes repeated = headers.finish();
    content.insert(content.end(), repeated.begin(), repeated.end());
    return content;
}

Bytes inStoredBlocks(const Bytes &content) {
    BitWriter writer;
    for (size_t at = 0; at < content.size(); at += 9000) {
        const size_t end = std::min(content.size(), at + 9000);
        writeStoredBlock(
            writer, end == content.size(),
            Bytes(content.begin() + static_cast<ptrdiff_t>(at), content.begin() + static_cast<ptrdiff_t>(end)));
    }
    return gzipMember(writer.finish(), content);
}

Bytes inFixedLiterals(const Bytes &content) {
    BitWriter writer;
    for (size_t at = 0; at < content.size(); at += 20000) {
        const size_t end = std::min(content.size(), at + 20000);
        std::vector<Token> tokens;
        for (size_t i = at; i < end; ++i) {
            tokens.push_back(literal(content[i]));
        }
        writeFixedBlock(writer, end == content.size(), tokens);
    }
    return gzipMember(writer.finish(), content);
}

TEST(ParallelAdversarial, FalseStartsDecodeExactly) {
    const Bytes content = falseStarts();
    for (const Bytes &member : {inStoredBlocks(content), inFixedLiterals(content)}) {
        for (const uint64_t chunk : {300u, 4096u}) {
            const MembersRun expected = runSequential(member);
            ASSERT_EQ(expected.report.status, qxungz::MEMBERS_OK);
            ASSERT_EQ(expected.output, content);
            EXPECT_EQ(differences(expected, runParallel(member, tinySettings(4, chunk))), "") << "chunk " << chunk;
        }
    }
}

// Stored data and runs of zeros gain nothing from threads: after the first piece the member
// goes to the sequential loop, with the same result.
TEST(ParallelAdversarial, MembersThatCannotGainAreLeftToOneThread) {
    BitWriter writer;
    for (int i = 0; i < 200; ++i) {
        writeFixedBlock(writer, i == 199, std::vector<Token>(40, copy(258, 1)));
    }
    const Bytes runs = writer.finish();
    const Bytes runsContent = expandTokens(std::vector<Token>(200 * 40, copy(258, 1)));
    for (const Bytes &member : {inStoredBlocks(randomBytes(300000, 4)), gzipMember(runs, runsContent)}) {
        qxungz::ParallelSettings settings = tinySettings(3, 4096);
        settings.leaveWhatCannotGain = true;
        qxungz::ParallelCounts counts{};
        settings.counts = &counts;
        const MembersRun expected = runSequential(member);
        ASSERT_EQ(expected.report.status, qxungz::MEMBERS_OK);
        EXPECT_EQ(differences(expected, runParallel(member, settings)), "");
        EXPECT_EQ(counts.declined, 1u);
        EXPECT_EQ(counts.members, 0u);
    }
}

} // namespace
