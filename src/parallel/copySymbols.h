// SPDX-License-Identifier: MIT
// Copies of 16-bit symbols within a piece's output, for both of its symbol loops.
#pragma once

#include <cstdint>
#include <cstring>

namespace qxungz {

// Symbols of a copy at least 8 behind, 8 at a time: most copies are short, so two blocks are
// stored before any test. Stores up to 15 past the end.
[[gnu::always_inline]] inline void copyFarSymbols(uint16_t *destination, const uint16_t *source, uint32_t length) {
    uint16_t *const end = destination + length;
    std::memcpy(destination, source, 16);
    std::memcpy(destination + 8, source + 8, 16);
    destination += 16;
    source += 16;
    while (destination < end) {
        std::memcpy(destination, source, 16);
        destination += 8;
        source += 8;
    }
}

// A copy of symbols less than 8 behind repeats with its distance: a run of one symbol is a
// fill, and once a whole multiple of the distance of at least 8 exists the rest is copied from
// that far back.
[[gnu::noinline]] inline void copyNearSymbols(uint16_t *destination, const uint16_t *source, uint32_t length,
                                              uint32_t distance) {
    if (distance == 1) {
        const uint16_t symbol = *source;
        for (uint32_t i = 0; i < length; ++i) {
            destination[i] = symbol;
        }
        return;
    }
    uint32_t period = distance;
    while (period < 8) {
        period += distance;
    }
    const uint32_t head = period - distance < length ? period - distance : length;
    for (uint32_t i = 0; i < head; ++i) {
        destination[i] = source[i];
    }
    if (length > head) {
        copyFarSymbols(destination + head, source, length - head);
    }
}

} // namespace qxungz
