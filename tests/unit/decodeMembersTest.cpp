// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "members/qxungzMembers.h"
#include "support/platformHooks.h"
#include "support/randomMember.h"
#include "support/sampleMembers.h"
#include "support/testHost.h"

using namespace qxtest;

namespace {

// Collects what the decoder writes; refuses the write numbered refuseAt (1-based).
struct CollectingSink {
    Bytes bytes;
    uint32_t writes = 0;
    // Zero refuses nothing, because writes is already 1 at the first comparison.
    uint32_t refuseAt = 0;

    // The sink points at this object, which must stay in place and outlive the decoding.
    qxungz::OutputSink sink() { return qxungz::OutputSink{collect, this}; }

    // Static, because the sink holds a plain function and a context pointer. A nonzero return
    // refuses the write.
    static uint32_t collect(void *context, const uint8_t *data, uint32_t length) {
        auto &self = *static_cast<CollectingSink *>(context);
        // A refused write is counted but its bytes are not kept, so bytes holds exactly what was
        // accepted.
        if (++self.writes == self.refuseAt) {
            return 1;
        }
        self.bytes.insert(self.bytes.end(), data, data + length);
        return 0;
    }
};

struct Decoded {
    qxungz::MembersReport report;
    Bytes output;
    std::vector<SourceCall> calls;
};

// Runs one whole decode and returns the report, the accepted output and the calls made on the
// source, in order. With refuseAt left at 0 every write is accepted.
Decoded decodeAll(const Bytes &input, SourceOptions options = {}, uint32_t refuseAt = 0) {
    TestSource source(input, std::move(options));
    CollectingSink collected;
    collected.refuseAt = refuseAt;
    const qxungz::MembersReport report = qxungz::decodeMembers(&source.record, collected.sink());
    return Decoded{report, collected.bytes, source.calls};
}

// The two must be different objects, since inserting a vector's own range into itself is
// undefined.
void append(Bytes &to, const Bytes &more) { to.insert(to.end(), more.begin(), more.end()); }

// A member of exactly size bytes (at least 38), its length set with an extra field.
Bytes memberOfSize(size_t size, const Bytes &original) {
    const Bytes plain = gzipMember(
        [&] {
            BitWriter writer;
            writeStoredBlock(writer, true, original);
            return writer.finish();
        }(),
        original);
    // The extra field adds its bytes plus a two-byte length. So size must be at least plain.size()
    // + 2, or the subtraction wraps, and extra must fit in 16 bits.
    const size_t extra = size - plain.size() - 2;
    // The length is stored low byte first: 300, or 0x012C, becomes 0x2C, 0x01.
    Bytes field = {static_cast<uint8_t>(extra), static_cast<uint8_t>(extra >> 8)};
    field.resize(2 + extra, 'x');
    Bytes member = plain;
    // Offset 3 is the flag byte and 0x04 is FEXTRA, whose field must directly follow the ten fixed
    // header bytes. The trailer stays valid, because its CRC and length cover only the
    // uncompressed data.
    member[3] = 0x04;
    member.insert(member.begin() + 10, field.begin(), field.end());
    return member;
}

TEST(Members, ManyRandomMembersInOrderInEveryChunking) {
    for (uint64_t seed = 1; seed <= 6; ++seed) {
        Bytes input;
        Bytes expected;
        // Gives 12 members for seed 1 and up to 47 for seed 6, so the member seeds of different
        // rounds do not overlap.
        const uint32_t count = 5 + static_cast<uint32_t>(seed) * 7;
        for (uint32_t i = 0; i < count; ++i) {
            const RandomMember member = makeRandomMember(seed * 1000 + i);
            append(input, member.member);
            append(expected, member.expected);
        }
        for (Chunking chunking : allChunkings()) {
            SCOPED_TRACE("seed " + std::to_string(seed) + ", " + chunkingName(chunking));
            const Decoded decoded = decodeAll(input, chunked(chunking));
            EXPECT_EQ(decoded.report.status, qxungz::MEMBERS_OK);
            EXPECT_EQ(decoded.report.members, count) << decoded.report.status << " at " << decoded.report.offset;
            EXPECT_EQ(decoded.output, expected);
            // Every call that is not a read is counted: the source is opened and closed once for
            // the whole input, not once per member.
            EXPECT_EQ(std::count_if(decoded.calls.begin(), decoded.calls.end(),
                                    [](const SourceCall &call) { return call.kind != 'r'; }),
                      2)
                << "one begin and one finish";
        }
    }
}

TEST(Members, ImmediateEndsAroundTheFillBoundary) {
    // The first member ends some bytes before, at, or after the end of the first 32 KiB fill,
    // so that the next header, or its magic alone, is split across fills.
    const Bytes secondData = randomBytes(3000, 5);
    // Flag 0x08 is FNAME, so this header is ten fixed bytes and the five of "name" with its zero,
    // which gives a cut more places to fall.
    const Bytes second = gzipMember(
        [&] {
            BitWriter writer;
            writeStoredBlock(writer, true, secondData);
            return writer.finish();
        }(),
        secondData, 0x08, Bytes{'n', 'a', 'm', 'e', 0});
    const Bytes firstData = randomBytes(20000, 6);
    // With full fills, 12 bytes before the boundary cuts the second header inside its name, 9
    // inside its fixed part, 2 just after the magic and 1 between the magic bytes. The ends past
    // the boundary split the first member's trailer instead.
    for (size_t end : {32768 - 12, 32768 - 9, 32768 - 2, 32768 - 1, 32768, 32768 + 1, 32768 + 5}) {
        Bytes input = memberOfSize(end, firstData);
        append(input, second);
        Bytes expected = firstData;
        append(expected, secondData);
        for (Chunking chunking : allChunkings()) {
            SCOPED_TRACE("first ends at " + std::to_string(end) + ", " + chunkingName(chunking));
            const Decoded decoded = decodeAll(input, chunked(chunking));
            EXPECT_EQ(decoded.report.status, qxungz::MEMBERS_OK);
            EXPECT_EQ(decoded.report.members, 2u);
            EXPECT_EQ(decoded.output, expected);
        }
    }
}

struct Ending {
    const char *name;
    Bytes tail;
    int32_t status;
    // Counts zero padding only; a tail reported as garbage has 0 here, even if it starts with
    // zeros.
    uint64_t trailingLength;
};

TEST(Members, TrailingBytesAreToldApartAndNamed) {
    const RandomMember first = makeRandomMember(77);
    const RandomMember second = makeRandomMember(78);
    Bytes members = first.member;
    append(members, second.member);
    Bytes expected = first.expected;
    append(expected, second.expected);
    // One nonzero byte turns a whole tail of zeros into garbage, and a lone 0x1F is garbage rather
    // than a truncated member. The 40000 zeros are more than one 32 KiB fill, so their count has
    // to carry over from fill to fill.
    const std::vector<Ending> endings = {
        {"nothing", {}, qxungz::MEMBERS_OK, 0},
        {"one zero", {0}, qxungz::MEMBERS_TRAILING_ZEROS, 1},
        {"a block of zeros", Bytes(40000, 0), qxungz::MEMBERS_TRAILING_ZEROS, 40000},
        {"zeros then text", {0, 0, 0, 'x'}, qxungz::MEMBERS_TRAILING_GARBAGE, 0},
        {"text", {'h', 'e', 'l', 'l', 'o'}, qxungz::MEMBERS_TRAILING_GARBAGE, 0},
        {"first magic byte only", {0x1F}, qxungz::MEMBERS_TRAILING_GARBAGE, 0},
        {"wrong second magic byte", {0x1F, 0x8C, 8, 0}, qxungz::MEMBERS_TRAILING_GARBAGE, 0},
    };
    for (const Ending &ending : endings) {
        Bytes input = members;
        append(input, ending.tail);
        for (Chunking chunking : allChunkings()) {
            SCOPED_TRACE(std::string(ending.name) + ", " + chunkingName(chunking));
            const Decoded decoded = decodeAll(input, chunked(chunking));
            EXPECT_EQ(decoded.report.status, ending.status);
            // A bad tail takes nothing away from the members before it: both are counted and their
            // output is complete.
            EXPECT_EQ(decoded.report.members, 2u);
            EXPECT_EQ(decoded.output, expected);
            if (ending.status != qxungz::MEMBERS_OK) {
                // The offset names the first byte of the tail, right after the last member's
                // trailer.
                EXPECT_EQ(decoded.report.offset, members.size());
                EXPECT_EQ(decoded.report.trailingLength, ending.trailingLength);
            }
        }
    }
}

struct Damage {
    const char *name;
    std::function<Bytes(Bytes)> damage; // applied to the second of three members
    int32_t status;
};

// Takes its own copy, so the caller's member stays whole. keep must not exceed the size, or resize
// would pad with zeros.
Bytes truncatedTo(Bytes member, size_t keep) {
    member.resize(keep);
    return member;
}

TEST(Members, EachFailureOfALaterMemberHasItsOwnOutcome) {
    const Sample first = mixedMember(3, 20000, 31);
    const Sample second = mixedMember(4, 15000, 32);
    const Sample third = mixedMember(1, 100, 33);
    const size_t secondSize = second.member.size();
    // The offsets follow the gzip layout: method at 2, flags at 3, compressed data from 10, then
    // the CRC and the length in the last eight bytes. Mask 0x06 at offset 10 flips both type bits
    // of the first block header, turning type 0 into the reserved type 3.
    const std::vector<Damage> damages = {
        {"method 9", [](Bytes m) { return flipped(m, 2, 0x01); }, qxungz::MEMBERS_BAD_HEADER},
        // The flag alone: the first two bytes of the compressed data are then taken for the CRC-16.
        {"header CRC flag", [](Bytes m) { return flipped(m, 3, 0x02); }, qxungz::MEMBERS_HEADER_CRC_MISMATCH},
        {"reserved flag", [](Bytes m) { return flipped(m, 3, 0x80); }, qxungz::MEMBERS_RESERVED_FLAGS},
        {"CRC", [=](Bytes m) { return flipped(m, secondSize - 8, 0x10); }, qxungz::MEMBERS_CRC_MISMATCH},
        {"length", [=](Bytes m) { return flipped(m, secondSize - 2, 0x01); }, qxungz::MEMBERS_LENGTH_MISMATCH},
        {"reserved block type", [](Bytes m) { return flipped(m, 10, 0x06); }, qxungz::MEMBERS_BAD_BLOCK},
    };
    for (const Damage &damage : damages) {
        Bytes input = first.member;
        append(input, damage.damage(second.member));
        append(input, third.member);
        for (Chunking chunking : allChunkings()) {
            SCOPED_TRACE(std::string(damage.name) + ", " + chunkingName(chunking));
            const Decoded decoded = decodeAll(input, chunked(chunking));
            EXPECT_EQ(decoded.report.status, damage.status);
            EXPECT_EQ(decoded.report.members, 1u);
            // The offset is where the failing member begins, not where the damage lies.
            EXPECT_EQ(decoded.report.offset, first.member.size());
            // Only the front is compared: a wrong CRC or length shows up after the second member's
            // data has been written, so the output may hold more.
            EXPECT_EQ(Bytes(decoded.output.begin(), decoded.output.begin() + first.original.size()), first.original);
        }
    }
}

TEST(Members, AnInputThatEndsInsideALaterMemberIsTruncated) {
    const Sample first = mixedMember(2, 5000, 41);
    const Sample second = mixedMember(3, 30000, 42);
    const size_t size = second.member.size();
    // Two bytes, the bare magic, already make a member that is cut short. Ten leave the fixed
    // header without data, size - 8 leaves all the compressed data without its trailer, and size -
    // 1 loses the last byte of the length.
    for (size_t keep : {size_t{2}, size_t{3}, size_t{9}, size_t{10}, size_t{11}, size / 2, size - 8, size - 1}) {
        Bytes input = first.member;
        append(input, truncatedTo(second.member, keep));
        for (Chunking chunking : allChunkings()) {
            SCOPED_TRACE("kept " + std::to_string(keep) + ", " + chunkingName(chunking));
            const Decoded decoded = decodeAll(input, chunked(chunking, keep % 2 == 0));
            EXPECT_EQ(decoded.report.status, qxungz::MEMBERS_TRUNCATED);
            EXPECT_EQ(decoded.report.members, 1u);
            EXPECT_EQ(decoded.report.offset, first.member.size());
        }
    }
}

TEST(Members, TheFirstBytesDecideWhetherItIsGzipAtAll) {
    const Sample sample = mixedMember(1, 100, 51);
    EXPECT_EQ(decodeAll({}).report.status, qxungz::MEMBERS_EMPTY);
    EXPECT_EQ(decodeAll({0, 0, 0, 0}).report.status, qxungz::MEMBERS_NOT_GZIP);
    // At the very start half a magic means no gzip at all, where after a sound member it is
    // trailing garbage. With the full magic, five bytes count as truncated.
    EXPECT_EQ(decodeAll({0x1F}).report.status, qxungz::MEMBERS_NOT_GZIP);
    EXPECT_EQ(decodeAll(flipped(sample.member, 1, 0x01)).report.status, qxungz::MEMBERS_NOT_GZIP);
    EXPECT_EQ(decodeAll(truncatedTo(sample.member, 5)).report.status, qxungz::MEMBERS_TRUNCATED);
    EXPECT_EQ(decodeAll(flipped(sample.member, 3, 0x20)).report.status, qxungz::MEMBERS_RESERVED_FLAGS);
    // A header that is split across fills by a one-byte source.
    const Decoded oneByte = decodeAll(sample.member, chunked(Chunking::OneByte));
    EXPECT_EQ(oneByte.report.status, qxungz::MEMBERS_OK);
    EXPECT_EQ(oneByte.output, sample.original);
}

// A member with FEXTRA, FNAME, FCOMMENT and FHCRC: the CRC-16 covers the fixed header and every
// optional field, and the header may cross fills anywhere.
Bytes withHeaderCrc(const Sample &sample, uint32_t crcChange) {
    // Twelve bytes: the extra field's length 3 and "xyz", then "name" and "c", each ended by a
    // zero.
    const Bytes fields = {3, 0, 'x', 'y', 'z', 'n', 'a', 'm', 'e', 0, 'c', 0};
    // The old header and trailer, ten and eight bytes, are stripped so that gzipMember can wrap
    // the same compressed data anew.
    Bytes member = gzipMember(Bytes(sample.member.begin() + 10, sample.member.end() - 8), sample.original,
                              0x02 | 0x04 | 0x08 | 0x10, fields);
    const size_t headerEnd = 10 + fields.size();
    // Taken over the first 22 bytes once the FHCRC flag is in place, since the checksum covers the
    // flag byte too.
    const uint32_t crc =
        referenceCrc32(Bytes(member.begin(), member.begin() + static_cast<long>(headerEnd))) ^ crcChange;
    // The low 16 bits go in, low byte first, between the last optional field and the compressed
    // data. A crcChange of 0x10000 therefore leaves no trace.
    member.insert(member.begin() + static_cast<long>(headerEnd),
                  {static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8)});
    return member;
}

TEST(Members, AHeaderCrcIsCheckedAndItsMemberDecoded) {
    const Sample first = mixedMember(2, 3000, 71);
    const Sample second = mixedMember(1, 200, 72);
    // The two mismatches change one bit in the low byte and one in the high byte, so both stored
    // bytes must be compared.
    for (const auto &[crcChange, status] : {std::pair<uint32_t, int32_t>{0, qxungz::MEMBERS_OK},
                                            {0x0001, qxungz::MEMBERS_HEADER_CRC_MISMATCH},
                                            {0x8000, qxungz::MEMBERS_HEADER_CRC_MISMATCH},
                                            {0x10000, qxungz::MEMBERS_OK}}) { // only the low 16 bits count
        Bytes input = first.member;
        append(input, withHeaderCrc(second, crcChange));
        for (Chunking chunking : allChunkings()) {
            SCOPED_TRACE(std::to_string(crcChange) + ", " + chunkingName(chunking));
            const Decoded decoded = decodeAll(input, chunked(chunking));
            EXPECT_EQ(decoded.report.status, status);
            EXPECT_EQ(decoded.report.members, status == qxungz::MEMBERS_OK ? 2u : 1u);
            if (status == qxungz::MEMBERS_OK) {
                Bytes both = first.original;
                append(both, second.original);
                EXPECT_EQ(decoded.output, both);
            } else {
                EXPECT_EQ(decoded.report.offset, first.member.size());
            }
        }
    }
    // Cut inside the CRC-16.
    Bytes cut = withHeaderCrc(second, 0);
    // Ten fixed bytes, twelve of fields and one more leave half of the CRC-16.
    cut.resize(10 + 12 + 1);
    EXPECT_EQ(decodeAll(cut).report.status, qxungz::MEMBERS_TRUNCATED);
}

TEST(Members, ARefusedWriteIsAWriteFailureWhereverItHappens) {
    // Writes 1-3 are full windows inside blocks of the first member; the member's last flush and
    // those of the second member follow.
    const Sample first = mixedMember(4, 30000, 61);
    const Sample second = mixedMember(1, 500, 62);
    Bytes input = first.member;
    append(input, second.member);
    // Rounds up to whole 32 KiB windows: 120000 bytes make three full writes and a shorter fourth.
    const uint32_t firstWrites = static_cast<uint32_t>((first.original.size() + 32767) / 32768);
    for (uint32_t refuseAt : {1u, 2u, firstWrites, firstWrites + 1}) {
        SCOPED_TRACE("refused write " + std::to_string(refuseAt));
        const Decoded decoded = decodeAll(input, {}, refuseAt);
        EXPECT_EQ(decoded.report.status, qxungz::MEMBERS_WRITE_FAILED);
        // A member counts once its last write is accepted. Refusing write firstWrites therefore
        // leaves 0 members, and refusing the next one leaves 1.
        EXPECT_EQ(decoded.report.members, refuseAt > firstWrites ? 1u : 0u);
    }
}

TEST(Members, ADamagedInputKeepsTheMembersBeforeTheDamage) {
    // Whatever one flipped byte does, the members reported sound are exactly the ones before it,
    // and their bytes were all written, in order.
    for (uint64_t seed = 1; seed <= 40; ++seed) {
        TestRandom random(seed);
        Bytes input;
        std::vector<size_t> ends;
        std::vector<Bytes> expected;
        for (uint32_t i = 0, count = random.between(2, 6); i < count; ++i) {
            const RandomMember member = makeRandomMember(seed * 100 + i);
            append(input, member.member);
            ends.push_back(input.size());
            expected.push_back(member.expected);
        }
        const size_t at = random.below(static_cast<uint32_t>(input.size()));
        // The mask is at least 1, so the byte really changes.
        const Bytes damaged = flipped(input, at, static_cast<uint8_t>(random.between(1, 255)));
        const auto chunking = allChunkings()[seed % allChunkings().size()];
        SCOPED_TRACE("seed " + std::to_string(seed) + ", byte " + std::to_string(at));
        const Decoded decoded = decodeAll(damaged, chunked(chunking));
        // Counts the members that end at or before the damaged byte. Ends are one past a member's
        // last byte, so with ends 100 and 250 a flip at 99 gives 0 and one at 100 gives 1.
        const uint32_t before = static_cast<uint32_t>(std::upper_bound(ends.begin(), ends.end(), at) - ends.begin());
        Bytes sound;
        for (uint32_t i = 0; i < decoded.report.members && i < expected.size(); ++i) {
            append(sound, expected[i]);
        }
        if (decoded.report.status == qxungz::MEMBERS_OK) {
            // Only header fields that are not checked (time, extra flags, system) can be hit.
            EXPECT_EQ(decoded.report.members, expected.size());
        } else {
            EXPECT_EQ(decoded.report.members, before);
            // The failing member starts where the previous one ends, or at 0 if it is the first.
            EXPECT_EQ(decoded.report.offset, before == 0 ? 0 : ends[before - 1]);
        }
        // Must stop the test on failure, as the range below would otherwise run past the end of
        // the output.
        ASSERT_GE(decoded.output.size(), sound.size());
        EXPECT_EQ(Bytes(decoded.output.begin(), decoded.output.begin() + static_cast<std::ptrdiff_t>(sound.size())),
                  sound);
    }
}

class MembersMemory : public PlatformSeamTest {};

TEST_F(MembersMemory, EveryAllocationIsReleasedAndAFailureIsReported) {
    const Sample sample = mixedMember(3, 3000, 71);
    Bytes input = sample.member;
    append(input, sample.member);
    installHeapScript();
    // This run without failures sets the number of allocations for the loop below, which makes
    // each of them fail once.
    const Decoded whole = decodeAll(input);
    EXPECT_EQ(whole.report.status, qxungz::MEMBERS_OK);
    const uint32_t allocations = heapScript().allocationCount();
    EXPECT_EQ(heapScript().outstanding(), 0);
    for (uint32_t failAt = 1; failAt <= allocations; ++failAt) {
        SCOPED_TRACE("allocation " + std::to_string(failAt));
        // A fresh script restarts the numbering, so failAt counts from the first allocation of
        // this decode.
        heapScript() = HeapScript{};
        heapScript().failAnyAt = failAt;
        const Decoded decoded = decodeAll(input);
        EXPECT_EQ(decoded.report.status, qxungz::MEMBERS_NO_MEMORY);
        // Whatever was allocated before the failing request must have been released as well.
        EXPECT_EQ(heapScript().outstanding(), 0);
    }
}

TEST(Members, ABeginThatFailsReadsNothing) {
    const Decoded decoded = decodeAll(mixedMember(1, 10, 81).member, beginFailing());
    EXPECT_EQ(decoded.report.status, qxungz::MEMBERS_BEGIN_FAILED);
    // The source is still finished after a begin that failed, and no read comes between the two.
    EXPECT_EQ(decoded.calls, (std::vector<SourceCall>{{'b', 0, 0}, {'f', 0, 0}}));
}

} // namespace
