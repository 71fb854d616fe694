// SPDX-License-Identifier: MIT
// Finds where a DEFLATE block may begin, from an arbitrary bit inside a member: a dynamic block
// whose code description is sound, or a stored block whose length has its complement. Fixed
// blocks carry too little header to be told from noise and are not looked for. A find is only a
// guess: the chunk decoded from it counts only if the chain of true block ends reaches it.
#pragma once

#include <cstdint>

namespace qxungz {

constexpr uint64_t NO_BLOCK_START = ~uint64_t{0};

struct BlockStart {
    uint64_t bit;        // the block header, or NO_BLOCK_START
    uint64_t storedByte; // for a stored block, the byte where its length starts; else 0
};

// The first candidate at or after fromBit and before untilBit.
BlockStart findBlockStart(const uint8_t *data, uint64_t size, uint64_t fromBit, uint64_t untilBit);

// Whether a block beginning at bit is a stored block that is not final, and where its length is:
// two such blocks whose lengths start at the same byte decode alike.
uint64_t storedLengthByte(const uint8_t *data, uint64_t size, uint64_t bit);

} // namespace qxungz
