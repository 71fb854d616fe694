// SPDX-License-Identifier: MIT
// Every heap allocation and every write of one call made to fail in turn, through platformSeam.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/deflateWriter.h"
#include "support/platformHooks.h"
#include "support/testHost.h"

namespace {

using qxtest::Bytes;
using qxtest::Token;

// A stored block, then fixed and dynamic blocks interleaved, with output that fills the window several times
// and ends part-way into it, so there are writes inside blocks and a final flush.
struct MixedMember {
    Bytes member;
    Bytes original;
    // Used in the clean-run test's lower bound on allocations: a dynamic block also carries a code
    // for its code lengths, so it needs one table more than a fixed block. mixedMember ends with
    // three here, for blocks 1, 3 and 5.
    uint32_t dynamicBlocks = 0;
};

// Both codes must stay complete, with code space adding up to exactly 1. Literals: 256 codes of 9
// bits take 1/2, the 2-bit end code 1/4 and the two 3-bit codes 1/8 each. Distances: 28 codes of 5
// bits and two of 4 give 28/32 + 4/32. The two shortened entries are 7 apart modulo 30, so they
// are distinct for whatever variant is passed, and blocks 1, 3 and 5 get different distance codes.
qxtest::DynamicHeader completeHeader(uint32_t variant) {
    qxtest::DynamicHeader header;
    header.literalLengths.assign(286, 0);
    for (uint32_t s = 0; s < 256; ++s) {
        header.literalLengths[s] = 9;
    }
    header.literalLengths[256] = 2;
    header.literalLengths[257] = 3;
    header.literalLengths[285] = 3;
    header.distanceLengths.assign(30, 5);
    header.distanceLengths[variant % 30] = 4;
    header.distanceLengths[(variant + 7) % 30] = 4;
    return header;
}

// Built once, on first use, and shared by the tests as a constant, so repeated runs decode
// identical bytes and make comparable sequences of allocations and writes. The original is 40000
// stored bytes plus six blocks of 97 + 80 * 258 = 20737 bytes, 164422 in total.
const MixedMember &mixedMember() {
    static const MixedMember made = [] {
        MixedMember m;
        qxtest::BitWriter writer;
        // A stored block first, larger than the window: the first write falls inside it.
        for (uint32_t i = 0; i < 40000; ++i) {
            m.original.push_back(static_cast<uint8_t>(i * 13 + i / 256));
        }
        qxtest::writeStoredBlock(writer, false, m.original);
        for (uint32_t i = 0; i < 6; ++i) {
            std::vector<Token> tokens;
            for (uint32_t k = 0; k < 97; ++k) {
                tokens.push_back(qxtest::literal(static_cast<uint8_t>('a' + (k * (i + 3)) % 26)));
            }
            for (uint32_t k = 0; k < 80; ++k) {
                // The distance equals the number of literals before the copies, so the 97-byte
                // pattern repeats and no copy reaches back into an earlier block. The length
                // exceeds the distance, so each copy also overlaps its own output.
                tokens.push_back(qxtest::copy(258, 97));
            }
            const bool dynamic = i % 2 == 1;
            if (dynamic) {
                qxtest::writeDynamicBlock(writer, i == 5, completeHeader(i), tokens);
                ++m.dynamicBlocks;
            } else {
                // A fixed block can pass false because the last index, 5, is odd and therefore
                // dynamic. A change to the number of blocks has to keep exactly one final block,
                // at the end.
                qxtest::writeFixedBlock(writer, false, tokens);
            }
            const Bytes out = qxtest::expandTokens(tokens, m.original);
            m.original.insert(m.original.end(), out.begin(), out.end());
        }
        m.member = qxtest::gzipMember(writer.finish(), m.original);
        return m;
    }();
    return made;
}

using qxtest::heapScript;
using qxtest::writeScript;

// Routes the decoder's heap and write calls through two shared scripts, which both count the calls
// and say which one is to fail. A typical test makes a clean run to learn the totals, resets the
// scripts, sets one fault and runs the same member again.
class FaultInjection : public qxtest::PlatformSeamTest {
protected:
    void SetUp() override {
        PlatformSeamTest::SetUp();
        qxtest::installHeapScript();
        qxtest::installWriteScript();
    }

    // Replaces both scripts whole, so counts and faults go together. Read totals before calling
    // this and set the next fault after it.
    static void resetScripts() {
        heapScript() = qxtest::HeapScript{};
        writeScript() = qxtest::WriteScript{};
    }

    static uint32_t writes() { return static_cast<uint32_t>(writeScript().asked.size()); }

    static qxtest::Outcome run(qxtest::Chunking chunking = qxtest::Chunking::Whole) {
        qxtest::SourceOptions options;
        options.chunking = chunking;
        return qxtest::decodeMember(mixedMember().member, options);
    }
};

// The allocation bound comes to 3 + 2 * 6 + 3 = 18. It also shows that the counting works, which
// the next test relies on: with a total of zero its loop would check nothing.
TEST_F(FaultInjection, CleanRunDecodesAndReleasesEverything) {
    const qxtest::Outcome outcome = run();
    ASSERT_EQ(outcome.result, QXUNGZ_OK);
    EXPECT_EQ(outcome.output, mixedMember().original);
    EXPECT_EQ(heapScript().outstanding(), 0);
    // State, input buffer, window, then at least one table per code of every block.
    EXPECT_GE(heapScript().allocationCount(), 3u + 2u * 6u + mixedMember().dynamicBlocks);
    EXPECT_GE(writes(), 4u);
}

TEST_F(FaultInjection, EveryAllocationFailingInTurn) {
    ASSERT_EQ(run().result, QXUNGZ_OK);
    const uint32_t total = heapScript().allocationCount();
    for (uint32_t n = 1; n <= total; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(total));
        resetScripts();
        // The count starts again from 1 after the reset, so n names the same allocation as in the
        // clean run.
        heapScript().failAnyAt = n;
        const qxtest::Outcome outcome = run();
        EXPECT_EQ(heapScript().outstanding(), 0) << "blocks still allocated";
        EXPECT_FALSE(outcome.outputExists);
        if (n == 1) {
            // No state: nothing may be called, not even finish.
            EXPECT_EQ(outcome.result, QXUNGZ_ERROR_OUTPUT);
            EXPECT_TRUE(outcome.calls.empty());
        } else if (n <= 3) {
            // No buffers: finish only, and no begin to pair it with.
            EXPECT_EQ(outcome.result, QXUNGZ_ERROR_RESOURCE);
            EXPECT_EQ(outcome.calls, (std::vector<qxtest::SourceCall>{{'f', 0, 0}}));
        } else {
            // A decoding table: the output, already created, is removed.
            EXPECT_EQ(outcome.result, QXUNGZ_ERROR_RESOURCE);
            // Stops here on an empty list, because front and back below need at least one call.
            ASSERT_FALSE(outcome.calls.empty());
            EXPECT_EQ(outcome.calls.front().kind, 'b');
            EXPECT_EQ(outcome.calls.back().kind, 'f');
        }
    }
}

struct WriteFault {
    const char *name;
    uint32_t failAt; // 1-based; 0: the middle one, UINT32_MAX: the last one
    // Values below -1 are tried as well, so a check for exactly -1 in the decoder would not pass.
    int32_t failWith;
    int32_t expected;
};

class WriteFailure : public FaultInjection, public testing::WithParamInterface<WriteFault> {};

TEST_P(WriteFailure, EndsTheCallAndRemovesTheOutput) {
    ASSERT_EQ(run().result, QXUNGZ_OK);
    const uint32_t total = writes();
    // With three or more writes the middle one, total / 2 + 1, is neither first nor last: 3 gives
    // 2, and 7 gives 4. With two it would be the last, which expects a different result code.
    ASSERT_GE(total, 3u);
    const WriteFault &fault = GetParam();
    resetScripts();
    writeScript().failAt = fault.failAt == 0 ? total / 2 + 1 : fault.failAt == UINT32_MAX ? total : fault.failAt;
    writeScript().failResult = fault.failWith;
    const qxtest::Outcome outcome = run();
    EXPECT_EQ(outcome.result, fault.expected);
    EXPECT_FALSE(outcome.outputExists);
    // Equality works both ways: a larger count means that writing continued, a smaller one that
    // the fault was never reached.
    EXPECT_EQ(writes(), writeScript().failAt) << "writes went on after the failure";
    EXPECT_EQ(heapScript().outstanding(), 0);
    EXPECT_EQ(outcome.calls.back().kind, 'f');
}

INSTANTIATE_TEST_SUITE_P(Writes, WriteFailure,
                         testing::Values(WriteFault{"first", 1, -1, QXUNGZ_ERROR_DATA},
                                         WriteFault{"middle", 0, -1, QXUNGZ_ERROR_DATA},
                                         WriteFault{"last", UINT32_MAX, -1, QXUNGZ_ERROR_OUTPUT},
                                         WriteFault{"firstBelowMinusOne", 1, -7, QXUNGZ_ERROR_DATA},
                                         WriteFault{"lastBelowMinusOne", UINT32_MAX, INT32_MIN, QXUNGZ_ERROR_OUTPUT}),
                         [](const testing::TestParamInfo<WriteFault> &info) { return std::string(info.param.name); });

class ShortWrites : public FaultInjection, public testing::WithParamInterface<uint32_t> {};

TEST_P(ShortWrites, StillGiveTheExactOutput) {
    writeScript().acceptAtMost = GetParam();
    for (qxtest::Chunking chunking : {qxtest::Chunking::Whole, qxtest::Chunking::Random}) {
        SCOPED_TRACE(qxtest::chunkingName(chunking));
        const qxtest::Outcome outcome = run(chunking);
        EXPECT_EQ(outcome.result, QXUNGZ_OK);
        EXPECT_EQ(outcome.output, mixedMember().original);
        // The limit is a divisor, so it must not be zero. A limit of 1 asks for at least 164422
        // writes and a limit of 1000 for at least 164, as the division rounds down.
        EXPECT_GE(writes(), mixedMember().original.size() / GetParam());
    }
}

INSTANTIATE_TEST_SUITE_P(Limits, ShortWrites, testing::Values(1u, 1000u));

TEST_F(FaultInjection, WritesThatNeverProgressEndTheCall) {
    writeScript().stall = true;
    const qxtest::Outcome outcome = run();
    EXPECT_NE(outcome.result, QXUNGZ_OK);
    EXPECT_FALSE(outcome.outputExists);
    // Leaves room for one further write after the first stalled one, but not for a loop that
    // retries until something is accepted.
    EXPECT_LE(writes(), 2u);
    EXPECT_EQ(heapScript().outstanding(), 0);
}

TEST_F(FaultInjection, WritesClaimingMoreThanAskedAreNotBelieved) {
    writeScript().overClaim = true;
    const qxtest::Outcome outcome = run();
    // The exact error code is left open here; what counts is that the call fails, removes its
    // output and frees its memory.
    EXPECT_NE(outcome.result, QXUNGZ_OK);
    EXPECT_FALSE(outcome.outputExists);
    EXPECT_EQ(heapScript().outstanding(), 0);
}

} // namespace
