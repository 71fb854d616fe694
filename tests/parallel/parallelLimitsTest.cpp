// SPDX-License-Identifier: MIT
// The engine under limits: a stop input that ends it soon, threads that cannot start and piece
// buffers that cannot be had, which mean fewer threads and the same result.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>

#include "parallel/decodePiece.h"
#include "parallel/workerPool.h"
#include "parallelSupport.h"
#include "platform/testSeams.h"
#include "support/sampleMembers.h"

using namespace qxtest;

namespace {

// Collects output and asks for a stop once it holds at least stopAfter bytes.
struct StoppingSink {
    Bytes bytes;
    uint64_t stopAfter;
    std::atomic<uint32_t> asked{0};
    std::atomic<bool> stopNow{false};

    static uint32_t collect(void *context, const uint8_t *data, uint32_t length) {
        auto &self = *static_cast<StoppingSink *>(context);
        self.bytes.insert(self.bytes.end(), data, data + length);
        if (self.bytes.size() >= self.stopAfter) {
            self.stopNow.store(true);
        }
        return 0;
    }
    static bool requested(void *context) {
        auto &self = *static_cast<StoppingSink *>(context);
        self.asked.fetch_add(1);
        return self.stopNow.load();
    }
};

struct StoppedRun {
    qxungz::MembersReport report;
    Bytes output;
    qxungz::ParallelCounts counts;
    uint32_t asked;
};

StoppedRun runUntil(const Bytes &input, qxungz::ParallelSettings settings, uint64_t stopAfter, bool stopAtOnce) {
    StoppingSink sink;
    sink.stopAfter = stopAfter;
    sink.stopNow = stopAtOnce;
    StoppedRun run{};
    settings.counts = &run.counts;
    settings.stop = qxungz::StopInput{StoppingSink::requested, &sink};
    const qxungz::ParallelInput memory{input.data(), input.size(), nullptr, nullptr, nullptr};
    run.report = qxungz::decodeMembersParallel(memory, qxungz::OutputSink{StoppingSink::collect, &sink}, settings);
    run.output = sink.bytes;
    run.asked = sink.asked.load();
    return run;
}

bool isPrefix(const Bytes &part, const Bytes &whole) {
    return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

// Stopped after its first write, at once, or in its second member, the engine reports the member
// it was in as the members loop reports a source that fails (truncated, at its offset), having
// written part of what it would have, and decoded little more than its pieces in flight.
TEST(ParallelLimits, AStopEndsTheDecodingSoon) {
    const Bytes first = shortBlocks(3, 400);
    const Bytes second = shortBlocks(4, 400);
    Bytes both = first;
    both.insert(both.end(), second.begin(), second.end());
    const MembersRun whole = runSequential(both);
    ASSERT_EQ(whole.report.status, qxungz::MEMBERS_OK);
    const uint64_t firstOutput = runSequential(first).output.size();
    const qxungz::ParallelSettings chain = tinySettings(4, 4096);
    qxungz::ParallelSettings judged = chain;
    judged.leaveWhatCannotGain = true;
    judged.judgedBound = chain.outputBound;
    const struct {
        const char *name;
        qxungz::ParallelSettings settings;
        uint64_t stopAfter;
        bool atOnce;
        uint32_t members; // decoded before the stop
        uint64_t offset;
    } cases[] = {
        {"at once", chain, 0, true, 0, 0},
        {"after the first write", chain, 1, false, 0, 0},
        {"after the first write, judged", judged, 1, false, 0, 0},
        {"in the second member", chain, firstOutput + 1, false, 1, first.size()},
    };
    for (const auto &c : cases) {
        const StoppedRun run = runUntil(both, c.settings, c.stopAfter, c.atOnce);
        EXPECT_EQ(run.report.status, qxungz::MEMBERS_TRUNCATED) << c.name;
        EXPECT_EQ(run.report.members, c.members) << c.name;
        EXPECT_EQ(run.report.offset, c.offset) << c.name;
        EXPECT_TRUE(isPrefix(run.output, whole.output)) << c.name;
        EXPECT_GT(run.asked, 0u) << c.name;
        // Pieces written after the stop: at most those confirmed and in flight when it came.
        const uint64_t inFlight = (c.settings.chunksAhead + 6) * (c.settings.outputBound + qxungz::PIECE_SLACK);
        EXPECT_LE(run.counts.output, c.stopAfter + firstOutput * c.members + inFlight) << c.name;
        EXPECT_LT(run.output.size(), whole.output.size()) << c.name;
    }
}

// A member the engine leaves to the sequential loop reads the input through the stop too.
TEST(ParallelLimits, AStopEndsTheSequentialLoopThatTookAMember) {
    const Bytes member = inStoredBlocks(randomBytes(600000, 8), 9000);
    qxungz::ParallelSettings settings = tinySettings(3, 4096);
    settings.leaveWhatCannotGain = true;
    const StoppedRun run = runUntil(member, settings, 1, false);
    EXPECT_EQ(run.counts.declined, 1u);
    EXPECT_EQ(run.report.status, qxungz::MEMBERS_TRUNCATED);
    EXPECT_EQ(run.report.offset, 0u);
    EXPECT_LT(run.output.size(), 600000u);
}

// Members for the chain, judged or not: several members, a damaged one, one the judge declines.
struct LimitCase {
    const char *name;
    Bytes input;
};

std::vector<LimitCase> limitCases() {
    const Sample mixed = mixedMember(30, 3000, 17);
    Bytes several = shortBlocks(5, 400);
    const Bytes more = shortBlocks(6, 300);
    several.insert(several.end(), more.begin(), more.end());
    Bytes damaged = shortBlocks(7, 400);
    damaged[damaged.size() * 2 / 3] ^= 0x24;
    return {{"mixed", mixed.member}, {"two members", several}, {"damaged", damaged}};
}

TEST(ParallelLimits, ThreadsThatCannotStartMeanFewerThreads) {
    const RefusingStarter starter;
    for (const LimitCase &sample : limitCases()) {
        const MembersRun expected = runSequential(sample.input);
        for (const uint32_t allowed : {0u, 1u, 2u, 4u}) {
            for (const bool judging : {false, true}) {
                qxungz::ParallelSettings settings = tinySettings(4, 2048);
                settings.leaveWhatCannotGain = judging;
                qxungz::ParallelCounts counts{};
                settings.counts = &counts;
                threadsAllowed = allowed;
                const std::string what = std::string(sample.name) + ", " + std::to_string(allowed) + " threads" +
                                         (judging ? ", judged" : "");
                EXPECT_EQ(differences(expected, runParallel(sample.input, settings)), "") << what;
                if (counts.members != 0) {
                    EXPECT_EQ(counts.fewerThreads, 4 - allowed) << what; // the chain ran on what started
                }
                if (allowed == 0) {
                    EXPECT_EQ(counts.members, 0u) << what; // not one member went through the chain
                }
            }
        }
    }
}

// Hands out the first `allowed` piece buffers, then none; every other block as usual. Workers
// allocate too, so it counts atomically.
std::atomic<int32_t> piecesAllowed{0};
uint64_t pieceBufferSize = 0;

void *scarceAllocate(size_t size) {
    if (size == pieceBufferSize && piecesAllowed.fetch_sub(1) <= 0) {
        return nullptr;
    }
    return qxungz::PLATFORM_DEFAULTS.allocate(size);
}

struct HeapSwap {
    HeapSwap() { qxungz::platformSeam.allocate = scarceAllocate; }
    ~HeapSwap() { qxungz::platformSeam = qxungz::PLATFORM_DEFAULTS; }
    HeapSwap(const HeapSwap &) = delete;
    HeapSwap &operator=(const HeapSwap &) = delete;
};

// Short of piece buffers, the engine runs fewer chunks ahead and fewer threads; short of the
// least it needs, it gives the input to the sequential loop. The same result either way.
TEST(ParallelLimits, BuffersThatCannotBeHadMeanFewerThreads) {
    const HeapSwap swap;
    qxungz::ParallelSettings settings = tinySettings(4, 2048); // 5 chunks ahead and 6 spares
    pieceBufferSize = qxungz::pieceMemorySize(settings.outputBound);
    for (const LimitCase &sample : limitCases()) {
        const MembersRun expected = runSequential(sample.input);
        const struct {
            int32_t buffers;
            uint64_t fewer;
        } cases[] = {{11, 0}, {10, 1}, {8, 3}, {7, 4}, {0, 4}};
        for (const auto &c : cases) {
            qxungz::ParallelCounts counts{};
            settings.counts = &counts;
            piecesAllowed = c.buffers;
            const std::string what = std::string(sample.name) + ", " + std::to_string(c.buffers) + " buffers";
            EXPECT_EQ(differences(expected, runParallel(sample.input, settings)), "") << what;
            EXPECT_EQ(counts.fewerThreads, c.fewer) << what;
            if (c.fewer == 4) {
                EXPECT_EQ(counts.members, 0u) << what;
            }
        }
    }
}

} // namespace
