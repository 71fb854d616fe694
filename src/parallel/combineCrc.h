// SPDX-License-Identifier: MIT
// The CRC-32 of two pieces of output one after the other, from the CRC of each.
#pragma once

#include <cstdint>

namespace qxungz {

// first and second are finished CRC-32 values (as the trailer holds them); secondLength is the
// length of the second piece in bytes.
uint32_t combineCrc(uint32_t first, uint32_t second, uint64_t secondLength);

} // namespace qxungz
