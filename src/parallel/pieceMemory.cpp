// SPDX-License-Identifier: MIT
#include "parallel/pieceMemory.h"

#include <sys/mman.h>

#include "platform/platform.h"

namespace qxungz {

bool takePieceMemory(uint64_t size, PieceMemory &taken) {
    taken = PieceMemory{};
    const uint64_t allocation = pieceAllocationSize(size);
    taken.block = heapAllocate(static_cast<size_t>(allocation));
    if (taken.block == nullptr) {
        return false;
    }
    const uintptr_t at = reinterpret_cast<uintptr_t>(taken.block);
    if (allocation == size) {
        taken.memory = static_cast<uint8_t *>(taken.block);
        return true;
    }
    const uintptr_t aligned = (at + HUGE_PAGE_SIZE - 1) & ~uintptr_t{HUGE_PAGE_SIZE - 1};
    taken.memory = static_cast<uint8_t *>(taken.block) + (aligned - at);
    // Advice: refused (no transparent huge pages here), the block keeps small pages. Only the
    // whole huge pages of the block become huge; its tail stays in small ones, resident only
    // where a piece reaches it.
    madvise(taken.memory, static_cast<size_t>(size / HUGE_PAGE_SIZE * HUGE_PAGE_SIZE), MADV_HUGEPAGE);
    return true;
}

void releasePieceMemory(PieceMemory &taken) {
    heapRelease(taken.block);
    taken = PieceMemory{};
}

} // namespace qxungz
