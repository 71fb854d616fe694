// SPDX-License-Identifier: MIT
// Members cut or damaged where the threads decode them: the calling thread ends them from the
// last block it can start at in the failing piece as the members loop ends them, at every cut,
// without decoding them again from their start.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "entry/decoderState.h"
#include "inflate/fastDecode.h"
#include "parallel/parallelSupport.h"
#include "platform/testSeams.h"
#include "support/sampleMembers.h"

namespace {

using qxtest::Bytes;
using qxtest::MembersRun;

struct Shape {
    const char *name;
    Bytes member;
    bool endsOnOneThread; // nearly every cut or damage ends without a second decode
};

std::vector<Shape> shapes() {
    std::vector<Shape> all;
    all.push_back(Shape{"small dynamic blocks", qxtest::shortBlocks(7, 40), true});
    all.push_back(Shape{"larger dynamic blocks", qxtest::shortBlocks(8, 1500), true});
    // Fixed blocks are no place to start at: a piece from one that fails goes to the loop.
    all.push_back(Shape{"stored, fixed and dynamic blocks", qxtest::mixedMember(45, 5000, 3).member, false});
    all.push_back(Shape{"stored blocks", qxtest::inStoredBlocks(qxtest::randomBytes(200000, 4), 700), true});
    return all;
}

// Cuts all over the member's last KiB, and around each of the loop's input fills, where the byte
// it holds decides when it meets the end; and in its middle.
std::vector<size_t> cutsOf(const Bytes &member) {
    std::vector<size_t> cuts;
    for (size_t back = 1; back <= 1024 && back < member.size(); back += back < 40 ? 1 : 37) {
        cuts.push_back(member.size() - back);
    }
    for (size_t fill = qxungz::INPUT_CAPACITY; fill + 700 < member.size(); fill += qxungz::INPUT_CAPACITY) {
        for (const size_t after : {0, 1, 2, 3, 5, 9, 64, 600, 650}) {
            cuts.push_back(fill + after);
        }
        for (const size_t before : {1, 2, 3, 70, 600}) {
            cuts.push_back(fill - before);
        }
    }
    cuts.push_back(member.size() / 2);
    cuts.push_back(member.size() / 3 + 1);
    return cuts;
}

struct Outcome {
    std::string differences;
    uint64_t again;
    uint64_t cutShort;
    bool mismatch; // the loop decodes it whole, and the trailer does not match
};

Outcome compare(const Bytes &input, const qxungz::ParallelSettings &base, bool placed, uint64_t refuseAt) {
    const MembersRun expected = qxtest::runSequential(input, refuseAt);
    qxungz::ParallelCounts counts{};
    qxungz::ParallelSettings settings = base;
    settings.counts = &counts;
    const MembersRun actual =
        placed ? qxtest::runParallelPlaced(input, settings, refuseAt) : qxtest::runParallel(input, settings, refuseAt);
    std::string found = qxtest::differences(expected, actual);
    if (expected.report.status == qxungz::MEMBERS_OK) {
        found += " the member decodes whole";
    }
    const int32_t status = expected.report.status;
    return Outcome{found, counts.again, counts.cutShort,
                   status == qxungz::MEMBERS_CRC_MISMATCH || status == qxungz::MEMBERS_LENGTH_MISMATCH};
}

// Where the failing piece began at a fixed block, or where the loop may read the header the piece
// began at otherwise than the lane (its start next to the end of one of the loop's input fills),
// the member goes to the loop from its start; so does one cut in its trailer's first bytes after
// a piece, or whose trailer does not match. Nearly everything else ends on this thread.
void expectAsTheLoop(const Shape &shape, const std::vector<Bytes> &inputs, const char *what, size_t share) {
    size_t ending = 0;
    size_t again = 0;
    for (const uint32_t threads : {2u, 4u}) {
        const qxungz::ParallelSettings settings = qxtest::tinySettings(threads, 4096);
        for (size_t i = 0; i < inputs.size(); ++i) {
            const Bytes &input = inputs[i];
            // The placing sink and a sink that refuses part of the output on every few.
            const bool placed = i % 3 == 1;
            const uint64_t refuseAt = i % 5 == 2 ? input.size() / 3 : 0;
            const Outcome outcome = compare(input, settings, placed, refuseAt);
            EXPECT_EQ(outcome.differences, "")
                << shape.name << ", " << what << " " << i << " of " << inputs.size() << " (size " << input.size()
                << "), threads " << threads << (placed ? ", placed" : "") << ", refused at " << refuseAt;
            if (refuseAt == 0 && !outcome.mismatch) {
                ++ending;
                again += outcome.again;
            }
        }
    }
    // Damage in stored data is a mismatch only. share: at most one in share decoded again.
    if (shape.endsOnOneThread && ending != 0) {
        EXPECT_LE(again * share, ending) << shape.name << ", " << what << ": " << again << " of " << ending
                                         << " decoded again";
    }
}

TEST(ParallelCutMember, CutAnywhereEndsAsTheMembersLoopEndsIt) {
    for (const Shape &shape : shapes()) {
        std::vector<Bytes> inputs;
        for (const size_t cut : cutsOf(shape.member)) {
            inputs.emplace_back(shape.member.begin(), shape.member.begin() + static_cast<std::ptrdiff_t>(cut));
        }
        expectAsTheLoop(shape, inputs, "cut", 10);
    }
}

TEST(ParallelCutMember, DamageEndsAsTheMembersLoopEndsIt) {
    for (const Shape &shape : shapes()) {
        std::vector<Bytes> inputs;
        // Past the first chunks, so the threads have decoded the member up to there.
        for (const size_t at : cutsOf(shape.member)) {
            if (at > 3 * 4096 && at + 8 < shape.member.size()) {
                inputs.push_back(qxtest::flipped(shape.member, at, static_cast<uint8_t>(at % 2 != 0 ? 0x10 : 0x81)));
            }
        }
        std::vector<Bytes> failing;
        for (Bytes &input : inputs) {
            if (qxtest::runSequential(input).report.status != qxungz::MEMBERS_OK) {
                failing.push_back(std::move(input));
            }
        }
        ASSERT_GT(failing.size(), inputs.size() / 4) << shape.name;
        expectAsTheLoop(shape, failing, "damaged", 3);
    }
}

// The cuts at which the loop's output grows by a window: there the step at which its reads meet
// the input's end decides whether the window pending then is written, so a reader that took the
// last bytes a step sooner or later than the loop would write another output.
std::vector<size_t> windowEdges(const Bytes &member) {
    const auto written = [&](size_t cut) {
        return qxtest::runSequential(Bytes(member.begin(), member.begin() + static_cast<std::ptrdiff_t>(cut)))
            .output.size();
    };
    std::vector<size_t> edges;
    const size_t whole = written(member.size() - 9);
    for (size_t window = qxungz::WINDOW_SIZE; window <= whole; window += qxungz::WINDOW_SIZE) {
        size_t low = 0; // writes less than the window's end
        size_t high = member.size() - 9;
        while (high - low > 1) {
            const size_t middle = low + (high - low) / 2;
            (written(middle) >= window ? high : low) = middle;
        }
        for (size_t cut = high - 3; cut <= high + 3; ++cut) {
            edges.push_back(cut);
        }
    }
    return edges;
}

TEST(ParallelCutMember, CutsWhereTheLoopWritesAnotherWindow) {
    for (const Shape &shape : shapes()) {
        std::vector<Bytes> inputs;
        for (const size_t cut : windowEdges(shape.member)) {
            inputs.emplace_back(shape.member.begin(), shape.member.begin() + static_cast<std::ptrdiff_t>(cut));
        }
        expectAsTheLoop(shape, inputs, "cut at a window's edge", 10);
    }
}

// The members loop reads otherwise with each of its loops (byte by byte alone, or the word loops
// of each processor): the lane reads as it does with each.
TEST(ParallelCutMember, CutsAsEachOfTheLoopsOfTheMembersLoopEndThem) {
    struct Restore {
        ~Restore() { qxungz::fastLoopOverride = qxungz::FAST_LOOP_AUTOMATIC; }
    } restore;
    const std::vector<Shape> all = shapes();
    for (const int32_t loop : {qxungz::FAST_LOOP_OFF, qxungz::FAST_LOOP_BASELINE, qxungz::FAST_LOOP_BMI2}) {
        qxungz::fastLoopOverride = loop;
        for (const Shape &shape : {all[0], all[2]}) {
            std::vector<Bytes> inputs;
            const std::vector<size_t> cuts = cutsOf(shape.member);
            for (size_t i = static_cast<size_t>(loop + 1); i < cuts.size(); i += 4) {
                inputs.emplace_back(shape.member.begin(), shape.member.begin() + static_cast<std::ptrdiff_t>(cuts[i]));
            }
            expectAsTheLoop(shape, inputs, loop == qxungz::FAST_LOOP_OFF ? "cut, byte loop" : "cut, word loop", 10);
        }
    }
}

// Pieces of many blocks, cut or damaged in their last blocks: the piece that fails is cut short
// at its last block this thread can start at, and its output before that block is written as
// the loop writes it, markers resolved or not, collected or placed.
TEST(ParallelCutMember, APieceOfManyBlocksEndsFromItsLastBlock) {
    const std::vector<Shape> all = shapes();
    for (const Shape &shape : all) {
        const Bytes &member = shape.member;
        std::vector<Bytes> inputs;
        for (size_t back = 9; back < 2048; back += 7) {
            inputs.emplace_back(member.begin(), member.end() - static_cast<std::ptrdiff_t>(back));
        }
        for (size_t back = 12; back < 2048; back += 11) {
            Bytes damaged = qxtest::flipped(member, member.size() - back, static_cast<uint8_t>(back % 2 ? 0x24 : 0x81));
            const int32_t status = qxtest::runSequential(damaged).report.status;
            if (status != qxungz::MEMBERS_OK && status != qxungz::MEMBERS_CRC_MISMATCH &&
                status != qxungz::MEMBERS_LENGTH_MISMATCH) {
                inputs.push_back(std::move(damaged));
            }
        }
        for (const uint32_t threads : {2u, 4u}) {
            // Chunks of 16 KiB and pieces up to 48 KiB of output: tens of blocks to a piece.
            const qxungz::ParallelSettings settings = qxtest::tinySettings(threads, 16384);
            size_t cutShort = 0;
            for (size_t i = 0; i < inputs.size(); ++i) {
                const Outcome outcome = compare(inputs[i], settings, i % 2 == 1, 0);
                EXPECT_EQ(outcome.differences, "") << shape.name << ", input " << i << " of " << inputs.size()
                                                   << " (size " << inputs[i].size() << "), threads " << threads;
                if (shape.endsOnOneThread) {
                    EXPECT_EQ(outcome.again, 0u) << shape.name << ", input " << i;
                }
                cutShort += outcome.cutShort;
            }
            // A fixed block is no place to start at; elsewhere nearly every failing piece is cut short.
            if (shape.endsOnOneThread) {
                EXPECT_GE(cutShort * 10, inputs.size() * 9)
                    << shape.name << ", threads " << threads << ": " << cutShort << " of " << inputs.size();
            }
        }
    }
}

// A member that starts inside the loop's fills (after another member, handed to the engine on its
// own by an engine of members): the fills fall where the loop's do.
TEST(ParallelCutMember, AMemberThatStartsInsideTheFills) {
    const Bytes first = qxtest::inStoredBlocks(qxtest::randomBytes(12345, 9), 4000);
    const Bytes member = qxtest::shortBlocks(7, 40);
    for (const size_t cut : {size_t{1}, size_t{9}, size_t{333}, member.size() / 2}) {
        Bytes whole = first;
        whole.insert(whole.end(), member.begin(), member.end() - static_cast<std::ptrdiff_t>(cut));
        const MembersRun expected = qxtest::runSequential(whole);
        ASSERT_EQ(expected.report.status, qxungz::MEMBERS_TRUNCATED);
        qxtest::CollectingSink sink{{}, 0, nullptr, 0};
        const qxungz::ParallelInput shifted{
            whole.data() + first.size(), whole.size() - first.size(), nullptr, nullptr, nullptr, nullptr, first.size()};
        qxungz::ParallelCounts counts{};
        qxungz::ParallelSettings settings = qxtest::tinySettings(3, 4096);
        settings.counts = &counts;
        MembersRun actual{qxungz::decodeMembersParallel(
                              shifted, qxungz::OutputSink{qxtest::CollectingSink::collect, &sink}, settings),
                          {}};
        actual.report.offset += first.size();
        actual.report.members += 1;
        actual.output = Bytes(expected.output.begin(), expected.output.begin() + 12345);
        actual.output.insert(actual.output.end(), sink.bytes.begin(), sink.bytes.end());
        EXPECT_EQ(qxtest::differences(expected, actual), "") << "cut " << cut;
        EXPECT_EQ(counts.again, 0u) << "cut " << cut;
    }
}

} // namespace
