// SPDX-License-Identifier: MIT
#include "platform/platform.h"

#include <cstdlib>

namespace qxungz {

namespace {
// Gathers the default heap and write functions into one table of pointers.
void *allocateZeroedDefault(size_t size) { return std::calloc(1, size); }
void *allocateDefault(size_t size) { return std::malloc(size); }
void releaseDefault(void *block) { std::free(block); }
} // namespace

int32_t writeFileDefault(int32_t fd, const void *data, uint32_t length);

constexpr PlatformSeam PLATFORM_DEFAULTS = {allocateZeroedDefault, allocateDefault, releaseDefault, writeFileDefault};
// Mutable, yet constant-initialised, so code that runs during dynamic initialisation already finds
// the defaults in place.
constinit PlatformSeam platformSeam = PLATFORM_DEFAULTS;

} // namespace qxungz
