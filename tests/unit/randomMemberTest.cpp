// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/randomMember.h"
#include "support/testHost.h"

using namespace qxtest;

namespace {

// QXUNGZ_RANDOM_MEMBERS overrides the count, e.g. lower under slow sanitizers or higher for a soak.
uint32_t memberCount() {
    if (const char *text = std::getenv("QXUNGZ_RANDOM_MEMBERS")) {
        // Text that does not start with a number gives 0, and the loops that depend on the count
        // then run no seeds.
        return static_cast<uint32_t>(std::strtoul(text, nullptr, 10));
    }
    return 2000;
}

TEST(RandomMember, DecodesExactlyInEveryChunking) {
    const uint32_t count = memberCount();
    uint32_t failures = 0;
    // Stops after five failures, so a broken decoder does not flood the log with thousands of
    // reports.
    for (uint32_t seed = 1; seed <= count && failures < 5; ++seed) {
        const RandomMember made = makeRandomMember(seed);
        // The seed picks the chunking in turn: with three of them, seed 1 takes index 1, seed 2
        // index 2 and seed 3 index 0. A failing seed therefore repeats with the same chunking.
        const Chunking chunking = allChunkings()[seed % allChunkings().size()];
        SourceOptions options;
        options.chunking = chunking;
        options.seed = seed;
        const Outcome outcome = decodeMember(made.member, options);
        if (outcome.result != QXUNGZ_OK || outcome.output != made.expected) {
            ++failures;
            ADD_FAILURE() << "seed " << seed << " (" << chunkingName(chunking) << ", blocks "
                          << std::string(made.blockKinds.begin(), made.blockKinds.end()) << "): result "
                          << outcome.result << ", " << outcome.output.size() << " of " << made.expected.size()
                          << " bytes";
        }
    }
}

// Every member in all three chunkings, fewer of them: the chunking must never matter.
TEST(RandomMember, ChunkingNeverMatters) {
    // A tenth of the count, because each member is decoded once per chunking: 2000 gives 200
    // members.
    const uint32_t count = memberCount() / 10;
    // Seeds start above a million, so these members differ from those of the test above unless the
    // count is raised that far.
    for (uint32_t seed = 1000001; seed <= 1000000 + count; ++seed) {
        const RandomMember made = makeRandomMember(seed);
        for (Chunking chunking : allChunkings()) {
            SourceOptions options;
            options.chunking = chunking;
            options.seed = seed;
            const Outcome outcome = decodeMember(made.member, options);
            ASSERT_EQ(outcome.result, QXUNGZ_OK) << "seed " << seed << " " << chunkingName(chunking);
            ASSERT_TRUE(outcome.output == made.expected) << "seed " << seed << " " << chunkingName(chunking);
        }
    }
}

TEST(RandomMember, DamagedTrailerIsBadData) {
    for (uint32_t seed = 1; seed <= 50; ++seed) {
        RandomMember made = makeRandomMember(seed);
        // Flips one bit in one of the last 8 bytes, the CRC and length. Seed 10 gives 10 % 8 = 2:
        // the third byte from the end, changed by 1 << 2 = 4. The compressed data stays intact, so
        // only the trailer check can notice.
        made.member[made.member.size() - 1 - seed % 8] ^= static_cast<uint8_t>(1u << (seed % 8));
        const Outcome outcome = decodeMember(made.member);
        EXPECT_EQ(outcome.result, QXUNGZ_ERROR_DATA) << "seed " << seed;
        EXPECT_FALSE(outcome.outputExists) << "seed " << seed;
    }
}

// The generator has to keep producing what the decoder needs to see.
TEST(RandomMember, GeneratorCoversItsCases) {
    uint32_t kinds[3] = {};
    uint32_t longMembers = 0;
    uint32_t emptyMembers = 0;
    for (uint64_t seed = 1; seed <= 200; ++seed) {
        const RandomMember made = makeRandomMember(seed);
        for (char kind : made.blockKinds) {
            // Index 0 counts stored blocks, 1 fixed and 2 dynamic; a letter other than 's' or 'f'
            // counts as dynamic.
            ++kinds[kind == 's' ? 0 : kind == 'f' ? 1 : 2];
        }
        // Longer than two windows of 32768, so decoding such a member has to flush more than once.
        longMembers += made.expected.size() > 65536;
        emptyMembers += made.expected.empty();
        // A reported seed is of use only if it builds the same member again.
        EXPECT_EQ(made.member, makeRandomMember(seed).member) << "seed " << seed << " is not reproducible";
    }
    EXPECT_GT(kinds[0], 20u);
    EXPECT_GT(kinds[1], 20u);
    EXPECT_GT(kinds[2], 20u);
    EXPECT_GT(longMembers, 3u);
    EXPECT_LT(emptyMembers, 20u);

    // With stored and fixed switched off, dynamic must be the one kind left, whatever the seed.
    RandomMemberOptions onlyDynamic;
    onlyDynamic.stored = false;
    onlyDynamic.fixed = false;
    for (uint64_t seed = 1; seed <= 20; ++seed) {
        for (char kind : makeRandomMember(seed, onlyDynamic).blockKinds) {
            EXPECT_EQ(kind, 'd');
        }
    }
}

} // namespace
