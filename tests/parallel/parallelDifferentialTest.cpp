// SPDX-License-Identifier: MIT
// The parallel engine against the sequential members loop, with chunks of a few hundred bytes:
// guesses that hit and miss, restarts, pieces cut by the output bound, stored blocks across
// chunk starts, several members, and every kind of damage.
#include <gtest/gtest.h>

#include <string>

#include "parallelSupport.h"
#include "support/embeddedFixtures.h"
#include "support/platformHooks.h"
#include "support/randomMember.h"
#include "support/sampleMembers.h"
#include "support/seedCorpus.h"
#include "support/testHost.h"

using namespace qxtest;

namespace {

RandomMemberOptions longMembers() {
    RandomMemberOptions options;
    options.maxBlocks = 12;
    options.maxTokensPerBlock = 600;
    options.maxStoredBytes = 3000;
    options.bigOneIn = 4;
    return options;
}

void expectSame(const Bytes &input, const qxungz::ParallelSettings &settings, const std::string &what,
                uint64_t refuseAt = 0) {
    const MembersRun expected = runSequential(input, refuseAt);
    const MembersRun actual = runParallel(input, settings, refuseAt);
    EXPECT_EQ(differences(expected, actual), "") << what;
    // The threads storing their pieces at their offsets, the writer only counting them.
    EXPECT_EQ(differences(expected, runParallelPlaced(input, settings, refuseAt)), "") << what << ", placed";
}

TEST(ParallelDifferential, RandomMembersDecodeAsSequentially) {
    qxungz::ParallelCounts counts{};
    for (uint64_t seed = 0; seed < 80; ++seed) {
        const RandomMember member = makeRandomMember(seed, longMembers());
        for (const uint64_t chunk : {97u, 300u, 1024u}) {
            qxungz::ParallelSettings settings = tinySettings(1 + seed % 4, chunk);
            settings.counts = &counts;
            expectSame(member.member, settings, "seed " + std::to_string(seed) + ", chunk " + std::to_string(chunk));
        }
    }
    // Every mechanism ran somewhere.
    EXPECT_GT(counts.members, 100u);
    EXPECT_GT(counts.hits, 100u);
    EXPECT_GT(counts.misses, 100u);
    EXPECT_GT(counts.resolved, 100u);
    EXPECT_GT(counts.full, 100u);
}

// Judged, a member's first piece is smaller than the others and decoded before any thread
// starts: the chain goes on from its end, or, where it ends inside its first block, the member
// goes to one thread.
TEST(ParallelDifferential, JudgedMembersDecodeAsSequentially) {
    qxungz::ParallelCounts counts{};
    for (uint32_t seed = 0; seed < 6; ++seed) {
        for (const size_t tokensPerBlock : {size_t{1000}, size_t{5000}}) {
            const Bytes member = shortBlocks(seed, tokensPerBlock);
            qxungz::ParallelSettings settings = tinySettings(2 + seed % 3, 4096);
            settings.leaveWhatCannotGain = true;
            settings.judgedBound = 8000; // the others 12,288
            settings.counts = &counts;
            expectSame(member, settings, "seed " + std::to_string(seed) + ", " + std::to_string(tokensPerBlock));
        }
    }
    // Each member twice: through the sink, and placed.
    EXPECT_EQ(counts.members, 12u);  // the short blocks
    EXPECT_EQ(counts.declined, 12u); // the long ones
}

TEST(ParallelDifferential, FixturesOfOtherEncoders) {
    for (const EmbeddedFixture &fixture : EMBEDDED_FIXTURES) {
        const Bytes member(fixture.member, fixture.member + fixture.memberSize);
        for (const uint64_t chunk : {200u, 4096u}) {
            expectSame(member, tinySettings(3, chunk), std::string(fixture.name) + ", chunk " + std::to_string(chunk));
        }
    }
}

TEST(ParallelDifferential, MembersAndWhatFollowsThem) {
    const Bytes first = makeRandomMember(7, longMembers()).member;
    const Bytes second = makeRandomMember(8, longMembers()).member;
    const Bytes small = makeRandomMember(9).member;
    struct Case {
        const char *name;
        std::vector<Bytes> parts;
    };
    const std::vector<Case> cases = {
        {"two members", {first, second}},
        {"a small member between large ones", {first, small, second}},
        {"trailing zeros", {first, Bytes(300, 0)}},
        {"trailing garbage", {first, Bytes{1, 2, 3}}},
        {"zeros then garbage", {first, Bytes{0, 0, 5}}},
        {"a lone magic byte", {first, Bytes{0x1F}}},
        {"a bad second header", {first, Bytes{0x1F, 0x8B, 7, 0, 0, 0, 0, 0, 0, 0}}},
        {"a truncated second header", {first, Bytes{0x1F, 0x8B, 8}}},
    };
    for (const Case &c : cases) {
        Bytes input;
        for (const Bytes &part : c.parts) {
            input.insert(input.end(), part.begin(), part.end());
        }
        expectSame(input, tinySettings(3, 256), c.name);
    }
}

TEST(ParallelDifferential, DamageIsReportedAsSequentially) {
    for (uint64_t seed = 0; seed < 24; ++seed) {
        const Bytes member = makeRandomMember(100 + seed, longMembers()).member;
        for (size_t cut = 11; cut < member.size(); cut += member.size() / 7 + 1) {
            expectSame(Bytes(member.begin(), member.begin() + static_cast<ptrdiff_t>(cut)), tinySettings(3, 200),
                       "seed " + std::to_string(seed) + " cut at " + std::to_string(cut));
        }
        expectSame(Bytes(member.begin(), member.end() - 1), tinySettings(2, 200), "without its last byte");
        expectSame(flipped(member, member.size() - 5, 0x10), tinySettings(3, 200), "a bit of the CRC flipped");
        expectSame(flipped(member, member.size() - 4, 0x01), tinySettings(3, 200), "a bit of the length flipped");
        for (size_t at = 10; at < member.size(); at += member.size() / 9 + 1) {
            expectSame(flipped(member, at, 0x24), tinySettings(4, 200),
                       "seed " + std::to_string(seed) + " flipped at " + std::to_string(at));
        }
    }
}

TEST(ParallelDifferential, RefusedWritesAsSequentially) {
    const Bytes member = mixedMember(9, 20000, 21).member;
    const size_t length = runSequential(member).output.size();
    ASSERT_GT(length, 3 * 32768u) << "the member must span several flushes";
    for (const uint64_t refuseAt : {uint64_t{1}, uint64_t{32768}, uint64_t{70000}, uint64_t{length - 1}}) {
        expectSame(member, tinySettings(3, 256), "refusing past " + std::to_string(refuseAt), refuseAt);
    }
    // Pieces far larger than a window, written as they come: the sink is still handed one window
    // a call, as the sequential loop hands them, so it refuses the same one. Refusals every 37 KiB,
    // off the windows' grid.
    qxungz::ParallelSettings large = tinySettings(3, 16384);
    large.outputBound = 65536;
    for (uint64_t refuseAt = 37 * 1024; refuseAt < length; refuseAt += 37 * 1024) {
        expectSame(member, large, "large pieces, refusing past " + std::to_string(refuseAt), refuseAt);
    }
}

// What the engine leaves to one thread goes to the host's loop where it has one, from the offset
// of the member it starts at, with the bytes already written skipped.
TEST(ParallelDifferential, TheRestGoesToTheHostsLoop) {
    const Bytes first = makeRandomMember(7, longMembers()).member;
    BitWriter tiny;
    writeFixedBlock(tiny, true, {literal('o'), literal('k')});
    const Bytes small = gzipMember(tiny.finish(), Bytes{'o', 'k'}); // well inside one chunk
    const Bytes second = makeRandomMember(8, longMembers()).member;
    Bytes three = first;
    three.insert(three.end(), small.begin(), small.end());
    three.insert(three.end(), second.begin(), second.end());
    const Bytes written = mixedMember(9, 20000, 21).member; // windows go out before its end
    Bytes withGarbage = first;
    withGarbage.insert(withGarbage.end(), {1, 2, 3});
    const qxungz::ParallelSettings chain = tinySettings(3, 256);
    qxungz::ParallelSettings judged = chain;
    judged.leaveWhatCannotGain = true;
    qxungz::ParallelSettings large = chain;
    large.smallestMember = first.size();
    const struct {
        const char *name;
        Bytes input;
        qxungz::ParallelSettings settings;
        std::vector<uint64_t> offsets;
    } cases[] = {
        {"under the smallest size", first, large, {0}},
        {"stored data, judged", inStoredBlocks(randomBytes(20000, 5), 1000), judged, {0}},
        {"after a member of one chunk", three, chain, {first.size() + small.size()}},
        {"damage after output was written", flipped(written, written.size() * 3 / 4, 0x24), chain, {0}},
        {"trailing garbage", withGarbage, chain, {}},
    };
    for (const auto &sample : cases) {
        std::vector<uint64_t> offsets;
        const MembersRun actual = runParallelWithRest(sample.input, sample.settings, offsets);
        EXPECT_EQ(differences(runSequential(sample.input), actual), "") << sample.name;
        EXPECT_EQ(offsets, sample.offsets) << sample.name;
    }
}

// Without memory for its buffers the engine leaves the input to the sequential loop. Only the
// allocations made before any thread starts are failed: the recording heap is not for threads.
TEST(ParallelDifferential, WithoutMemoryForItsBuffersDecodesOnOneThread) {
    const Bytes member = makeRandomMember(33, longMembers()).member;
    const MembersRun expected = runSequential(member);
    for (uint32_t failAt = 1; failAt <= 4; ++failAt) {
        ScopedHeapScript heap;
        heap->failAnyAt = failAt;
        EXPECT_EQ(differences(expected, runParallel(member, tinySettings(3, 256))), "") << "allocation " << failAt;
        EXPECT_EQ(heap->outstanding(), 0) << "allocation " << failAt;
    }
}

TEST(ParallelDifferential, ACutMemberWritesNoWindowThatOneThreadHoldsBack) {
    // A member cut off after about 98 KB of output, found by the parallel fuzz target and kept
    // as its seed (after the harness's two control bytes). One thread writes two windows and
    // holds back the third, which the token whose refill met the end completed; the threads had
    // written all three before they found the member cut off.
    constexpr size_t CONTROL_BYTES = 2;
    const Bytes seed = readFile((corpusDirectory() / "finding-parallel-truncated-member").string());
    ASSERT_EQ(seed.size(), CONTROL_BYTES + 2387u) << "corpus at " << corpusDirectory().string();
    const Bytes member(seed.begin() + CONTROL_BYTES, seed.end());
    EXPECT_EQ(runSequential(member).output.size(), 65536u);
    for (const uint32_t threads : {2u, 3u, 4u}) {
        expectSame(member, tinySettings(threads, 64), std::to_string(threads) + " threads");
    }
}

} // namespace
