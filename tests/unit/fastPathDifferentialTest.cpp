// SPDX-License-Identifier: MIT
// The fast decode loop must be invisible: against the step-by-step loop it gives the same
// result, the same bytes, the same reads and the same writes.
#include <gtest/gtest.h>

#include "inflate/fastDecode.h"
#include "support/platformHooks.h"
#include "support/randomMember.h"
#include "support/testHost.h"

using namespace qxtest;

namespace {

struct Observed {
    Outcome outcome;
    std::vector<uint32_t> writes;
};

class FastPathDifferential : public PlatformSeamTest {
protected:
    Observed run(const Bytes &member, const SourceOptions &options, bool fast) {
        qxungz::fastDecodeEnabled = fast;
        installWriteScript();
        writeScript().asked.clear();
        Observed observed;
        observed.outcome = decodeMember(member, options);
        observed.writes = writeScript().asked;
        qxungz::fastDecodeEnabled = true;
        return observed;
    }

    void expectSame(const Bytes &member, const std::string &label) {
        for (Chunking chunking : allChunkings()) {
            SourceOptions options;
            options.chunking = chunking;
            options.seed = static_cast<uint32_t>(member.size());
            const Observed exact = run(member, options, false);
            const Observed fast = run(member, options, true);
            ASSERT_EQ(fast.outcome.result, exact.outcome.result) << label << " " << chunkingName(chunking);
            ASSERT_EQ(fast.outcome.outputExists, exact.outcome.outputExists) << label;
            ASSERT_TRUE(fast.outcome.output == exact.outcome.output) << label << " " << chunkingName(chunking);
            ASSERT_TRUE(fast.outcome.calls == exact.outcome.calls) << label << " " << chunkingName(chunking);
            ASSERT_TRUE(fast.writes == exact.writes) << label << " " << chunkingName(chunking);
        }
    }

    void TearDown() override {
        qxungz::fastDecodeEnabled = true;
        PlatformSeamTest::TearDown();
    }
};

TEST_F(FastPathDifferential, RandomMembersAgreeInEveryChunking) {
    RandomMemberOptions options;
    options.bigOneIn = 4;
    for (uint64_t seed = 1; seed <= 300; ++seed) {
        const RandomMember random = makeRandomMember(seed, options);
        expectSame(random.member, "seed " + std::to_string(seed));
        if (HasFatalFailure()) {
            return;
        }
    }
}

TEST_F(FastPathDifferential, DamagedMembersAgreeToo) {
    // Flipped bits and cut ends reach invalid codes, bad distances and truncation in both loops.
    TestRandom random(99);
    for (uint64_t seed = 1; seed <= 200; ++seed) {
        Bytes member = makeRandomMember(seed).member;
        if (random.chance(1, 2)) {
            const uint32_t at = random.between(10, static_cast<uint32_t>(member.size()) - 1);
            member[at] ^= static_cast<uint8_t>(1u << random.below(8));
        } else {
            member.resize(random.between(10, static_cast<uint32_t>(member.size()) - 1));
        }
        expectSame(member, "damaged seed " + std::to_string(seed));
        if (HasFatalFailure()) {
            return;
        }
    }
}

} // namespace
