/*
 * Routes the library's allocation hooks in platformSeam to calloc, malloc and free, and keeps a
 * set of the blocks not yet given back. The hooks are static functions that get no context, so
 * they find their counters through one file-wide pointer. That pointer is set before the hooks are
 * installed and cleared after they are restored.
 */
#include "support/countingHeap.h"

#include <cstdlib>
#include <stdexcept>

#include "platform/platform.h"

namespace qxtest {

namespace {
CountingHeap *active = nullptr;
} // namespace

CountingHeap::CountingHeap() {
    if (active != nullptr) {
        throw std::logic_error("one CountingHeap at a time");
    }
    active = this;
    qxungz::platformSeam.allocateZeroed = &CountingHeap::allocateZeroed;
    qxungz::platformSeam.allocate = &CountingHeap::allocate;
    qxungz::platformSeam.release = &CountingHeap::release;
}

CountingHeap::~CountingHeap() {
    qxungz::platformSeam.allocateZeroed = qxungz::PLATFORM_DEFAULTS.allocateZeroed;
    qxungz::platformSeam.allocate = qxungz::PLATFORM_DEFAULTS.allocate;
    qxungz::platformSeam.release = qxungz::PLATFORM_DEFAULTS.release;
    // Leaked blocks are freed here, so a test has to look at live before this object goes away.
    for (void *block : live) {
        std::free(block);
    }
    active = nullptr;
}

void *CountingHeap::allocateZeroed(size_t size) {
    ++active->zeroedAllocations;
    void *block = std::calloc(1, size);
    active->live.insert(block);
    return block;
}

void *CountingHeap::allocate(size_t size) {
    // Counted before the comparison: 1 fails the first call, 0 matches none.
    if (++active->plainAllocations == active->failPlainAt) {
        return nullptr;
    }
    void *block = std::malloc(size);
    active->live.insert(block);
    return block;
}

void CountingHeap::release(void *block) {
    if (block == nullptr) {
        return;
    }
    ++active->releases;
    // A block not in the set is only counted, so a double release shows up as a number instead of
    // corrupting the heap.
    if (active->live.erase(block) == 0) {
        ++active->badReleases;
        return;
    }
    std::free(block);
}

} // namespace qxtest
