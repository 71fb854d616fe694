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

// The end of the stored block that fromBit lies in, where the block after it is one a guess can
// start at (not final; stored, or dynamic and passing the tests above) and begins before untilBit:
// inside stored data every find is payload, while the block's own length says where it ends.
// That length is looked for from lookFrom (a byte) up to fromBit; bytes that are not stored blocks
// rarely hold a length with its complement followed, that far on, by a block start that passes.
// NO_BLOCK_START where none is found.
BlockStart startAfterStoredBlock(const uint8_t *data, uint64_t size, uint64_t lookFrom, uint64_t fromBit,
                                 uint64_t untilBit);

// How far before a search start the header of a stored block it lies in may be: the header's
// byte, the length and its complement, and the longest payload.
constexpr uint64_t STORED_BLOCK_REACH = 1 + 4 + 0xFFFF;

// Whether a block beginning at bit is a stored block that is not final, and where its length is:
// two such blocks whose lengths start at the same byte decode alike.
uint64_t storedLengthByte(const uint8_t *data, uint64_t size, uint64_t bit);

} // namespace qxungz
