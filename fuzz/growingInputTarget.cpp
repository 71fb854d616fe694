// SPDX-License-Identifier: MIT
// Differential libFuzzer target: the parallel engine over an input still arriving, as the tool
// hands it a pipe (tests/support/arrivingInput.h: bytes come on a thread of their own, at most
// a set amount past what the engine gave back, given-back bytes cleared), against the sequential
// members loop on the whole input; reports and bytes must be the same.
//
// Input layout: [mode] [arrival] [input bytes, or a recipe (parallelInputs.h) when mode bit 6 is set]
//   mode & 3           threads: 2 + (mode & 3)
//   mode bit 2         the tool's bounds (chunks of 512 KiB, pieces of 4 MiB, its smallest member
//                      and judging), else tiny ones (chunks of 64 + 8 * (mode >> 3 & 7) bytes)
//   mode bit 6         the rest is a recipe, built to several MiB under the tool's bounds
//   mode bit 7         through the member threads (their tool's bounds, or runs of 8 KiB in slots
//                      of 16 KiB begun at most 24 KiB ahead and members large from 64 KiB)
//   arrival & 15       bytes arriving at once: 1 << (arrival & 15), at least a 2048th of the input
//   arrival >> 4       how far past the last release they may come: (arrival >> 4) + 2 chunks and
//                      two pieces' bounds, or (15) the whole input
// The engine gets the input once its first 600 bytes (tiny) or 8 MiB (the tool's) came, as the
// tool does.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "parallelInputs.h"
#include "qxungzMemberThreads.h"
#include "qxungzParallel.h"
#include "support/arrivingInput.h"

namespace {

[[noreturn]] void fail(const char *why) {
    std::fprintf(stderr, "growing input target: %s\n", why);
    std::abort();
}

struct Collected {
    std::vector<uint8_t> bytes;
};

uint32_t collect(void *context, const uint8_t *data, uint32_t length) {
    auto &collected = *static_cast<Collected *>(context);
    collected.bytes.insert(collected.bytes.end(), data, data + length);
    return 0;
}

struct Whole {
    InputSource record; // first, so the decoder's pointer is also ours
    const uint8_t *data;
    uint64_t size;
    uint64_t next;
};

int32_t QXUNGZ_CALL beginWhole(InputSource *) { return 1; }

int32_t QXUNGZ_CALL readWhole(InputSource *record, uint8_t *buffer, uint32_t size) {
    auto &whole = *reinterpret_cast<Whole *>(record);
    const uint64_t left = whole.size - whole.next;
    const uint32_t count = left < size ? static_cast<uint32_t>(left) : size;
    if (count != 0) {
        std::memcpy(buffer, whole.data + whole.next, count);
    }
    whole.next += count;
    return static_cast<int32_t>(count);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) {
        return 0;
    }
    const uint8_t mode = data[0];
    const uint8_t arrival = data[1];
    const bool tool = (mode & 4) != 0;
    qxungz::ParallelSettings settings = qxungz::defaultParallelSettings(2 + (mode & 3));
    if (!tool) {
        settings.chunkSize = 64 + 8 * (uint64_t{mode} / 8 % 8);
        settings.finderDistance = settings.chunkSize;
        settings.outputBound = 3 * settings.chunkSize;
        settings.judgedBound = settings.outputBound;
        settings.chunksAhead = settings.threads + 1;
        settings.leaveWhatCannotGain = false;
        settings.smallestMember = 0;
    }
    std::vector<uint8_t> input;
    if ((mode & 0x40) != 0 && size >= 2 + qxfuzz::RECIPE_BYTES) {
        input = qxfuzz::buildInput(data + 2, size - 2, settings.chunkSize, tool ? 4 : 1).bytes;
    } else {
        input.assign(data + 2, data + size);
    }

    Whole whole{InputSource{}, input.data(), input.size(), 0};
    whole.record.begin = beginWhole;
    whole.record.read = readWhole;
    Collected sequential;
    const qxungz::MembersReport expected =
        qxungz::decodeMembers(&whole.record, qxungz::OutputSink{collect, &sequential});

    const uint64_t chunks = uint64_t{arrival} / 16 + 2;
    const uint64_t ahead =
        (arrival >> 4) == 15 ? input.size() + 1 : chunks * settings.chunkSize + 2 * settings.outputBound;
    // In at most a few thousand steps, so that an input of several MiB arrives in good time.
    const size_t step = std::max<size_t>(size_t{1} << (arrival & 15), input.size() / 2048);
    const qxtest::Arrival how{step, ahead, 0, false};
    qxtest::ArrivingInput arriving(input, how);
    const uint64_t first = std::min<uint64_t>({tool ? qxungz::THREADS_SMALLEST_INPUT : 600, input.size(), ahead});
    while (arriving.parallelInput().size < first && !arriving.ended()) {
        std::this_thread::yield();
    }
    Collected parallel;
    qxungz::MembersReport actual{};
    if ((mode & 0x80) != 0) {
        qxungz::MemberThreadsSettings members = qxungz::defaultMemberThreadsSettings(settings.threads);
        members.parallel = settings;
        if (!tool) {
            members.parallel.smallestMember = 64 << 10;
            members.runOutput = 8 << 10;
            members.runBound = 16 << 10;
            members.memberBound = 48 << 10;
            members.runsAhead = settings.threads + 2;
            members.heldBound = members.runsAhead * members.runBound;
            members.inputAhead = 24 << 10;
        }
        actual =
            qxungz::decodeMembersOnThreads(arriving.parallelInput(), qxungz::OutputSink{collect, &parallel}, members);
    } else {
        actual =
            qxungz::decodeMembersParallel(arriving.parallelInput(), qxungz::OutputSink{collect, &parallel}, settings);
    }

    if (actual.status != expected.status || actual.members != expected.members || actual.offset != expected.offset ||
        actual.trailingLength != expected.trailingLength) {
        std::fprintf(stderr, "status %d/%d members %u/%u offset %llu/%llu\n", expected.status, actual.status,
                     expected.members, actual.members, static_cast<unsigned long long>(expected.offset),
                     static_cast<unsigned long long>(actual.offset));
        fail("the report differs from the sequential loop's");
    }
    if (parallel.bytes != sequential.bytes) {
        fail("the bytes differ from the sequential loop's");
    }
    for (const uint64_t rest : arriving.restOffsets) {
        for (const uint64_t settled : arriving.settledOffsets) {
            if (rest < settled) {
                fail("the host's loop was asked for bytes below a member that ended");
            }
        }
    }
    return 0;
}
