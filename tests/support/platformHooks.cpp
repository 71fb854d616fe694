#include "support/platformHooks.h"

#include <algorithm>

namespace qxtest {

namespace {

HeapScript heap;
WriteScript writes;

void *zeroedHook(size_t size) {
    heap.zeroedSizes.push_back(size);
    if (heap.failZeroedAt != 0 && heap.zeroedSizes.size() == heap.failZeroedAt) {
        return nullptr;
    }
    void *block = qxungz::PLATFORM_DEFAULTS.allocateZeroed(size);
    heap.outstanding += block != nullptr;
    return block;
}

void *plainHook(size_t size) {
    heap.plainSizes.push_back(size);
    void *block = qxungz::PLATFORM_DEFAULTS.allocate(size);
    heap.outstanding += block != nullptr;
    return block;
}

void releaseHook(void *block) {
    heap.outstanding -= block != nullptr;
    qxungz::PLATFORM_DEFAULTS.release(block);
}

int32_t writeHook(int32_t fd, const void *data, uint32_t length) {
    writes.asked.push_back(length);
    if (writes.failAt != 0 && writes.asked.size() == writes.failAt) {
        return writes.failResult;
    }
    uint32_t take = length;
    if (writes.acceptAtMost != 0) {
        take = std::min(take, writes.acceptAtMost);
    }
    if (writes.passThrough) {
        const int32_t written = qxungz::PLATFORM_DEFAULTS.writeFile(fd, data, take);
        if (written <= 0) {
            return written;
        }
        take = static_cast<uint32_t>(written);
    }
    const auto *bytes = static_cast<const uint8_t *>(data);
    writes.bytes.insert(writes.bytes.end(), bytes, bytes + take);
    return static_cast<int32_t>(take);
}

} // namespace

HeapScript &heapScript() { return heap; }
WriteScript &writeScript() { return writes; }

void installHeapScript() {
    qxungz::platformSeam.allocateZeroed = zeroedHook;
    qxungz::platformSeam.allocate = plainHook;
    qxungz::platformSeam.release = releaseHook;
}

void installWriteScript() { qxungz::platformSeam.writeFile = writeHook; }

void PlatformSeamTest::SetUp() {
    heap = HeapScript{};
    writes = WriteScript{};
}

void PlatformSeamTest::TearDown() { qxungz::platformSeam = qxungz::PLATFORM_DEFAULTS; }

} // namespace qxtest
