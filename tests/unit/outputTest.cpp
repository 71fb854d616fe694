// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "entry/decoderState.h"
#include "output/windowFlush.h"
#include "support/platformHooks.h"
#include "support/sampleMembers.h"
#include "support/testHost.h"

using namespace qxtest;

namespace {

// flushWindow on a state of its own; the descriptor is never a real file.
class Flush : public PlatformSeamTest {
protected:
    // Declared before window, whose initialiser copies from it. It is filled once and not resized
    // afterwards, so state.window can point into its storage for the whole test.
    std::vector<uint8_t> block = randomBytes(qxungz::WINDOW_ALLOCATION, 21);
    // A copy of the second 32768 bytes, taken before the flush. It has to be separate from block
    // because a flush moves bytes inside block, and the tests still need the old contents to
    // compare with.
    const std::vector<uint8_t> window{block.begin() + qxungz::WINDOW_SIZE, block.begin() + 2 * qxungz::WINDOW_SIZE};
    qxungz::DecoderState state{};

    void SetUp() override {
        PlatformSeamTest::SetUp();
        installWriteScript();
        writeScript().passThrough = false;
        // The window starts 32768 bytes into the block. The room in front of it belongs to the
        // history, which a flush refills with the bytes it has just written.
        state.window = block.data() + qxungz::WINDOW_SIZE;
        state.outputFd = 12345;
        state.sink = qxungz::fileSink(state.outputFd);
        // Starting from 7 rather than 0 shows whether a flush adds to the total or overwrites it:
        // a full window must give 7 + 32768 = 32775.
        state.outputTotal = 7;
        // A full window is the default; tests that need another fill set it again before they
        // flush.
        state.windowFill = qxungz::WINDOW_SIZE;
    }
};

// With a fill of 0 the flush must return before it reaches the write function, so no request is
// recorded, not even one for 0 bytes.
TEST_F(Flush, NothingPendingWritesNothing) {
    state.windowFill = 0;
    EXPECT_EQ(qxungz::flushWindow(state), 0u);
    EXPECT_TRUE(writeScript().asked.empty());
    EXPECT_EQ(state.outputTotal, 7u);
}

TEST_F(Flush, PartialWritesDeliverTheRestInOrder) {
    writeScript().acceptAtMost = 10000;
    EXPECT_EQ(qxungz::flushWindow(state), 0u);
    // Each request is for what is still left: 32768, then 10000 less each time. The last one,
    // 2768, is below the limit of 10000, so it is taken whole and the loop ends.
    EXPECT_EQ(writeScript().asked, (std::vector<uint32_t>{32768, 22768, 12768, 2768}));
    EXPECT_EQ(writeScript().bytes, window);
    EXPECT_EQ(state.outputTotal, 7u + 32768);
    EXPECT_EQ(state.windowFill, 0u);
}

TEST_F(Flush, WritesExactlyAWindowAndKeepsHistoryAndTail) {
    // A copy that ran past the flush point: its tail waits for the next flush, and the bytes
    // just written become the history that distances reach.
    constexpr uint32_t TAIL = 258;
    // The fill becomes 33026, but the request must still be for 32768, leaving 258 bytes. 258 is
    // also the longest copy deflate can express.
    state.windowFill = qxungz::WINDOW_SIZE + TAIL;
    // Saved before the flush for the same reason as window: the tail is about to be moved.
    const std::vector<uint8_t> tail(block.begin() + 2 * qxungz::WINDOW_SIZE,
                                    block.begin() + 2 * qxungz::WINDOW_SIZE + TAIL);
    EXPECT_EQ(qxungz::flushWindow(state), 0u);
    EXPECT_EQ(writeScript().asked, std::vector<uint32_t>{32768});
    EXPECT_EQ(writeScript().bytes, window);
    EXPECT_EQ(state.windowFill, TAIL);
    // The written window must now lie directly before state.window, where a distance of up to
    // 32768 can reach it.
    EXPECT_TRUE(std::equal(window.begin(), window.end(), block.begin()));
    // The tail must have moved to the start of the window, so the next decoded byte goes in right
    // behind it at offset 258.
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), block.begin() + qxungz::WINDOW_SIZE));
}

TEST_F(Flush, AfterTheInputEndedNothingIsWrittenAndNoWriteFailed) {
    // The bytes are decoded from the zeros behind the end: the member stops, truncated.
    state.inputEnded = 1;
    // A return value apart from the 1 of a failed write. Together with stop left at STOP_NONE it
    // lets a caller tell the end of the input from an output error.
    EXPECT_EQ(qxungz::flushWindow(state), qxungz::FLUSH_STOPPED);
    EXPECT_TRUE(writeScript().asked.empty());
    EXPECT_EQ(state.stop, qxungz::STOP_NONE);
    EXPECT_EQ(state.outputTotal, 7u);
}

// One scripted failure: failAt is the number of the failing write, counted from 1, and result is
// what that write returns.
struct FailingWrite {
    const char *name;
    uint32_t failAt;
    int32_t result;
};

class FlushFailure : public Flush, public ::testing::WithParamInterface<FailingWrite> {};

TEST_P(FlushFailure, ReportsOneAndCountsNothing) {
    // A limit of 20000 splits the window into two writes, for 32768 and then 12768 bytes. That is
    // why the tooManyAfterPart case returns 12769, one more than its request.
    writeScript().acceptAtMost = 20000;
    writeScript().failAt = GetParam().failAt;
    writeScript().failResult = GetParam().result;
    EXPECT_EQ(qxungz::flushWindow(state), 1u);
    EXPECT_EQ(writeScript().asked.size(), GetParam().failAt) << "a failed write is not retried";
    // The total stays at 7 even when the first write took 20000 bytes and the second failed: it
    // moves on only once the whole window is out. The fill is likewise left as it was.
    EXPECT_EQ(state.outputTotal, 7u);
    EXPECT_EQ(state.windowFill, qxungz::WINDOW_SIZE);
    EXPECT_EQ(state.stop, qxungz::STOP_WRITE_FAILED);
}

// -1, no progress, or more than was asked, on the first write or after a partial one.
INSTANTIATE_TEST_SUITE_P(Output, FlushFailure,
                         ::testing::Values(FailingWrite{"errorFirst", 1, -1}, FailingWrite{"errorAfterPart", 2, -1},
                                           FailingWrite{"zeroFirst", 1, 0}, FailingWrite{"zeroAfterPart", 2, 0},
                                           FailingWrite{"tooMany", 1, 32769},
                                           FailingWrite{"tooManyAfterPart", 2, 12769}, FailingWrite{"negative", 1, -7}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- Writes during a whole call ------------------------------------------------------------

class OutputCall : public PlatformSeamTest {};

// Blocks of all three kinds, 100,000 bytes or so: three full flushes and a short final one.
const Sample &bigSample() {
    // Built on first use and then shared by the tests below, which read it without changing it.
    static const Sample sample = mixedMember(9, 11000, 5);
    return sample;
}

TEST_F(OutputCall, FlushesDuringBlocksAreWholeWindowsAndOnlyTheLastIsShort) {
    installWriteScript();
    const Sample &sample = bigSample();
    // Guards the sample itself: below 98305 bytes there would not be three full windows and a
    // rest, and the failure numbers used further down would point at other writes.
    ASSERT_GT(sample.original.size(), 3u * 32768);
    for (Chunking chunking : allChunkings()) {
        // A fresh script for each chunking, so that asked holds the writes of this call alone.
        writeScript() = WriteScript{};
        const Outcome outcome = decodeMember(sample.member, chunked(chunking));
        ASSERT_EQ(outcome.result, QXUNGZ_OK);
        EXPECT_EQ(outcome.output, sample.original);
        const std::vector<uint32_t> &asked = writeScript().asked;
        // For a sample of 100,000 bytes this gives 100000 / 32768 + 1 = 4 writes, the last for
        // 100000 - 98304 = 1696 bytes. The sum relies on a size that is not a multiple of 32768.
        ASSERT_EQ(asked.size(), sample.original.size() / 32768 + 1);
        for (size_t i = 0; i + 1 < asked.size(); ++i) {
            EXPECT_EQ(asked[i], 32768u) << i;
        }
        EXPECT_EQ(asked.back(), sample.original.size() % 32768);
    }
}

TEST_F(OutputCall, PartialWritesStillGiveTheWholeFile) {
    installWriteScript();
    // A full window now takes 33 writes, 32 of 1000 bytes and one of 768, and the output must
    // still be joined without gaps or repeats.
    writeScript().acceptAtMost = 1000;
    const Outcome outcome = decodeMember(bigSample().member);
    EXPECT_EQ(outcome.result, QXUNGZ_OK);
    EXPECT_EQ(outcome.output, bigSample().original);
}

// writeResult is what the scripted write returns, and result is the code the whole decoding call
// must then give.
struct CallFailure {
    const char *name;
    uint32_t failAt; // 4 is the final flush of bigSample
    int32_t writeResult;
    int32_t result;
};

class OutputCallFailure : public PlatformSeamTest, public ::testing::WithParamInterface<CallFailure> {};

TEST_P(OutputCallFailure, EndsTheCallAndDeletesTheFile) {
    installWriteScript();
    writeScript().failAt = GetParam().failAt;
    writeScript().failResult = GetParam().writeResult;
    const Outcome outcome = decodeMember(bigSample().member);
    EXPECT_EQ(outcome.result, GetParam().result);
    EXPECT_FALSE(outcome.outputExists);
    EXPECT_EQ(writeScript().asked.size(), GetParam().failAt) << "writing went on after a failure";
    // The source must be finished last even when the output side failed, or whatever it holds
    // would stay open.
    EXPECT_EQ(outcome.calls.back().kind, 'f');
}

// The expected code depends on where the write fails: during the blocks it is reported as
// QXUNGZ_ERROR_DATA, in the final flush as QXUNGZ_ERROR_OUTPUT.
INSTANTIATE_TEST_SUITE_P(Output, OutputCallFailure,
                         ::testing::Values(CallFailure{"firstBlockWrite", 1, -1, QXUNGZ_ERROR_DATA},
                                           CallFailure{"laterBlockWrite", 3, -1, QXUNGZ_ERROR_DATA},
                                           CallFailure{"blockWriteNoProgress", 2, 0, QXUNGZ_ERROR_DATA},
                                           CallFailure{"finalWrite", 4, -1, QXUNGZ_ERROR_OUTPUT},
                                           CallFailure{"finalWriteNoProgress", 4, 0, QXUNGZ_ERROR_OUTPUT}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(OutputCall, FinalWriteOfASmallMemberFailing) {
    installWriteScript();
    writeScript().failAt = 1;
    // Small enough to need no flush during its blocks, so the first write is already the final one
    // and its failure gives QXUNGZ_ERROR_OUTPUT.
    const Sample sample = mixedMember(3, 100, 6);
    const Outcome outcome = decodeMember(sample.member);
    EXPECT_EQ(outcome.result, QXUNGZ_ERROR_OUTPUT);
    EXPECT_FALSE(outcome.outputExists);
}

TEST_F(OutputCall, EmptyMemberWritesNothing) {
    installWriteScript();
    // A 10-byte gzip header, two bytes of deflate data that produce nothing, and the 8-byte
    // trailer.
    const Bytes empty = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3, 0x03, 0x00, 0, 0, 0, 0, 0, 0, 0, 0};
    const Outcome outcome = decodeMember(empty);
    EXPECT_EQ(outcome.result, QXUNGZ_OK);
    EXPECT_TRUE(writeScript().asked.empty());
}

} // namespace
