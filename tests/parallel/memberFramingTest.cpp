// SPDX-License-Identifier: MIT
// One framing for every reader: the members loop reads a member's header and what follows a
// member from its stream, the engines on threads read them from memory (memberFrame, and the
// member threads' candidates), and all must say the same of the same bytes, whole or cut
// anywhere, and across fills anywhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "memberThreads/memberCandidates.h"
#include "parallel/heldInput.h"
#include "parallel/memberFrame.h"
#include "parallelSupport.h"
#include "support/referenceCrc32.h"
#include "support/sampleMembers.h"
#include "support/testHost.h"

using namespace qxtest;

namespace {

enum class HeaderCrc { NONE, GOOD, BAD };

struct HeaderCase {
    const char *name;
    uint8_t method;
    uint8_t flags;
    Bytes fields; // as they follow the fixed part, before a header CRC
    HeaderCrc crc;
};

Bytes join(Bytes to, const Bytes &more) {
    to.reserve(to.size() + more.size());
    for (const uint8_t byte : more) {
        to.push_back(byte);
    }
    return to;
}

Bytes headerOf(const HeaderCase &header) {
    Bytes bytes = join({0x1F, 0x8B, header.method, header.flags, 1, 2, 3, 4, 0, 3}, header.fields);
    if (header.crc != HeaderCrc::NONE) {
        const uint32_t crc = referenceCrc32(bytes) ^ (header.crc == HeaderCrc::BAD ? 0x0100u : 0u);
        bytes.push_back(static_cast<uint8_t>(crc));
        bytes.push_back(static_cast<uint8_t>(crc >> 8));
    }
    return bytes;
}

Bytes extraField(size_t length) {
    Bytes field(2 + length, 'e');
    field[0] = static_cast<uint8_t>(length);
    field[1] = static_cast<uint8_t>(length >> 8);
    return field;
}

const std::vector<HeaderCase> &headerCases() {
    static const std::vector<HeaderCase> cases = {
        {"plain", 8, 0x00, {}, HeaderCrc::NONE},
        {"text", 8, 0x01, {}, HeaderCrc::NONE},
        {"empty extra", 8, 0x04, extraField(0), HeaderCrc::NONE},
        {"extra", 8, 0x04, extraField(5), HeaderCrc::NONE},
        {"long extra", 8, 0x04, extraField(700), HeaderCrc::NONE},
        {"name", 8, 0x08, {'n', 'a', 'm', 'e', 0}, HeaderCrc::NONE},
        {"empty name", 8, 0x08, {0}, HeaderCrc::NONE},
        {"comment", 8, 0x10, {'c', 0}, HeaderCrc::NONE},
        {"name and comment", 8, 0x18, {'n', 0, 'c', 'c', 0}, HeaderCrc::NONE},
        {"every field", 8, 0x1D, join(extraField(3), {'n', 0, 'c', 0}), HeaderCrc::NONE},
        {"header crc", 8, 0x02, {}, HeaderCrc::GOOD},
        {"header crc over every field", 8, 0x1F, join(extraField(300), {'n', 'n', 0, 'c', 0}), HeaderCrc::GOOD},
        {"wrong header crc", 8, 0x02, {}, HeaderCrc::BAD},
        {"wrong header crc over fields", 8, 0x0E, join(extraField(2), {'n', 0}), HeaderCrc::BAD},
        {"reserved 0x20", 8, 0x20, {}, HeaderCrc::NONE},
        {"reserved 0x40 with a name", 8, 0x48, {'n', 0}, HeaderCrc::NONE},
        {"reserved 0x80 with a header crc", 8, 0x82, {}, HeaderCrc::GOOD},
        {"method 0", 0, 0x00, {}, HeaderCrc::NONE},
        {"method 9", 9, 0x00, {}, HeaderCrc::NONE},
    };
    return cases;
}

qxungz::MembersReport loopReport(const Bytes &input, Chunking chunking) {
    TestSource source(input, chunked(chunking));
    CollectingSink sink{};
    return qxungz::decodeMembers(&source.record, qxungz::OutputSink{CollectingSink::collect, &sink});
}

bool isHeaderFault(int32_t status) {
    return status == qxungz::MEMBERS_BAD_HEADER || status == qxungz::MEMBERS_RESERVED_FLAGS ||
           status == qxungz::MEMBERS_HEADER_CRC_MISMATCH;
}

// Every header, whole and cut at each of its bytes: where the loop stops in the header, memory
// stops with the same outcome; where the loop goes on into the compressed data, memory finds
// them where the header ends; the candidates take exactly the headers whose rest is sound.
TEST(ParallelFraming, HeadersAsTheMembersLoopReadsThem) {
    const Sample sample = mixedMember(2, 400, 5);
    const Bytes body(sample.member.begin() + 10, sample.member.end());
    for (const HeaderCase &header : headerCases()) {
        const Bytes head = headerOf(header);
        const Bytes member = join(head, body);
        for (size_t cut = 0; cut <= head.size() + 1; ++cut) {
            const Bytes input(member.begin(), member.begin() + static_cast<std::ptrdiff_t>(cut));
            SCOPED_TRACE(std::string(header.name) + ", cut at " + std::to_string(cut));
            uint64_t start = 0;
            const int32_t inMemory = qxungz::headerAt(input.data(), input.size(), 0, true, start);
            const uint64_t dataStart = qxungz::dataStartAt(input.data(), input.size(), 0, true);
            for (Chunking chunking : allChunkings()) {
                const qxungz::MembersReport loop = loopReport(input, chunking);
                EXPECT_EQ(loop.offset, 0u);
                if (inMemory != qxungz::MEMBERS_OK) {
                    EXPECT_EQ(loop.status, inMemory) << chunkingName(chunking);
                } else {
                    // Past the header the loop meets the end of the input in the compressed data.
                    EXPECT_EQ(loop.status, qxungz::MEMBERS_TRUNCATED) << chunkingName(chunking);
                }
            }
            if (inMemory == qxungz::MEMBERS_OK) {
                EXPECT_EQ(start, head.size());
            }
            EXPECT_EQ(dataStart, cut > head.size() && inMemory == qxungz::MEMBERS_OK ? head.size() : 0u);
        }
        SCOPED_TRACE(header.name);
        uint64_t start = 0;
        const int32_t inMemory = qxungz::headerAt(member.data(), member.size(), 0, true, start);
        for (Chunking chunking : allChunkings()) {
            const qxungz::MembersReport loop = loopReport(member, chunking);
            EXPECT_EQ(loop.status, inMemory) << chunkingName(chunking);
            EXPECT_EQ(loop.members, inMemory == qxungz::MEMBERS_OK ? 1u : 0u);
        }
        EXPECT_EQ(qxungz::compressedStart(member.data(), member.size(), 0),
                  inMemory == qxungz::MEMBERS_OK ? head.size() : 0u);
        // A candidate is a guess: its header CRC is left to the loop, everything else is judged.
        const bool soundButForItsCrc =
            inMemory == qxungz::MEMBERS_OK || inMemory == qxungz::MEMBERS_HEADER_CRC_MISMATCH;
        EXPECT_EQ(qxungz::mayStartMember(member.data(), member.size(), 0, false), soundButForItsCrc);
        const Bytes headerOnly(member.begin(), member.begin() + static_cast<std::ptrdiff_t>(head.size()));
        EXPECT_FALSE(qxungz::mayStartMember(headerOnly.data(), headerOnly.size(), 0, false));
    }
}

// Headers of random flags and field bytes (zeros among them, a right, wrong or missing CRC-16),
// in front of a sound member: the same outcome from memory as from the loop.
TEST(ParallelFraming, RandomHeadersAsTheMembersLoopReadsThem) {
    const Sample sample = mixedMember(1, 200, 8);
    const Bytes body(sample.member.begin() + 10, sample.member.end());
    const Bytes noise = randomBytes(4000, 13);
    size_t at = 0;
    const auto take = [&](size_t count) {
        Bytes bytes;
        for (size_t i = 0; i < count; ++i, ++at) {
            const uint8_t byte = noise[at % noise.size()];
            bytes.push_back(byte < 24 ? 0 : byte); // a zero in about ten bytes
        }
        return bytes;
    };
    for (uint32_t round = 0; round < 600; ++round) {
        // The reserved bits in one round of ten: a header with them goes no further.
        const uint8_t flags = static_cast<uint8_t>(take(1)[0] & (round % 10 == 0 ? 0xFF : 0x1F));
        const Bytes fields = take(noise[(at + 7) % noise.size()] % 40);
        const HeaderCrc crc = (flags & 0x02) == 0 ? HeaderCrc::NONE : round % 3 == 0 ? HeaderCrc::BAD : HeaderCrc::GOOD;
        const Bytes head = headerOf({"", static_cast<uint8_t>(round % 50 == 0 ? 7 : 8), flags, fields, crc});
        const Bytes member = join(head, body);
        uint64_t start = 0;
        const int32_t inMemory = qxungz::headerAt(member.data(), member.size(), 0, true, start);
        const qxungz::MembersReport loop = loopReport(member, Chunking::OneByte);
        SCOPED_TRACE("round " + std::to_string(round) + ", flags " + std::to_string(flags));
        if (inMemory != qxungz::MEMBERS_OK) {
            EXPECT_EQ(loop.status, inMemory);
            EXPECT_EQ(loop.offset, 0u);
        } else {
            // Where the header says its fields end, the loop went on from there into data that
            // may not be the member's own: only that it left the header is compared.
            EXPECT_FALSE(isHeaderFault(loop.status) || loop.status == qxungz::MEMBERS_NOT_GZIP) << loop.status;
        }
    }
}

// What follows a member, from memory, is what the loop reports after it: the same outcome at the
// same offset with the same count of zeros, or a member starting there.
TEST(ParallelFraming, WhatFollowsAMemberAsTheMembersLoopSaysIt) {
    const Sample first = mixedMember(1, 300, 6);
    const Sample next = mixedMember(1, 200, 7);
    const Bytes magic = {0x1F, 0x8B};
    const std::vector<std::pair<const char *, Bytes>> tails = {
        {"nothing", {}},
        {"one zero", {0}},
        {"zeros", Bytes(100, 0)},
        {"zeros, then garbage", join(Bytes(40, 0), {'x'})},
        {"zeros, then a member", join(Bytes(3, 0), next.member)},
        {"garbage", {'g', 'a', 'r'}},
        {"first magic byte", {0x1F}},
        {"magic bytes", magic},
        {"wrong second magic byte", {0x1F, 0x8C, 8, 0}},
        {"magic bytes and a cut header", join(magic, {8, 0, 0})},
        {"a member with a wrong method", join(magic, {9, 0, 0, 0, 0, 0, 0, 3})},
        {"a member", next.member},
        {"a member, then zeros", join(next.member, Bytes(7, 0))},
    };
    for (const auto &[name, tail] : tails) {
        SCOPED_TRACE(name);
        const Bytes input = join(first.member, tail);
        const qxungz::MembersReport after = qxungz::afterMember(input.data(), input.size(), first.member.size(), 1);
        for (Chunking chunking : allChunkings()) {
            const qxungz::MembersReport loop = loopReport(input, chunking);
            if (after.status != -1) {
                EXPECT_EQ(loop.status, after.status) << chunkingName(chunking);
                EXPECT_EQ(loop.members, after.members) << chunkingName(chunking);
                EXPECT_EQ(loop.offset, after.offset) << chunkingName(chunking);
                EXPECT_EQ(loop.trailingLength, after.trailingLength) << chunkingName(chunking);
            } else {
                // The loop took what is there for a member's header: decoded it, or stopped in it.
                const bool decoded = loop.members == 2;
                const bool stoppedThere = loop.members == 1 && loop.offset == first.member.size() &&
                                          (isHeaderFault(loop.status) || loop.status == qxungz::MEMBERS_TRUNCATED);
                EXPECT_TRUE(decoded || stoppedThere) << chunkingName(chunking) << ": status " << loop.status;
            }
        }
    }
}

// An input still arriving, which grows to what is asked of it, up to its end.
struct Arriving {
    uint64_t size;
    uint64_t held;
    uint64_t released = 0;

    static uint64_t await(void *context, uint64_t wanted, bool *ended) {
        auto &self = *static_cast<Arriving *>(context);
        self.held = std::max(self.held, std::min(wanted, self.size));
        *ended = self.held == self.size;
        return self.held;
    }
    static void release(void *context, uint64_t offset) {
        auto &self = *static_cast<Arriving *>(context);
        self.released = std::max(self.released, offset);
    }
    static qxungz::MembersReport decodeRest(void *, uint64_t, const qxungz::OutputSink &) {
        return qxungz::MembersReport{qxungz::MEMBERS_BAD_BLOCK, 0, 0, 0}; // never asked here
    }
};

// The same from an input that is still arriving when the member ends, however far its zeros go.
TEST(ParallelFraming, WhatFollowsAMemberOfAnInputStillArriving) {
    const Sample first = mixedMember(1, 300, 6);
    const Sample next = mixedMember(1, 200, 7);
    const size_t manyZeros = (size_t{5} << 20) / 2;
    const std::vector<std::pair<const char *, Bytes>> tails = {
        {"nothing", {}},
        {"zeros", Bytes(100, 0)},
        {"zeros past a step of the release", Bytes(manyZeros, 0)},
        {"zeros past a step, then garbage", join(Bytes(manyZeros, 0), {'x'})},
        {"zeros, then a member", join(Bytes(3, 0), next.member)},
        {"garbage", {'g'}},
        {"first magic byte", {0x1F}},
        {"a member", next.member},
    };
    const qxungz::InputGrowth growth{Arriving::await, nullptr};
    for (const auto &[name, tail] : tails) {
        SCOPED_TRACE(name);
        const Bytes input = join(first.member, tail);
        Arriving arriving{input.size(), first.member.size()};
        const qxungz::ParallelInput arrivingInput{input.data(),         first.member.size(), Arriving::release,
                                                  Arriving::decodeRest, &arriving,           &growth};
        const qxungz::MembersReport held = qxungz::whatFollowsMember(arrivingInput, first.member.size(), 1);
        const qxungz::MembersReport whole = qxungz::afterMember(input.data(), input.size(), first.member.size(), 1);
        EXPECT_EQ(held.status, whole.status);
        EXPECT_EQ(held.members, whole.members);
        EXPECT_EQ(held.offset, whole.offset);
        EXPECT_EQ(held.trailingLength, whole.trailingLength);
        EXPECT_LE(arriving.released, input.size());
    }
}

// The engine takes a member whose header carries a CRC-16 once it checks out, and leaves one
// whose CRC-16 is wrong to the loop, which reports it.
TEST(ParallelFraming, TheEngineTakesAMemberWithASoundHeaderCrc) {
    const Bytes content = randomBytes(60000, 9);
    const Bytes stored = inStoredBlocks(content, 700);
    const Bytes body(stored.begin() + 10, stored.end());
    for (const HeaderCrc crc : {HeaderCrc::GOOD, HeaderCrc::BAD}) {
        SCOPED_TRACE(crc == HeaderCrc::GOOD ? "good header crc" : "wrong header crc");
        const Bytes input = join(headerOf({"", 8, 0x0A, {'n', 0}, crc}), body);
        qxungz::ParallelSettings settings = tinySettings(3, 4096);
        qxungz::ParallelCounts counts{};
        settings.counts = &counts;
        const MembersRun expected = runSequential(input);
        EXPECT_EQ(expected.report.status,
                  crc == HeaderCrc::GOOD ? qxungz::MEMBERS_OK : qxungz::MEMBERS_HEADER_CRC_MISMATCH);
        EXPECT_EQ(differences(expected, runParallel(input, settings)), "");
        EXPECT_EQ(counts.members, crc == HeaderCrc::GOOD ? 1u : 0u);
    }
}

} // namespace
