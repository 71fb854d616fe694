// SPDX-License-Identifier: MIT
// Checks of the code's own invariants: they stop the process in debug, sanitizer and fuzz builds
// (built without NDEBUG) and compile to nothing in release builds.
#pragma once

#include <cstdlib>

namespace qxungz {

#ifdef NDEBUG
constexpr bool CHECK_INVARIANTS = false;
#else
constexpr bool CHECK_INVARIANTS = true;
#endif

inline void checkInvariant(bool holds) {
    if constexpr (CHECK_INVARIANTS) {
        if (!holds) {
            std::abort();
        }
    }
}

} // namespace qxungz
