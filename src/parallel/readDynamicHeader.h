// SPDX-License-Identifier: MIT
// The code description at the start of a dynamic block, read from memory, with the rules of the
// sequential block decoder.
#pragma once

#include <cstdint>

#include "inflate/blockFormat.h"
#include "parallel/bitStream.h"

namespace qxungz {

struct DynamicLengths {
    uint32_t lengths[MAX_LITERAL_CODES + MAX_DISTANCE_CODES];
    uint32_t literalCount;
    uint32_t distanceCount;
};

// From the bit after the block type to the first code of the block. Returns a block status:
// anything but STATUS_OK is data the sequential decoder refuses too (or no memory).
int32_t readDynamicHeader(BitStream &bits, DynamicLengths &lengths);

} // namespace qxungz
