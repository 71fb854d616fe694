// SPDX-License-Identifier: MIT
// The parallel engine over an input that is still arriving, as a pipe read ahead into memory is:
// bytes come on a thread of their own a few at a time, never more than a set amount past what the
// engine gave back, and given-back bytes are cleared from what the engine sees. What it leaves
// to one thread is read from an intact copy. Report and bytes must be those of the sequential
// loop on the whole input.
#include <gtest/gtest.h>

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
#include "support/randomMember.h"
#include "support/sampleMembers.h"
#include "support/testHost.h"

using namespace qxtest;

namespace {

struct Arrival {
    size_t step;          // bytes that arrive at once
    uint64_t ahead;       // the most that arrives past what the engine gave back
    uint64_t stallAt = 0; // no byte arrives from here on, and the input never ends (0: it ends)
    bool pause = true;    // a short sleep between steps, so that the engine catches up with them
};

class ArrivingInput {
public:
    ArrivingInput(const Bytes &input, const Arrival &arrival)
        : whole(input), seen(input.size(), 0), arrival(arrival), limit(arrival.ahead) {
        feeder = std::thread([this] { feed(); });
    }
    ~ArrivingInput() {
        {
            std::lock_guard<std::mutex> hold(lock);
            quit = true;
        }
        changed.notify_all();
        feeder.join();
    }
    ArrivingInput(const ArrivingInput &) = delete;
    ArrivingInput &operator=(const ArrivingInput &) = delete;

    qxungz::ParallelInput parallelInput() {
        std::lock_guard<std::mutex> hold(lock);
        return qxungz::ParallelInput{seen.data(), held, release, decodeRest, this, &growth};
    }

    // Once set, waits end at once, as the tool's end at a signal.
    std::atomic<bool> stopped{false};
    std::vector<uint64_t> restOffsets;
    std::vector<uint64_t> settledOffsets;
    uint64_t releasedTo = 0;
    std::atomic<uint64_t> awaitedShort{0}; // waits that ended before the input did, short of wanted

    bool ended() {
        std::lock_guard<std::mutex> hold(lock);
        return done;
    }

private:
    void feed() {
        for (;;) {
            std::unique_lock<std::mutex> hold(lock);
            const uint64_t end = arrival.stallAt != 0 ? arrival.stallAt : whole.size();
            changed.wait(hold, [&] { return quit || (held < limit && held < end); });
            if (quit) {
                return;
            }
            const uint64_t upTo = std::min({held + arrival.step, limit, end});
            std::memcpy(seen.data() + held, whole.data() + held, upTo - held);
            held = upTo;
            done = arrival.stallAt == 0 && held == whole.size();
            hold.unlock();
            changed.notify_all();
            if (done) {
                return;
            }
            if (arrival.pause && ++steps % 16 == 0) {
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            } else {
                std::this_thread::yield();
            }
        }
    }

    static uint64_t await(void *context, uint64_t wanted, bool *ended) {
        auto &self = *static_cast<ArrivingInput *>(context);
        std::unique_lock<std::mutex> hold(self.lock);
        while (self.held < wanted && self.held < self.limit && !self.done && !self.stopped.load()) {
            self.changed.wait_for(hold, std::chrono::milliseconds(2));
        }
        *ended = self.done;
        if (!self.done && self.held < wanted) {
            self.awaitedShort.fetch_add(1);
        }
        return self.held;
    }

    static void settled(void *context, uint64_t offset) {
        static_cast<ArrivingInput *>(context)->settledOffsets.push_back(offset);
    }

    static void release(void *context, uint64_t offset) {
        auto &self = *static_cast<ArrivingInput *>(context);
        std::lock_guard<std::mutex> hold(self.lock);
        // What the engine gave back is gone from its view; only what has arrived can be cleared.
        const uint64_t clearTo = std::min(offset, self.held);
        if (clearTo > self.releasedTo) {
            std::memset(self.seen.data() + self.releasedTo, 0, clearTo - self.releasedTo);
        }
        self.releasedTo = std::max(self.releasedTo, clearTo);
        self.limit = std::max(self.limit, offset + self.arrival.ahead);
        self.changed.notify_all();
    }

    static qxungz::MembersReport decodeRest(void *context, uint64_t offset, const qxungz::OutputSink &sink) {
        auto &self = *static_cast<ArrivingInput *>(context);
        self.restOffsets.push_back(offset);
        // A stalled input gives one thread what came and then an end that is not one: a stop.
        const uint64_t end = self.arrival.stallAt != 0 ? self.arrival.stallAt : self.whole.size();
        TestSource source(Bytes(self.whole.begin() + static_cast<std::ptrdiff_t>(offset),
                                self.whole.begin() + static_cast<std::ptrdiff_t>(end)));
        return qxungz::decodeMembers(&source.record, sink);
    }

    const Bytes &whole;
    Bytes seen;
    const Arrival arrival;
    const qxungz::InputGrowth growth{await, settled};
    std::mutex lock;
    std::condition_variable changed;
    uint64_t held = 0;
    uint64_t limit;
    bool done = false;
    bool quit = false;
    uint64_t steps = 0; // the feeder's
    std::thread feeder;
};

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

// A large member and the many-member engine's choice: an input still arriving is the parallel
// engine's, whose report and bytes are those of the sequential loop.
TEST(ParallelGrowingInput, TheMemberThreadsLeaveItToTheEngine) {
    const Bytes input = joined({makeRandomMember(3, longMembers()).member, makeRandomMember(4).member,
                                makeRandomMember(5).member, makeRandomMember(6, longMembers()).member});
    ArrivingInput arriving(input, Arrival{101, 1u << 20});
    qxungz::MemberThreadsSettings settings = qxungz::defaultMemberThreadsSettings(3);
    settings.parallel = tinySettings(3, 256);
    qxungz::MemberThreadsCounts counts{};
    settings.counts = &counts;
    CollectingSink sink;
    const qxungz::MembersReport report = qxungz::decodeMembersOnThreads(
        arriving.parallelInput(), qxungz::OutputSink{CollectingSink::collect, &sink}, settings);
    EXPECT_EQ(differences(runSequential(input), MembersRun{report, sink.bytes}), "");
    EXPECT_EQ(counts.runs, 0u);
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
