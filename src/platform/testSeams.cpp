// SPDX-License-Identifier: MIT
#include "platform/testSeams.h"

#include <cstdlib>

#include "inflate/fastDecode.h"

namespace qxungz {

namespace {
// Heap requests and file writes go through the function table platformSeam, which starts as a copy
// of the defaults built here, so replacing one pointer redirects later calls through these
// wrappers while the other pointers keep working.
void *allocateZeroedDefault(size_t size) { return std::calloc(1, size); }
void *allocateDefault(size_t size) { return std::malloc(size); }
void releaseDefault(void *block) { std::free(block); }
} // namespace

constexpr PlatformSeam PLATFORM_DEFAULTS = {allocateZeroedDefault, allocateDefault, releaseDefault, writeFileDirect};
// constinit fixes the value before any dynamic initialiser runs, so the constructor of a static
// object can already allocate.
constinit PlatformSeam platformSeam = PLATFORM_DEFAULTS;
constinit int32_t fastLoopOverride = FAST_LOOP_AUTOMATIC;

void *heapAllocateZeroed(size_t size) { return platformSeam.allocateZeroed(size); }
void *heapAllocate(size_t size) { return platformSeam.allocate(size); }
void heapRelease(void *block) { platformSeam.release(block); }

int32_t writeFile(int32_t fd, const void *data, uint32_t length) { return platformSeam.writeFile(fd, data, length); }

int32_t fastLoopChoice() { return fastLoopOverride; }

} // namespace qxungz
