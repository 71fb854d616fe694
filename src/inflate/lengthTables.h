// SPDX-License-Identifier: MIT
// Bases and extra-bit counts of the length and distance symbols (RFC 1951, 3.2.5).
#pragma once

#include <array>
#include <cstdint>

#include "inflate/codeTable.h"

namespace qxungz {

// Indexed by length symbol - 257; 286 and 287 carry no length and decode as invalid.
constexpr std::array<uint16_t, 31> LENGTH_BASE = {3,  4,  5,  6,  7,  8,  9,  10,  11,  13,  15,  17,  19,  23, 27, 31,
                                                  35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258, 0,  0};
constexpr std::array<uint16_t, 31> LENGTH_EXTRA = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,          2,         2,
                                                   3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, OP_INVALID, OP_INVALID};

constexpr std::array<uint16_t, 30> DISTANCE_BASE = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                                    33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                                    1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<uint16_t, 30> DISTANCE_EXTRA = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                     6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

constexpr uint32_t PLAIN_LITERAL_SYMBOLS = 257;

} // namespace qxungz
