// SPDX-License-Identifier: MIT
// The switches of the library's test build (platform/testSeams.cpp, linked only by the test
// programs in place of platform/directCalls.cpp). Tests set them while no call runs; the library
// only reads them.
//   platformSeam        heap and write functions, which tests replace to make one fail
//   fastLoopOverride    which loop decodes codes (automatic, off, baseline, BMI2)
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace qxungz {

struct PlatformSeam {
    void *(*allocateZeroed)(size_t size);
    void *(*allocate)(size_t size);
    void (*release)(void *block);
    int32_t (*writeFile)(int32_t fd, const void *data, uint32_t length);
};

extern PlatformSeam platformSeam;
// The run time's own functions, as directCalls.cpp calls them.
extern const PlatformSeam PLATFORM_DEFAULTS;

extern int32_t fastLoopOverride;

} // namespace qxungz
