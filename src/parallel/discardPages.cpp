// SPDX-License-Identifier: MIT
#include "parallel/discardPages.h"

#include <sys/mman.h>
#include <unistd.h>

namespace qxungz {

void discardPages(void *memory, uint64_t size) {
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pageSize <= 0) {
        return;
    }
    const auto page = static_cast<uintptr_t>(pageSize);
    const uintptr_t start = reinterpret_cast<uintptr_t>(memory);
    const uintptr_t from = (start + page - 1) & ~(page - 1);
    const uintptr_t to = (start + static_cast<uintptr_t>(size)) & ~(page - 1);
    if (to > from) {
        // Advice: where it is refused, the pages stay until the block is freed.
        madvise(reinterpret_cast<void *>(from), to - from, MADV_DONTNEED);
    }
}

} // namespace qxungz
