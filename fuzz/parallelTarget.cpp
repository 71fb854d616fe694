// SPDX-License-Identifier: MIT
// Differential libFuzzer target: every input is decoded by the parallel engine, with tiny chunks
// on 2 to 4 threads, and by the sequential members loop; reports and bytes must be the same.
//
// Input layout: [mode] [parameter] [input bytes...]  (the framing of fuzz/corpus)
//   mode % 3 + 2       threads
//   mode bit 7         members that cannot gain are left to the sequential loop, as in the tool
//   (mode >> 3) % 3    the bound of a judged first piece: a third, two thirds or all of the others'
//   parameter          chunk size: 64 + 8 * parameter bytes; searches of as much, pieces of three times it
#include "parallel/decodeParallel.h"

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

struct Collected {
    std::vector<uint8_t> bytes;
};

uint32_t collect(void *context, const uint8_t *data, uint32_t length) {
    auto &collected = *static_cast<Collected *>(context);
    collected.bytes.insert(collected.bytes.end(), data, data + length);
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
    Collected sequential;
    const qxungz::MembersReport expected =
        qxungz::decodeMembers(&source.record, qxungz::OutputSink{collect, &sequential});

    qxungz::ParallelSettings settings = qxungz::defaultParallelSettings(2 + mode % 3);
    settings.chunkSize = 64 + 8 * uint64_t{parameter};
    settings.finderDistance = settings.chunkSize;
    settings.outputBound = 3 * settings.chunkSize;
    settings.chunksAhead = settings.threads + 1;
    settings.leaveWhatCannotGain = (mode & 0x80) != 0;
    // Judged, the first piece is a third, two thirds or all of the others' bound.
    settings.judgedBound = settings.outputBound * (1 + (mode >> 3) % 3) / 3;
    settings.smallestMember = 0;
    Collected parallel;
    const qxungz::ParallelInput memory{input, length, nullptr, nullptr, nullptr};
    const qxungz::MembersReport actual =
        qxungz::decodeMembersParallel(memory, qxungz::OutputSink{collect, &parallel}, settings);
    if (!sameReport(expected, actual) || sequential.bytes != parallel.bytes) {
        std::abort();
    }
    return 0;
}
