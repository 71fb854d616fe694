// SPDX-License-Identifier: MIT
// The library as it ships: heap, write and decoding loop without any switch a test could turn,
// so that the image holds no writable code pointer.
#include <cstdlib>

#include "inflate/fastDecode.h"
#include "platform/platform.h"

namespace qxungz {

void *heapAllocateZeroed(size_t size) { return std::calloc(1, size); }
void *heapAllocate(size_t size) { return std::malloc(size); }
void heapRelease(void *block) { std::free(block); }

int32_t writeFile(int32_t fd, const void *data, uint32_t length) { return writeFileDirect(fd, data, length); }

int32_t fastLoopChoice() { return FAST_LOOP_AUTOMATIC; }

} // namespace qxungz
