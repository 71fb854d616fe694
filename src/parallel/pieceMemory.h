// SPDX-License-Identifier: MIT
// The memory a slot decodes its pieces into: taken once for the engine's run and reused by every
// piece of it, never given back in between. A block large enough begins on a huge page and asks
// for huge pages (transparent huge pages, where the system gives them on request): it is then
// faulted in a few times instead of thousands, its pages are zeroed once each, and the threads
// that write it and the thread that resolves it miss fewer address translations.
#pragma once

#include <cstdint>

namespace qxungz {

// The unit the alignment is made to: a page-table level's span of 4 KiB pages on x86 and ARM.
constexpr uint64_t HUGE_PAGE_SIZE = uint64_t{2} << 20;

struct PieceMemory {
    void *block;     // what the heap gave; null if nothing was had
    uint8_t *memory; // pieceMemorySize(bound) bytes within it
};

// The heap block taken for a piece of this bound: its memory, and room to align a large one.
constexpr uint64_t pieceAllocationSize(uint64_t size) { return size >= HUGE_PAGE_SIZE ? size + HUGE_PAGE_SIZE : size; }

// size bytes, on huge pages where it is large enough; false where the heap has none.
bool takePieceMemory(uint64_t size, PieceMemory &taken);
void releasePieceMemory(PieceMemory &taken);

} // namespace qxungz
