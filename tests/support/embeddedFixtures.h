// SPDX-License-Identifier: MIT
// Members made by other encoders, with their decoded bytes, built into the test programs so
// that they also run where no file of the source tree is reachable (under wine).
#pragma once

#include <cstddef>

namespace qxtest {

struct EmbeddedFixture {
    const char *name;
    const unsigned char *member;
    size_t memberSize;
    const unsigned char *original;
    size_t originalSize;
};

// Each test program that includes this has its own copy; const arrays have internal linkage.
#include "data/fixtures.inc"

} // namespace qxtest
