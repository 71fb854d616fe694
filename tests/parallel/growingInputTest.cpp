// SPDX-License-Identifier: MIT
// The parallel engine over an input that is still arriving, as a pipe read ahead into memory is:
// bytes come on a thread of their own a few at a time, never more than a set amount past what the
// engine gave back, and given-back bytes are cleared from what the engine sees. What it leaves
// to one thread is read from an intact copy. Report and bytes must be those of the sequential
// loop on the whole input.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "parallelSupport.h"
#include "qxungzMemberThreads.h"
#include "support/arrivingInput.h"
#include "support/randomMember.h"
#include "support/sampleMembers.h"
#include "support/testHost.h"

using namespace qxtest;

namespace {

struct GrowingRun {
    MembersRun run;
    std::vector<uint64_t> restOffsets;
    std::vector<uint64_t> settledOffsets;
    bool wroteBeforeTheEnd;
};

struct WatchingSink {
    CollectingSink inner;
    ArrivingInput *input;
    bool wroteBeforeTheEnd;

    static uint32_t collect(void *context, const uint8_t *data, uint32_t length) {
        auto &self = *static_cast<WatchingSink *>(context);
        self.wroteBeforeTheEnd = self.wroteBeforeTheEnd || !self.input->ended();
        return CollectingSink::collect(&self.inner, data, length);
    }
};

GrowingRun runGrowing(const Bytes &input, const qxungz::ParallelSettings &settings, const Arrival &arrival,
                      uint64_t firstHeld) {
    ArrivingInput arriving(input, arrival);
    // The tool hands the input over once its first bytes came.
    while (arriving.parallelInput().size < std::min<uint64_t>({firstHeld, input.size(), arrival.ahead}) &&
           !arriving.ended()) {
        std::this_thread::yield();
    }
    WatchingSink sink{{}, &arriving, false};
    const qxungz::MembersReport report = qxungz::decodeMembersParallel(
        arriving.parallelInput(), qxungz::OutputSink{WatchingSink::collect, &sink}, settings);
    return GrowingRun{MembersRun{report, sink.inner.bytes}, arriving.restOffsets, arriving.settledOffsets,
                      sink.wroteBeforeTheEnd};
}

RandomMemberOptions longMembers() {
    RandomMemberOptions options;
    options.maxBlocks = 12;
    options.maxTokensPerBlock = 600;
    options.maxStoredBytes = 3000;
    options.bigOneIn = 4;
    return options;
}

Bytes joined(const std::vector<Bytes> &parts) {
    Bytes input;
    for (const Bytes &part : parts) {
        input.insert(input.end(), part.begin(), part.end());
    }
    return input;
}

// The one thread's loop is asked only from where a member starts, never below one that ended.
void expectRestAfterSettled(const GrowingRun &growing, const std::string &what) {
    for (const uint64_t rest : growing.restOffsets) {
        for (const uint64_t settled : growing.settledOffsets) {
            EXPECT_LE(settled, rest) << what;
        }
    }
}

} // namespace

// Bytes that arrive in steps of every size, with room ahead from barely a chunk to plenty:
// where the engine must wait for bytes, and where it cannot have them and leaves the member to
// one thread.
TEST(ParallelGrowingInput, RandomMembersDecodeAsSequentially) {
    qxungz::ParallelCounts counts{};
    uint32_t wroteEarly = 0;
    for (uint64_t seed = 0; seed < 12; ++seed) {
        const Bytes member = makeRandomMember(seed, longMembers()).member;
        const MembersRun expected = runSequential(member);
        for (const Arrival arrival : {Arrival{static_cast<size_t>(1 + seed % 7), 1u << 20}, Arrival{97, 16 * 256},
                                      Arrival{4096, 4 * 256}, Arrival{500, 1u << 20, 0, false}}) {
            qxungz::ParallelSettings settings = tinySettings(2 + seed % 3, 256);
            settings.counts = &counts;
            const GrowingRun growing = runGrowing(member, settings, arrival, 600);
            const std::string what = "seed " + std::to_string(seed) + ", steps of " + std::to_string(arrival.step) +
                                     ", " + std::to_string(arrival.ahead) + " ahead";
            EXPECT_EQ(differences(expected, growing.run), "") << what;
            expectRestAfterSettled(growing, what);
            wroteEarly += growing.wroteBeforeTheEnd ? 1 : 0;
        }
    }
    // The chain ran as bytes came, not only once all had come.
    EXPECT_GT(counts.members, 24u);
    EXPECT_GT(counts.hits, 10u);
    EXPECT_GT(counts.misses, 10u);
    EXPECT_GT(wroteEarly, 5u);
}

TEST(ParallelGrowingInput, MembersAndWhatFollowsThem) {
    const Bytes first = makeRandomMember(7, longMembers()).member;
    const Bytes second = makeRandomMember(8, longMembers()).member;
    const Bytes small = makeRandomMember(9).member;
    struct Case {
        const char *name;
        Bytes input;
    };
    const std::vector<Case> cases = {
        {"nothing", Bytes{}},
        {"a lone member", small},
        {"two members", joined({first, second})},
        {"a small member between large ones", joined({first, small, second})},
        {"trailing zeros", joined({first, Bytes(300, 0)})},
        {"trailing zeros past the room ahead", joined({first, Bytes(20000, 0)})},
        {"trailing garbage", joined({first, Bytes{1, 2, 3}})},
        {"zeros then garbage", joined({first, Bytes{0, 0, 5}})},
        {"zeros past the room ahead, then garbage", joined({first, Bytes(20000, 0), Bytes{5}})},
        {"a lone magic byte", joined({first, Bytes{0x1F}})},
        {"a bad second header", joined({first, Bytes{0x1F, 0x8B, 7, 0, 0, 0, 0, 0, 0, 0}})},
        {"a truncated second header", joined({first, Bytes{0x1F, 0x8B, 8}})},
        {"a cut second member", joined({first, Bytes(second.begin(), second.begin() + 3000)})},
        {"stored data", inStoredBlocks(randomBytes(20000, 5), 1000)},
    };
    for (const Case &c : cases) {
        const MembersRun expected = runSequential(c.input);
        for (const Arrival arrival : {Arrival{13, 1u << 20}, Arrival{300, 8 * 256}}) {
            const GrowingRun growing = runGrowing(c.input, tinySettings(3, 256), arrival, 600);
            EXPECT_EQ(differences(expected, growing.run), "") << c.name << ", steps of " << arrival.step;
            expectRestAfterSettled(growing, c.name);
        }
    }
}

TEST(ParallelGrowingInput, DamageIsReportedAsSequentially) {
    for (uint64_t seed = 0; seed < 12; ++seed) {
        const Bytes member = makeRandomMember(100 + seed, longMembers()).member;
        std::vector<Bytes> inputs;
        for (size_t cut = 11; cut < member.size(); cut += member.size() / 5 + 1) {
            inputs.emplace_back(member.begin(), member.begin() + static_cast<ptrdiff_t>(cut));
        }
        inputs.push_back(flipped(member, member.size() - 5, 0x10)); // the CRC
        inputs.push_back(flipped(member, member.size() - 4, 0x01)); // the length
        for (size_t at = 10; at < member.size(); at += member.size() / 6 + 1) {
            inputs.push_back(flipped(member, at, 0x24));
        }
        for (const Bytes &input : inputs) {
            const GrowingRun growing = runGrowing(input, tinySettings(3, 200), Arrival{61, 12 * 200}, 500);
            EXPECT_EQ(differences(runSequential(input), growing.run), "")
                << "seed " << seed << ", " << input.size() << " bytes";
        }
    }
}

// An input that can hold no more than so much (a reservation that ends, a spool whose disk is
// full): what lies past it, inside a member or after the last, is read by the one-thread loop
// from the start of the member it is in or follows, and said as that loop says it.
TEST(ParallelGrowingInput, WhatLiesPastAllTheInputCanHoldIsReadByOneThread) {
    const Bytes first = makeRandomMember(11, longMembers()).member;
    const Bytes second = makeRandomMember(12, longMembers()).member;
    struct Case {
        const char *name;
        Bytes input;
        uint64_t capacity;
        uint64_t restFrom; // where the one-thread loop is asked to begin
    };
    const std::vector<Case> cases = {
        {"zeros after the last member", joined({first, Bytes(20000, 0)}), first.size() + 100, 0},
        {"zeros, then garbage", joined({first, Bytes(20000, 0), Bytes{7}}), first.size() + 100, 0},
        {"the end of the input just past a member", joined({first, Bytes(3, 0)}), first.size() + 1, 0},
        {"the next member's first byte only", joined({first, second}), first.size() + 1, 0},
        {"inside the second member", joined({first, second}), first.size() + second.size() / 2, first.size()},
        {"zeros after the second member", joined({first, second, Bytes(9000, 0)}), first.size() + second.size() + 10,
         first.size()},
        {"inside the first member", joined({first, second}), first.size() / 2, 0},
    };
    for (const Case &c : cases) {
        const MembersRun expected = runSequential(c.input);
        Arrival arrival{53, 1u << 20};
        arrival.capacity = c.capacity;
        const GrowingRun growing = runGrowing(c.input, tinySettings(3, 256), arrival, 600);
        EXPECT_EQ(differences(expected, growing.run), "") << c.name;
        EXPECT_EQ(growing.restOffsets, std::vector<uint64_t>{c.restFrom}) << c.name;
        expectRestAfterSettled(growing, c.name);
    }
}

// The many-member engine's choice, made on what a member's reach of the input holds once it came:
// one large member is the parallel engine's, several members are planned as runs. Report and
// bytes are those of the sequential loop either way.
TEST(ParallelGrowingInput, TheMemberThreadsChooseOnWhatHasCome) {
    const Bytes large = makeRandomMember(3, longMembers()).member;
    const Bytes several = joined(
        {large, makeRandomMember(4).member, makeRandomMember(5).member, makeRandomMember(6, longMembers()).member});
    for (const Bytes *input : {&large, &several}) {
        ArrivingInput arriving(*input, Arrival{101, 1u << 20});
        // Handed over once the first bytes came, as the tool does: the choice is made on them.
        while (arriving.parallelInput().size < std::min<uint64_t>(64u << 10, input->size())) {
            std::this_thread::yield();
        }
        qxungz::MemberThreadsSettings settings = qxungz::defaultMemberThreadsSettings(3);
        settings.parallel = tinySettings(3, 256);
        settings.runOutput = 8 << 10; // more than one run of members here
        qxungz::MemberThreadsCounts counts{};
        settings.counts = &counts;
        CollectingSink sink;
        const qxungz::MembersReport report = qxungz::decodeMembersOnThreads(
            arriving.parallelInput(), qxungz::OutputSink{CollectingSink::collect, &sink}, settings);
        EXPECT_EQ(differences(runSequential(*input), MembersRun{report, sink.bytes}), "");
        // Only the member threads' writer counts runs, members it decoded itself, or a rest delegated.
        const uint64_t taken = counts.runs + counts.streamed + counts.delegated;
        if (input == &large) {
            EXPECT_EQ(taken, 0u);
        } else {
            EXPECT_GE(taken, 1u);
        }
    }
}

// An input that stops arriving and never ends: a stop ends the waits, reported as truncated at
// the member, with nothing written that one thread would not have written.
TEST(ParallelGrowingInput, AStopEndsTheWaitForBytesThatDoNotCome) {
    const Bytes member = mixedMember(9, 20000, 21).member;
    for (const uint64_t stallAt : {uint64_t{700}, uint64_t{member.size() / 2}, uint64_t{member.size() - 3}}) {
        ArrivingInput arriving(member, Arrival{211, 1u << 20, stallAt});
        while (arriving.parallelInput().size < std::min<uint64_t>(stallAt, 600)) {
            std::this_thread::yield();
        }
        qxungz::ParallelSettings settings = tinySettings(3, 256);
        settings.stop = qxungz::StopInput{
            [](void *context) { return static_cast<ArrivingInput *>(context)->stopped.load(); }, &arriving};
        std::thread stopper([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            arriving.stopped.store(true);
        });
        CollectingSink sink;
        const qxungz::MembersReport report = qxungz::decodeMembersParallel(
            arriving.parallelInput(), qxungz::OutputSink{CollectingSink::collect, &sink}, settings);
        stopper.join();
        EXPECT_EQ(report.status, qxungz::MEMBERS_TRUNCATED) << "stalled at " << stallAt;
        EXPECT_EQ(report.offset, 0u) << "stalled at " << stallAt;
        // What was written is a prefix of the member's output, as one thread writes windows.
        const MembersRun whole = runSequential(member);
        ASSERT_LE(sink.bytes.size(), whole.output.size());
        EXPECT_TRUE(std::equal(sink.bytes.begin(), sink.bytes.end(), whole.output.begin())) << "stalled at " << stallAt;
    }
}
