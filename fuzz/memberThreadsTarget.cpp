// SPDX-License-Identifier: MIT
// Differential libFuzzer target: every input is decoded by the member threads, with slots of a
// few hundred bytes on 2 to 4 threads and the parallel engine's tiny chunks behind them, and by
// the sequential members loop; reports and bytes must be the same.
//
// Input layout: [mode] [parameter] [input bytes...]  (the framing of fuzz/corpus)
//   mode % 3 + 2       threads
//   (mode >> 2) % 4    runs ahead of the writer: threads + 1 .. threads + 4
//   (mode >> 4) % 4    compressed bytes from which a member is large: 512 << that
//   mode >> 6          runs begin at most 1024 << that bytes past the writer
//   parameter          slot size: 64 + 16 * parameter bytes; runs planned at half of it; a member
//                      given up to 1, 2 or 4 times that (parameter % 3); the slots together hold
//                      that much alone when parameter & 4, else a slot's size per run ahead
//   the input's length  odd: the output is a model of a regular file, which the threads store
//                      their pieces in at their offsets (placedOutput.h), compared in order
#include "qxungzMemberThreads.h"

#include "placedOutput.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct Source {
    InputSource record{}; // first, so that the decoder's pointer is also ours
    const uint8_t *data = nullptr;
    size_t left = 0;
};

int32_t QXUNGZ_CALL beginSource(InputSource *) { return 1; }

int32_t QXUNGZ_CALL readSource(InputSource *record, uint8_t *buffer, uint32_t size) {
    Source &source = *reinterpret_cast<Source *>(record);
    // Odd read sizes, so that fills end anywhere.
    const size_t count = std::min<size_t>(std::min<size_t>(size, 1 + source.left % 4093), source.left);
    std::memcpy(buffer, source.data, count);
    source.data += count;
    source.left -= count;
    return static_cast<int32_t>(count);
}

uint32_t collect(void *context, const uint8_t *data, uint32_t length) {
    auto &bytes = *static_cast<std::vector<uint8_t> *>(context);
    bytes.insert(bytes.end(), data, data + length);
    return 0;
}

bool sameReport(const qxungz::MembersReport &a, const qxungz::MembersReport &b) {
    return a.status == b.status && a.members == b.members && a.offset == b.offset &&
           a.trailingLength == b.trailingLength;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) {
        return 0;
    }
    const uint8_t mode = data[0];
    const uint8_t parameter = data[1];
    const uint8_t *input = data + 2;
    const size_t length = size - 2;

    Source source;
    source.record.begin = beginSource;
    source.record.read = readSource;
    source.data = input;
    source.left = length;
    std::vector<uint8_t> sequential;
    const qxungz::MembersReport expected =
        qxungz::decodeMembers(&source.record, qxungz::OutputSink{collect, &sequential});

    const uint32_t threads = 2 + mode % 3;
    qxungz::MemberThreadsSettings settings = qxungz::defaultMemberThreadsSettings(threads);
    settings.parallel.chunkSize = 256;
    settings.parallel.finderDistance = 256;
    settings.parallel.outputBound = 768;
    settings.parallel.judgedBound = 768;
    settings.parallel.chunksAhead = threads + 1;
    settings.parallel.smallestMember = uint64_t{512} << ((mode >> 4) % 4);
    settings.runBound = 64 + 16 * uint64_t{parameter};
    settings.runOutput = settings.runBound / 2;
    settings.runsAhead = threads + 1 + (mode >> 2) % 4;
    settings.memberBound = settings.runBound << (parameter % 3);
    settings.heldBound = (parameter & 4) != 0 ? settings.memberBound : settings.runsAhead * settings.runBound;
    settings.inputAhead = uint64_t{1024} << (mode >> 6);
    std::vector<uint8_t> threaded;
    const qxungz::ParallelInput memory{input, length, nullptr, nullptr, nullptr};
    const bool placing = (size & 1) != 0;
    qxfuzz::PlacedOutput placed;
    const qxungz::PositionalSink positional = placed.positional();
    if (placing) {
        settings.parallel.positional = &positional;
    }
    const qxungz::OutputSink sink = placing ? placed.sink() : qxungz::OutputSink{collect, &threaded};
    const qxungz::MembersReport actual = qxungz::decodeMembersOnThreads(memory, sink, settings);
    const char *why = nullptr;
    if (placing && !qxfuzz::placedInOrder(placed, actual.status, threaded, why)) {
        std::abort();
    }
    if (!sameReport(expected, actual) || sequential != threaded) {
        std::abort();
    }
    return 0;
}
