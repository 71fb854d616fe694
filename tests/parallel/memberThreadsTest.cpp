// SPDX-License-Identifier: MIT
// Members decoded side by side against the sequential members loop: the same report and the
// same bytes on every framing the loop accepts, and on inputs built to make a guess look right.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "parallel/workerPool.h"
#include "parallelSupport.h"
#include "qxungzMemberThreads.h"
#include "support/arrivingInput.h"
#include "support/randomMember.h"
#include "support/sampleMembers.h"

namespace qxtest {

namespace {

bool stopRequested(void *context) { return static_cast<std::atomic<uint32_t> *>(context)->load() != 0; }

MembersRun runThreads(const Bytes &input, const qxungz::MemberThreadsSettings &settings, uint64_t refuseAt = 0) {
    CollectingSink sink{{}, refuseAt, nullptr, 0};
    const qxungz::ParallelInput memory{input.data(), input.size(), nullptr, nullptr, nullptr};
    const qxungz::MembersReport report =
        qxungz::decodeMembersOnThreads(memory, qxungz::OutputSink{CollectingSink::collect, &sink}, settings);
    return MembersRun{report, sink.bytes};
}

MembersRun runThreadsPlaced(const Bytes &input, const qxungz::MemberThreadsSettings &settings, uint64_t refuseAt = 0) {
    PlacingSink sink;
    sink.refuseAt = refuseAt;
    const qxungz::PositionalSink positional = sink.positional();
    qxungz::MemberThreadsSettings placing = settings;
    placing.parallel.positional = &positional;
    const qxungz::ParallelInput memory{input.data(), input.size(), nullptr, nullptr, nullptr};
    const qxungz::MembersReport report =
        qxungz::decodeMembersOnThreads(memory, qxungz::OutputSink{PlacingSink::write, &sink}, placing);
    return placedRun(report, sink);
}

// Runs of 8 KiB in slots of 16 KiB begun at most 24 KiB ahead, a member of up to 48 KiB given a
// slot of its own out of as much as the slots hold together, members "large" from 64 KiB, and the
// parallel engine's tiny chunks: small inputs take every path.
qxungz::MemberThreadsSettings smallSettings(uint32_t threads, qxungz::MemberThreadsCounts *counts) {
    qxungz::MemberThreadsSettings settings = qxungz::defaultMemberThreadsSettings(threads);
    settings.parallel = tinySettings(threads, 512);
    settings.parallel.smallestMember = 64 << 10;
    settings.runOutput = 8 << 10;
    settings.runBound = 16 << 10;
    settings.memberBound = 48 << 10;
    settings.runsAhead = threads + 2;
    settings.heldBound = settings.runsAhead * settings.runBound;
    settings.inputAhead = 24 << 10;
    settings.counts = counts;
    return settings;
}

void append(Bytes &to, const Bytes &bytes) { to.insert(to.end(), bytes.begin(), bytes.end()); }

RandomMember smallMember(uint64_t seed) {
    RandomMemberOptions options;
    options.maxBlocks = 3;
    options.maxTokensPerBlock = 200;
    options.maxStoredBytes = 600;
    options.bigOneIn = 0;
    return makeRandomMember(seed, options);
}

// The member with its size named in an extra field, as BGZF writes it; lying names a size one
// byte off.
Bytes sized(const RandomMember &member, bool lying = false) {
    const uint32_t total = static_cast<uint32_t>(10 + 8 + member.deflate.size() + 8) - (lying ? 0 : 1);
    const Bytes extra = {6, 0, 'B', 'C', 2, 0, static_cast<uint8_t>(total), static_cast<uint8_t>(total >> 8)};
    return gzipMember(member.deflate, member.expected, 0x04, extra);
}

// The member with a header CRC, right or wrong.
Bytes withHeaderCrc(const RandomMember &member, bool right) {
    Bytes out = {0x1F, 0x8B, 8, 0x02, 0, 0, 0, 0, 0, 3};
    const uint32_t crc = referenceCrc32(out) ^ (right ? 0u : 1u);
    out.push_back(static_cast<uint8_t>(crc));
    out.push_back(static_cast<uint8_t>(crc >> 8));
    append(out, member.deflate);
    for (const uint32_t value : {referenceCrc32(member.expected), static_cast<uint32_t>(member.expected.size())}) {
        for (uint32_t shift = 0; shift < 32; shift += 8) {
            out.push_back(static_cast<uint8_t>(value >> shift));
        }
    }
    return out;
}

struct Built {
    Bytes input;
    std::vector<size_t> starts; // of each member
};

Built members(uint64_t seed, uint32_t count, bool withSizes) {
    Built built;
    for (uint32_t i = 0; i < count; ++i) {
        built.starts.push_back(built.input.size());
        const RandomMember member = smallMember(seed * 1000 + i);
        append(built.input, withSizes ? sized(member) : member.member);
    }
    return built;
}

// A member of stored blocks whose data hold a whole member, sized and valid: a guess that
// decodes, CRC and all, without being a member of the file.
Bytes holdingAMember(uint64_t seed) {
    Bytes content = randomBytes(3000, static_cast<uint32_t>(seed));
    append(content, sized(smallMember(seed + 7)));
    append(content, randomBytes(300, static_cast<uint32_t>(seed + 1)));
    return inStoredBlocks(content, 4000);
}

// A member larger than a slot, compressed into more than 64 KiB.
Bytes largeMember(uint32_t seed) { return inStoredBlocks(randomBytes(100000, seed), 5000); }
// Larger than a slot, compressed into less than 64 KiB; fits a slot grown for it.
Bytes mediumMember(uint32_t seed) { return mixedMember(8, 5000, seed).member; }

// About 40 KB of output in a dynamic block and a fixed one: larger than a run's bound, within a
// member's, and found by its first block where it begins.
Bytes grownMember(uint32_t seed) {
    BitWriter writer;
    Bytes original;
    for (const bool final : {false, true}) {
        const std::vector<Token> tokens = randomTokens(20000, original.size(), seed * 2 + (final ? 1 : 0));
        if (final) {
            writeFixedBlock(writer, true, tokens);
        } else {
            writeDynamicBlock(writer, false, fullDynamicHeader(), tokens);
        }
        const Bytes produced = expandTokens(tokens, original);
        original.insert(original.end(), produced.begin(), produced.end());
    }
    return gzipMember(writer.finish(), original);
}

// Members that each outgrow a run's bound, one after another: as many side by side as the slots'
// buffers hold together.
Bytes grownMembers(uint32_t seed, uint32_t count, std::vector<size_t> *ends = nullptr) {
    Bytes out;
    for (uint32_t i = 0; i < count; ++i) {
        append(out, grownMember(seed + i));
        if (ends != nullptr) {
            ends->push_back(out.size());
        }
    }
    return out;
}

// Members of one fixed block of at most one literal, empty ones among them: 20 or 21 bytes each.
Bytes tinyMembers(uint32_t count) {
    const Bytes empty = gzipMember({3, 0}, {});
    const Bytes one = gzipMember({0xAB, 0, 0}, {'x'});
    Bytes out;
    for (uint32_t i = 0; i < count; ++i) {
        append(out, i % 3 == 0 ? empty : one);
    }
    return out;
}

// Members of incompressible data, each in stored blocks of which only the last is final.
Bytes storedMembers(uint32_t seed, uint32_t count, uint32_t size) {
    Bytes out;
    for (uint32_t i = 0; i < count; ++i) {
        append(out, inStoredBlocks(randomBytes(size, seed + i), size / 3 + 1));
    }
    return out;
}

// A stored block of incompressible bytes, then a block of fixed codes: a member whose first block is
// stored and the rest compressed.
Bytes storedFirstMember(uint32_t seed) {
    BitWriter writer;
    Bytes original = randomBytes(1500, seed);
    writeStoredBlock(writer, false, original);
    const std::vector<Token> tokens = randomTokens(800, original.size(), seed + 1);
    writeFixedBlock(writer, true, tokens);
    const Bytes produced = expandTokens(tokens, original);
    original.insert(original.end(), produced.begin(), produced.end());
    return gzipMember(writer.finish(), original);
}

Bytes storedFirstMembers(uint32_t seed, uint32_t count, std::vector<size_t> *starts = nullptr) {
    Bytes out;
    for (uint32_t i = 0; i < count; ++i) {
        if (starts != nullptr) {
            starts->push_back(out.size());
        }
        append(out, storedFirstMember(seed + 2 * i));
    }
    return out;
}

struct Case {
    std::string name;
    Bytes input;
};

std::vector<Case> framings() {
    std::vector<Case> cases;
    const Built plain = members(1, 40, false);
    const Built sizes = members(2, 40, true);
    cases.push_back({"plain members", plain.input});
    cases.push_back({"sized members", sizes.input});
    Bytes withEmpty = sizes.input;
    append(withEmpty, sized(RandomMember{gzipMember({3, 0}, {}), {}, {3, 0}, {'f'}}));
    cases.push_back({"sized members and the empty one that ends such a file", withEmpty});
    Bytes zeros = plain.input;
    zeros.resize(zeros.size() + 700, 0);
    cases.push_back({"trailing zeros", zeros});
    Bytes garbage = sizes.input;
    append(garbage, Bytes{'j', 'u', 'n', 'k'});
    cases.push_back({"trailing garbage", garbage});
    Bytes zerosThenByte = plain.input;
    zerosThenByte.resize(zerosThenByte.size() + 50, 0);
    zerosThenByte.push_back(1);
    cases.push_back({"zeros then a byte", zerosThenByte});
    Bytes magicOnly = sizes.input;
    append(magicOnly, Bytes{0x1F, 0x8B});
    cases.push_back({"magic bytes alone at the end", magicOnly});
    Bytes headerCrc;
    Bytes badHeaderCrc;
    for (uint32_t i = 0; i < 30; ++i) {
        append(headerCrc, withHeaderCrc(smallMember(300 + i), true));
        append(badHeaderCrc, withHeaderCrc(smallMember(300 + i), i != 17));
    }
    cases.push_back({"header CRCs", headerCrc});
    cases.push_back({"a wrong header CRC", badHeaderCrc});
    for (const uint32_t damaged : {0u, 13u, 39u}) {
        const size_t start = sizes.starts[damaged];
        const size_t end = damaged + 1 < sizes.starts.size() ? sizes.starts[damaged + 1] : sizes.input.size();
        cases.push_back({"member " + std::to_string(damaged) + ": data flipped",
                         flipped(sizes.input, start + 18 + (end - start - 26) / 2, 0x10)});
        cases.push_back({"member " + std::to_string(damaged) + ": CRC flipped", flipped(sizes.input, end - 6, 0x01)});
        cases.push_back(
            {"member " + std::to_string(damaged) + ": length flipped", flipped(sizes.input, end - 2, 0x01)});
        cases.push_back({"member " + std::to_string(damaged) + ": method", flipped(sizes.input, start + 2, 0x01)});
        cases.push_back(
            {"member " + std::to_string(damaged) + ": reserved flag", flipped(sizes.input, start + 3, 0x20)});
        cases.push_back({"member " + std::to_string(damaged) + ": magic", flipped(sizes.input, start + 1, 0x01)});
    }
    Bytes lying;
    for (uint32_t i = 0; i < 30; ++i) {
        append(lying, sized(smallMember(500 + i), i % 7 == 3));
    }
    cases.push_back({"sizes one byte off", lying});
    Bytes hidden;
    for (uint32_t i = 0; i < 12; ++i) {
        append(hidden, i % 3 == 1 ? holdingAMember(600 + i) : sized(smallMember(600 + i)));
    }
    cases.push_back({"members inside stored data", hidden});
    Bytes withMedium = plain.input;
    const Bytes medium = mediumMember(5);
    withMedium.insert(withMedium.begin() + static_cast<std::ptrdiff_t>(plain.starts[20]), medium.begin(), medium.end());
    cases.push_back({"a member larger than a slot among small ones", withMedium});
    Bytes withLarge = sizes.input;
    const Bytes large = largeMember(6);
    withLarge.insert(withLarge.begin() + static_cast<std::ptrdiff_t>(sizes.starts[25]), large.begin(), large.end());
    cases.push_back({"a large member among small ones", withLarge});
    Bytes largeFirst = largeMember(7);
    append(largeFirst, plain.input);
    cases.push_back({"a large member first", largeFirst});
    // Large members whose headers carry a CRC-16: the parallel engine takes one whose CRC checks
    // out, and one whose CRC is wrong is reported where it begins.
    const Bytes content = randomBytes(100000, 12);
    const Bytes stored = inStoredBlocks(content, 5000);
    const RandomMember storedMember{stored, content, Bytes(stored.begin() + 10, stored.end() - 8), {}};
    for (const bool right : {true, false}) {
        Bytes withCrc = plain.input;
        const Bytes framed = withHeaderCrc(storedMember, right);
        withCrc.insert(withCrc.begin() + static_cast<std::ptrdiff_t>(plain.starts[10]), framed.begin(), framed.end());
        cases.push_back(
            {right ? "a large member with a header CRC" : "a large member with a wrong header CRC", withCrc});
    }
    Bytes mediumLast = sizes.input;
    append(mediumLast, mediumMember(8));
    cases.push_back({"a member larger than a slot last", mediumLast});
    cases.push_back({"one member", smallMember(9).member});
    std::vector<size_t> ends;
    const Bytes grown = grownMembers(20, 10, &ends);
    cases.push_back({"members larger than a slot, one after another", grown});
    Bytes grownAndSmall = grown;
    append(grownAndSmall, plain.input);
    append(grownAndSmall, grown);
    cases.push_back({"members larger than a slot and small ones", grownAndSmall});
    // The second member's trailer, before the third one's header, names too small a length
    // (0x80 off its second byte): its run is given a slot's bound, and the member fails its length.
    cases.push_back({"a member larger than a slot whose trailer understates it", flipped(grown, ends[1] - 3, 0x80)});
    // Or names more than a member is given room for (its third byte): the same.
    cases.push_back({"a member larger than a slot whose trailer overstates it", flipped(grown, ends[1] - 2, 0x10)});
    Bytes tinies = tinyMembers(3000);
    cases.push_back({"tiny members", tinies});
    tinies.resize(tinies.size() + 30, 0);
    cases.push_back({"tiny members and trailing zeros", tinies});
    const Bytes storedAll = storedMembers(30, 20, 3000);
    cases.push_back({"members of stored blocks", storedAll});
    std::vector<size_t> storedStarts;
    const Bytes storedFirst = storedFirstMembers(60, 20, &storedStarts);
    cases.push_back({"members that begin with a stored block", storedFirst});
    // The high byte of the fourth member's first stored length.
    cases.push_back({"members that begin with a stored block, one stored length flipped",
                     flipped(storedFirst, storedStarts[3] + 12, 0x04)});
    return cases;
}

TEST(MemberThreads, FramingsAsTheMembersLoop) {
    for (const Case &c : framings()) {
        for (const uint32_t threads : {2u, 4u}) {
            const MembersRun expected = runSequential(c.input);
            const MembersRun actual = runThreads(c.input, smallSettings(threads, nullptr));
            EXPECT_EQ(differences(expected, actual), "") << c.name << ", " << threads << " threads";
            EXPECT_EQ(differences(expected, runThreadsPlaced(c.input, smallSettings(threads, nullptr))), "")
                << c.name << ", " << threads << " threads, placed";
        }
    }
}

TEST(MemberThreads, ManyMembersGoToTheThreads) {
    qxungz::MemberThreadsCounts counts{};
    const Built sizes = members(2, 40, true);
    EXPECT_EQ(differences(runSequential(sizes.input), runThreads(sizes.input, smallSettings(3, &counts))), "");
    EXPECT_EQ(counts.members, 40u);
    EXPECT_GE(counts.runs, 10u); // about 8 KiB of output a run
    EXPECT_EQ(counts.streamed + counts.delegated, 0u);
    counts = {};
    const Built plain = members(1, 40, false);
    EXPECT_EQ(differences(runSequential(plain.input), runThreads(plain.input, smallSettings(3, &counts))), "");
    EXPECT_GE(counts.members, 30u);
}

TEST(MemberThreads, TinyMembersAllOnTheThreads) {
    // With the tool's settings: every member between two planned starts in the run begun at the
    // first, none left to the writer's thread.
    const Bytes tinies = tinyMembers(20000);
    qxungz::MemberThreadsSettings settings = qxungz::defaultMemberThreadsSettings(3);
    qxungz::MemberThreadsCounts counts{};
    settings.counts = &counts;
    EXPECT_EQ(differences(runSequential(tinies), runThreads(tinies, settings)), "");
    EXPECT_EQ(counts.members, 20000u);
    EXPECT_EQ(counts.streamed + counts.dropped + counts.delegated, 0u);
    EXPECT_GE(counts.runs, 2u);
}

TEST(MemberThreads, NoMoreThreadsThanRunsInFlight) {
    // Runs are planned 513 bytes apart: 40 tiny members (about 820 bytes) are two runs, which
    // start two of the eight threads; 20 of them are one run, left to the parallel engine.
    const RefusingStarter starter;
    for (const uint32_t count : {40u, 20u}) {
        const Bytes tinies = tinyMembers(count);
        threadsAllowed.store(100);
        qxungz::MemberThreadsCounts counts{};
        qxungz::ParallelCounts parallelCounts{};
        qxungz::MemberThreadsSettings settings = smallSettings(8, &counts);
        settings.parallel.counts = &parallelCounts;
        EXPECT_EQ(differences(runSequential(tinies), runThreads(tinies, settings)), "") << count << " members";
        EXPECT_EQ(parallelCounts.fewerThreads, 0u) << count << " members";
        if (count == 40) {
            EXPECT_EQ(counts.runs, 2u);
            EXPECT_EQ(counts.members, 40u);
            EXPECT_LE(100 - threadsAllowed.load(), 2u);
        } else {
            EXPECT_EQ(counts.runs + counts.streamed + counts.delegated, 0u);
        }
    }
}

TEST(MemberThreads, MembersThatBeginWithAStoredBlockAreFound) {
    const Bytes storedFirst = storedFirstMembers(40, 20);
    qxungz::MemberThreadsCounts counts{};
    EXPECT_EQ(differences(runSequential(storedFirst), runThreads(storedFirst, smallSettings(3, &counts))), "");
    EXPECT_EQ(counts.members, 20u);
    EXPECT_EQ(counts.delegated + counts.dropped, 0u);
    EXPECT_GE(counts.runs, 10u);
    // Members of stored blocks alone are copied as fast by one thread: the parallel engine takes
    // the file, and leaves them to it.
    const Bytes stored = storedMembers(40, 20, 3000);
    counts = {};
    EXPECT_EQ(differences(runSequential(stored), runThreads(stored, smallSettings(3, &counts))), "");
    EXPECT_EQ(counts.runs + counts.streamed + counts.delegated, 0u);
}

TEST(MemberThreads, GuessesThatDecodeAreDroppedByTheChain) {
    qxungz::MemberThreadsCounts counts{};
    Bytes hidden;
    for (uint32_t i = 0; i < 12; ++i) {
        append(hidden, i % 3 == 1 ? holdingAMember(600 + i) : sized(smallMember(600 + i)));
    }
    EXPECT_EQ(differences(runSequential(hidden), runThreads(hidden, smallSettings(2, &counts))), "");
    EXPECT_GE(counts.dropped, 1u);
}

TEST(MemberThreads, AGzipFileStoredInAMemberIsOneMember) {
    // Members stored as a tar holds them, each after bytes of its own: the headers inside the
    // stored data do not follow bytes that read as a trailer of a member that fits a slot. No run
    // is begun, the parallel engine takes the member.
    Bytes content;
    for (uint32_t i = 0; i < 30; ++i) {
        append(content, randomBytes(100, 80 + i));
        append(content, smallMember(800 + i).member);
    }
    append(content, randomBytes(200000, 8));
    const Bytes input = inStoredBlocks(content, 6000);
    qxungz::MemberThreadsCounts counts{};
    EXPECT_EQ(differences(runSequential(input), runThreads(input, smallSettings(3, &counts))), "");
    EXPECT_EQ(counts.runs + counts.streamed + counts.dropped + counts.delegated, 0u);
}

TEST(MemberThreads, LargeMembersGoToTheParallelEngine) {
    qxungz::MemberThreadsCounts counts{};
    Bytes withLarge = members(2, 20, true).input;
    append(withLarge, largeMember(6));
    append(withLarge, members(3, 5, true).input);
    EXPECT_EQ(differences(runSequential(withLarge), runThreads(withLarge, smallSettings(3, &counts))), "");
    EXPECT_EQ(counts.delegated, 1u);
    EXPECT_GE(counts.members, 20u);
}

TEST(MemberThreads, MembersLargerThanARunEachOnAThread) {
    qxungz::MemberThreadsCounts counts{};
    const Bytes mediums = grownMembers(40, 12);
    for (const uint32_t threads : {2u, 4u}) {
        counts = {};
        EXPECT_EQ(differences(runSequential(mediums), runThreads(mediums, smallSettings(threads, &counts))), "");
        EXPECT_EQ(counts.runs, 12u) << threads << " threads";
        EXPECT_EQ(counts.streamed + counts.delegated, 0u) << threads << " threads";
        EXPECT_GT(counts.heldMost, 2 * smallSettings(threads, nullptr).runBound) << threads << " threads";
        EXPECT_LE(counts.heldMost, smallSettings(threads, nullptr).heldBound) << threads << " threads";
    }
    // Room for no more than one grown slot at a time: the runs wait for it, none is decoded twice.
    qxungz::MemberThreadsSettings narrow = smallSettings(4, &counts);
    narrow.heldBound = narrow.memberBound;
    counts = {};
    EXPECT_EQ(differences(runSequential(mediums), runThreads(mediums, narrow)), "");
    EXPECT_EQ(counts.runs, 12u);
    EXPECT_EQ(counts.streamed + counts.delegated + counts.dropped, 0u);
    EXPECT_LE(counts.heldMost, narrow.heldBound);
}

TEST(MemberThreads, CutAnywhere) {
    const Bytes input = members(3, 12, true).input;
    const Bytes plain = members(4, 12, false).input;
    for (const Bytes *whole : {&input, &plain}) {
        for (size_t cut = 0; cut < whole->size(); cut += 1 + cut % 37) {
            const Bytes part(whole->begin(), whole->begin() + static_cast<std::ptrdiff_t>(cut));
            EXPECT_EQ(differences(runSequential(part), runThreads(part, smallSettings(3, nullptr))), "")
                << "cut at " << cut;
        }
    }
}

TEST(MemberThreads, RefusedWritesAsTheMembersLoop) {
    const Bytes input = members(5, 30, true).input;
    const uint64_t total = runSequential(input).output.size();
    for (uint64_t refuseAt = 1; refuseAt < total; refuseAt += 1 + refuseAt / 3) {
        EXPECT_EQ(differences(runSequential(input, refuseAt), runThreads(input, smallSettings(3, nullptr), refuseAt)),
                  "")
            << "refused past " << refuseAt;
        EXPECT_EQ(
            differences(runSequential(input, refuseAt), runThreadsPlaced(input, smallSettings(3, nullptr), refuseAt)),
            "")
            << "refused past " << refuseAt << ", placed";
    }
}

TEST(MemberThreads, StopsBeforeTheNextMember) {
    const Built sizes = members(2, 40, true);
    std::atomic<uint32_t> stop{0};
    qxungz::MemberThreadsSettings settings = smallSettings(3, nullptr);
    settings.parallel.stop = qxungz::StopInput{stopRequested, &stop};
    CollectingSink sink{{}, 0, &stop, 3000};
    const qxungz::ParallelInput memory{sizes.input.data(), sizes.input.size(), nullptr, nullptr, nullptr};
    const qxungz::MembersReport report =
        qxungz::decodeMembersOnThreads(memory, qxungz::OutputSink{CollectingSink::collect, &sink}, settings);
    EXPECT_EQ(report.status, qxungz::MEMBERS_TRUNCATED);
    ASSERT_LT(report.members, 40u);
    EXPECT_EQ(report.offset, sizes.starts[report.members]);
    const Bytes whole = runSequential(sizes.input).output;
    EXPECT_EQ(sink.bytes, Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(sink.bytes.size())));
}

TEST(MemberThreads, ThreadsThatCannotStartMeanFewerThreads) {
    const RefusingStarter starter;
    const Built sizes = members(2, 40, true);
    Bytes withLarge = members(3, 20, false).input;
    append(withLarge, largeMember(6));
    for (const Bytes *input : {&sizes.input, static_cast<const Bytes *>(&withLarge)}) {
        const MembersRun expected = runSequential(*input);
        for (const uint32_t allowed : {0u, 1u, 2u}) {
            threadsAllowed.store(allowed);
            qxungz::MemberThreadsCounts counts{};
            EXPECT_EQ(differences(expected, runThreads(*input, smallSettings(4, &counts))), "")
                << allowed << " threads allowed";
            if (allowed == 0) {
                EXPECT_EQ(counts.runs, 0u); // every member on the calling thread
            }
        }
    }
}

struct ArrivingRun {
    MembersRun run;
    std::vector<uint64_t> restOffsets;
    std::vector<uint64_t> settledOffsets;
};

// The input as a pipe read ahead gives it (support/arrivingInput.h): a step at a time, never more
// than so much past what was given back, given-back bytes cleared.
ArrivingRun runArriving(const Bytes &input, const qxungz::MemberThreadsSettings &settings, const Arrival &arrival) {
    ArrivingInput arriving(input, arrival);
    // The tool hands the input over once its first bytes came: enough here to judge the members by.
    while (arriving.parallelInput().size <
               std::min<uint64_t>({64u << 10, input.size(), arrival.ahead, arrival.capacity}) &&
           !arriving.ended()) {
        std::this_thread::yield();
    }
    CollectingSink sink{{}, 0, nullptr, 0};
    const qxungz::MembersReport report = qxungz::decodeMembersOnThreads(
        arriving.parallelInput(), qxungz::OutputSink{CollectingSink::collect, &sink}, settings);
    return ArrivingRun{MembersRun{report, sink.bytes}, arriving.restOffsets, arriving.settledOffsets};
}

// Room ahead for all the planning looks at (inputAhead and a member's reach), for less than a
// plan's reach, and for barely a run: where runs are planned on part of what they would look at.
std::vector<Arrival> arrivals() {
    return {Arrival{61, 1u << 20}, Arrival{13, 64u << 10}, Arrival{4096, 12u << 10}, Arrival{500, 1u << 20, 0, false}};
}

// The one-thread loop is asked to read on only from where a member begins that is not yet settled.
void expectRestAfterSettled(const ArrivingRun &arriving, const std::string &what) {
    for (const uint64_t rest : arriving.restOffsets) {
        for (const uint64_t settled : arriving.settledOffsets) {
            EXPECT_LE(settled, rest) << what;
        }
    }
}

TEST(MemberThreads, AnArrivingInputAsTheMembersLoop) {
    for (const Case &c : framings()) {
        const MembersRun expected = runSequential(c.input);
        for (const Arrival &arrival : arrivals()) {
            const std::string what =
                c.name + ", steps of " + std::to_string(arrival.step) + ", " + std::to_string(arrival.ahead) + " ahead";
            const ArrivingRun arriving = runArriving(c.input, smallSettings(3, nullptr), arrival);
            EXPECT_EQ(differences(expected, arriving.run), "") << what;
            expectRestAfterSettled(arriving, what);
        }
    }
}

TEST(MemberThreads, ManyArrivingMembersGoToTheThreads) {
    for (const bool withSizes : {true, false}) {
        const Built built = members(withSizes ? 2 : 1, 40, withSizes);
        qxungz::MemberThreadsCounts counts{};
        const ArrivingRun arriving = runArriving(built.input, smallSettings(3, &counts), Arrival{61, 1u << 20});
        EXPECT_EQ(differences(runSequential(built.input), arriving.run), "") << withSizes;
        EXPECT_GE(counts.runs, 5u) << withSizes;
        EXPECT_GE(counts.members, 30u) << withSizes;
        EXPECT_EQ(counts.delegated, 0u) << withSizes;
        EXPECT_TRUE(arriving.restOffsets.empty()) << withSizes;
    }
}

TEST(MemberThreads, AnArrivingInputCutAnywhere) {
    const Bytes input = members(3, 12, true).input;
    const Bytes plain = members(4, 12, false).input;
    for (const Bytes *whole : {&input, &plain}) {
        for (size_t cut = 0; cut < whole->size(); cut += 1 + cut % 97) {
            const Bytes part(whole->begin(), whole->begin() + static_cast<std::ptrdiff_t>(cut));
            const ArrivingRun arriving = runArriving(part, smallSettings(3, nullptr), Arrival{97, 1u << 20});
            EXPECT_EQ(differences(runSequential(part), arriving.run), "") << "cut at " << cut;
        }
    }
}

// An input that can hold no more than so much (a reservation that ends, a spool on a full disk):
// what lies past it is read by the one-thread loop, once, from a member's start, and said as that
// loop says it.
TEST(MemberThreads, WhatLiesPastAllAnArrivingInputCanHoldIsReadByOneThread) {
    const Built sizes = members(2, 40, true);
    const Built plain = members(1, 40, false);
    Bytes zeros = sizes.input;
    zeros.resize(zeros.size() + 30000, 0);
    Bytes garbage = zeros;
    garbage.push_back(7);
    Bytes withLarge = plain.input;
    const Bytes large = largeMember(6);
    withLarge.insert(withLarge.begin() + static_cast<std::ptrdiff_t>(plain.starts[25]), large.begin(), large.end());
    struct Capacity {
        const char *name;
        const Bytes *input;
        uint64_t capacity;
    };
    const std::vector<Capacity> cases = {
        {"inside the first member", &sizes.input, sizes.starts[1] / 2},
        {"inside a member", &sizes.input, (sizes.starts[20] + sizes.starts[21]) / 2},
        {"a member's magic byte only", &plain.input, plain.starts[30] + 1},
        {"just past a member", &plain.input, plain.starts[30]},
        {"inside the trailing zeros", &zeros, sizes.input.size() + 100},
        {"inside the zeros before garbage", &garbage, sizes.input.size() + 100},
        {"inside a large member", &withLarge, plain.starts[25] + large.size() / 2},
    };
    for (const Capacity &c : cases) {
        Arrival arrival{53, 1u << 20};
        arrival.capacity = c.capacity;
        const ArrivingRun arriving = runArriving(*c.input, smallSettings(3, nullptr), arrival);
        EXPECT_EQ(differences(runSequential(*c.input), arriving.run), "") << c.name;
        EXPECT_EQ(arriving.restOffsets.size(), 1u) << c.name;
        expectRestAfterSettled(arriving, c.name);
    }
}

// An input that stops arriving and never ends: a stop ends the waits, reported as truncated at a
// member's start, with nothing written that one thread would not have written.
TEST(MemberThreads, AStopEndsTheWaitForMembersThatDoNotCome) {
    const Built sizes = members(2, 40, true);
    // Inside a member's data: what one thread is given of a stalled input ends there, as at a stop.
    for (const uint64_t stallAt : {uint64_t{sizes.starts[3] + 40}, uint64_t{sizes.starts[30] + 40}}) {
        ArrivingInput arriving(sizes.input, Arrival{211, 1u << 20, stallAt});
        qxungz::MemberThreadsSettings settings = smallSettings(3, nullptr);
        settings.parallel.stop = qxungz::StopInput{
            [](void *context) { return static_cast<ArrivingInput *>(context)->stopped.load(); }, &arriving};
        std::thread stopper([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            arriving.stopped.store(true);
        });
        CollectingSink sink{{}, 0, nullptr, 0};
        const qxungz::MembersReport report = qxungz::decodeMembersOnThreads(
            arriving.parallelInput(), qxungz::OutputSink{CollectingSink::collect, &sink}, settings);
        stopper.join();
        EXPECT_EQ(report.status, qxungz::MEMBERS_TRUNCATED) << "stalled at " << stallAt;
        ASSERT_LT(report.members, 40u) << "stalled at " << stallAt;
        EXPECT_EQ(report.offset, sizes.starts[report.members]) << "stalled at " << stallAt;
        const Bytes whole = runSequential(sizes.input).output;
        ASSERT_LE(sink.bytes.size(), whole.size());
        EXPECT_TRUE(std::equal(sink.bytes.begin(), sink.bytes.end(), whole.begin())) << "stalled at " << stallAt;
    }
}

} // namespace

} // namespace qxtest
