// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

namespace qxungz {

// Block statuses; a failing table build passes through with the same number.
constexpr int32_t STATUS_OK = 0;
constexpr int32_t STATUS_BAD_DATA = 1; // malformed data, or a write failed inside the block
constexpr int32_t STATUS_INVALID = 2;  // reserved block type, or over-subscribed code lengths
constexpr int32_t STATUS_NO_MEMORY = 3;

} // namespace qxungz
