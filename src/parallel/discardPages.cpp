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
    const auto page = static_cast<uint64_t>(pageSize);
    const uint64_t start = reinterpret_cast<uintptr_t>(memory);
    const uint64_t skip = (page - start % page) % page; // to the first whole page
    if (size <= skip) {
        return;
    }
    const size_t length = (size - skip) / page * page;
    if (length != 0) {
        // Advice: where it is refused, the pages stay until the block is freed.
        madvise(static_cast<uint8_t *>(memory) + skip, length, MADV_DONTNEED);
    }
}

} // namespace qxungz
