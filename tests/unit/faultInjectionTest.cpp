// Every heap allocation and every write of one call made to fail in turn, through platformSeam.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/deflateWriter.h"
#include "support/testHost.h"

namespace {

using qxtest::Bytes;
using qxtest::Token;

// A stored block, then fixed and dynamic blocks interleaved, with output that fills the window several times
// and ends part-way into it, so there are writes inside blocks and a final flush.
struct MixedMember {
    Bytes member;
    Bytes original;
    uint32_t dynamicBlocks = 0;
};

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
                tokens.push_back(qxtest::copy(258, 97));
            }
            const bool dynamic = i % 2 == 1;
            if (dynamic) {
                qxtest::writeDynamicBlock(writer, i == 5, completeHeader(i), tokens);
                ++m.dynamicBlocks;
            } else {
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

// The fault plan of the current test; the seam functions below read it.
struct FaultPlan {
    uint32_t allocations = 0;
    uint32_t failAllocationAt = 0;
    int64_t outstanding = 0;
    uint32_t writes = 0;
    uint32_t failWriteAt = 0;
    int32_t failWith = -1;
    uint32_t writeLimit = 0; // 0: whole writes
    bool zeroForever = false;
    bool overClaim = false;
};
FaultPlan plan;

void *counted(void *block) {
    plan.outstanding += block != nullptr;
    return block;
}
void *failingAllocateZeroed(size_t size) {
    return ++plan.allocations == plan.failAllocationAt ? nullptr
                                                       : counted(qxungz::PLATFORM_DEFAULTS.allocateZeroed(size));
}
void *failingAllocate(size_t size) {
    return ++plan.allocations == plan.failAllocationAt ? nullptr : counted(qxungz::PLATFORM_DEFAULTS.allocate(size));
}
void countingRelease(void *block) {
    plan.outstanding -= block != nullptr;
    qxungz::PLATFORM_DEFAULTS.release(block);
}
int32_t failingWrite(int32_t fd, const void *data, uint32_t length) {
    ++plan.writes;
    if (plan.writes > 10'000'000) {
        ADD_FAILURE() << "writes never stop";
        return -1;
    }
    if (plan.zeroForever) {
        return 0;
    }
    if (plan.writes == plan.failWriteAt) {
        return plan.failWith;
    }
    if (plan.overClaim) {
        const int32_t written = qxungz::PLATFORM_DEFAULTS.writeFile(fd, data, length);
        return written < 0 ? written : written + 1;
    }
    if (plan.writeLimit != 0 && length > plan.writeLimit) {
        length = plan.writeLimit;
    }
    return qxungz::PLATFORM_DEFAULTS.writeFile(fd, data, length);
}

class FaultInjection : public testing::Test {
protected:
    void SetUp() override {
        plan = FaultPlan{};
        qxungz::platformSeam = {failingAllocateZeroed, failingAllocate, countingRelease, failingWrite};
    }
    void TearDown() override { qxungz::platformSeam = qxungz::PLATFORM_DEFAULTS; }

    static qxtest::Outcome run(qxtest::Chunking chunking = qxtest::Chunking::Whole) {
        qxtest::SourceOptions options;
        options.chunking = chunking;
        return qxtest::decodeMember(mixedMember().member, options);
    }
};

TEST_F(FaultInjection, CleanRunDecodesAndReleasesEverything) {
    const qxtest::Outcome outcome = run();
    ASSERT_EQ(outcome.result, QXUNGZ_OK);
    EXPECT_EQ(outcome.output, mixedMember().original);
    EXPECT_EQ(plan.outstanding, 0);
    // State, input buffer, window, then at least one table per code of every block.
    EXPECT_GE(plan.allocations, 3u + 2u * 6u + mixedMember().dynamicBlocks);
    EXPECT_GE(plan.writes, 4u);
}

TEST_F(FaultInjection, EveryAllocationFailingInTurn) {
    ASSERT_EQ(run().result, QXUNGZ_OK);
    const uint32_t total = plan.allocations;
    for (uint32_t n = 1; n <= total; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(total));
        plan = FaultPlan{};
        plan.failAllocationAt = n;
        const qxtest::Outcome outcome = run();
        EXPECT_EQ(plan.outstanding, 0) << "blocks still allocated";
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
            ASSERT_FALSE(outcome.calls.empty());
            EXPECT_EQ(outcome.calls.front().kind, 'b');
            EXPECT_EQ(outcome.calls.back().kind, 'f');
        }
    }
}

struct WriteFault {
    const char *name;
    uint32_t failAt; // 1-based; 0: the middle one, UINT32_MAX: the last one
    int32_t failWith;
    int32_t expected;
};

class WriteFailure : public FaultInjection, public testing::WithParamInterface<WriteFault> {};

TEST_P(WriteFailure, EndsTheCallAndRemovesTheOutput) {
    ASSERT_EQ(run().result, QXUNGZ_OK);
    const uint32_t writes = plan.writes;
    ASSERT_GE(writes, 3u);
    const WriteFault &fault = GetParam();
    plan = FaultPlan{};
    plan.failWriteAt = fault.failAt == 0 ? writes / 2 + 1 : fault.failAt == UINT32_MAX ? writes : fault.failAt;
    plan.failWith = fault.failWith;
    const qxtest::Outcome outcome = run();
    EXPECT_EQ(outcome.result, fault.expected);
    EXPECT_FALSE(outcome.outputExists);
    EXPECT_EQ(plan.writes, plan.failWriteAt) << "writes went on after the failure";
    EXPECT_EQ(plan.outstanding, 0);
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
    plan.writeLimit = GetParam();
    for (qxtest::Chunking chunking : {qxtest::Chunking::Whole, qxtest::Chunking::Random}) {
        SCOPED_TRACE(qxtest::chunkingName(chunking));
        const qxtest::Outcome outcome = run(chunking);
        EXPECT_EQ(outcome.result, QXUNGZ_OK);
        EXPECT_EQ(outcome.output, mixedMember().original);
        EXPECT_GE(plan.writes, mixedMember().original.size() / GetParam());
    }
}

INSTANTIATE_TEST_SUITE_P(Limits, ShortWrites, testing::Values(1u, 1000u));

TEST_F(FaultInjection, WritesThatNeverProgressEndTheCall) {
    plan.zeroForever = true;
    const qxtest::Outcome outcome = run();
    EXPECT_NE(outcome.result, QXUNGZ_OK);
    EXPECT_FALSE(outcome.outputExists);
    EXPECT_LE(plan.writes, 2u);
    EXPECT_EQ(plan.outstanding, 0);
}

TEST_F(FaultInjection, WritesClaimingMoreThanAskedAreNotBelieved) {
    plan.overClaim = true;
    const qxtest::Outcome outcome = run();
    EXPECT_NE(outcome.result, QXUNGZ_OK);
    EXPECT_FALSE(outcome.outputExists);
    EXPECT_EQ(plan.outstanding, 0);
}

} // namespace
