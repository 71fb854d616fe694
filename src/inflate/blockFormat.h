// SPDX-License-Identifier: MIT
// The fixed numbers of the compressed block format (RFC 1951, 3.2.5 to 3.2.7), and the widths of
// the first-level tables every decoder of blocks builds from them.
#pragma once

#include <array>
#include <cstdint>

namespace qxungz {

constexpr uint32_t MAX_LITERAL_CODES = 286;
constexpr uint32_t MAX_DISTANCE_CODES = 30;
constexpr uint32_t CODE_LENGTH_CODES = 19;
// The order in which a dynamic header gives the code-length code's lengths.
constexpr std::array<uint8_t, CODE_LENGTH_CODES> CODE_LENGTH_ORDER = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                                      11, 4,  12, 3, 13, 2, 14, 1, 15};

// The fixed code counts symbols 286, 287 and distances 30, 31 too, though none may occur.
constexpr uint32_t FIXED_LITERAL_CODES = 288;
constexpr uint32_t FIXED_DISTANCE_CODES = 30;
constexpr uint32_t FIXED_DISTANCE_LENGTH = 5;

constexpr uint32_t fixedLiteralLength(uint32_t symbol) {
    return symbol < 144 ? 8 : symbol < 256 ? 9 : symbol < 280 ? 7 : 8;
}

constexpr uint32_t CODE_LENGTH_WIDTH = 7;
constexpr uint32_t FIXED_LITERAL_WIDTH = 7;
constexpr uint32_t FIXED_DISTANCE_WIDTH = 5;
constexpr uint32_t DYNAMIC_LITERAL_WIDTH = 9;
constexpr uint32_t DYNAMIC_DISTANCE_WIDTH = 6;

} // namespace qxungz
