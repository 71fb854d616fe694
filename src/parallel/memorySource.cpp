// SPDX-License-Identifier: MIT
#include "parallel/memorySource.h"

#include <cstddef>
#include <cstring>

namespace qxungz {

namespace {

// Bytes read between two releases of the input behind the reads.
constexpr uint64_t RELEASE_STEP = uint64_t{8} << 20;

static_assert(offsetof(MemorySource, record) == 0, "the decoder's source pointer must convert back");

int32_t QXUNGZ_CALL beginMemory(InputSource *) { return 1; }

int32_t QXUNGZ_CALL readMemory(InputSource *record, uint8_t *buffer, uint32_t size) {
    auto &source = *reinterpret_cast<MemorySource *>(record);
    const ParallelInput &input = *source.input;
    // Asked before each copy, so a stop leaves next and the buffer untouched.
    if (source.stop->requested != nullptr && source.stop->requested(source.stop->context)) {
        return -1;
    }
    const uint64_t left = input.size - source.next;
    // The narrowing is exact, as left is below a 32-bit size there. At the input's end count is 0,
    // and so is the result.
    const uint32_t count = left < size ? static_cast<uint32_t>(left) : size;
    if (count != 0) { // an empty input may have no memory at all
        std::memcpy(buffer, input.data + source.next, count);
    }
    source.next += count;
    // Only after the copy are the bytes before next done with. With reads of 64 KiB, every 128th
    // read releases.
    if (input.release != nullptr && source.next - source.released >= RELEASE_STEP) {
        input.release(input.context, source.next);
        source.released = source.next;
    }
    return static_cast<int32_t>(count);
}

void QXUNGZ_CALL finishMemory(InputSource *) {}

} // namespace

void openMemorySource(MemorySource &source, const ParallelInput &input, const StopInput &stop, uint64_t offset) {
    // released starts at offset too, so the step counts only bytes this source has read, not those
    // before it.
    source = MemorySource{InputSource{}, &input, &stop, offset, offset};
    source.record.begin = beginMemory;
    source.record.read = readMemory;
    source.record.finish = finishMemory;
}

} // namespace qxungz
