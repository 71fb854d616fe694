// SPDX-License-Identifier: MIT
#include "inflate/bitReader.h"
#include "inflate/blockDecoders.h"
#include "inflate/blockStatus.h"

namespace qxungz {

// Takes one bit for lastBlock and two for the type, whose decoder gives the result; type 3 has
// none and yields STATUS_INVALID.
int32_t decodeBlock(DecoderState &state, uint32_t &lastBlock) {
    BitReader bits = loadBits(state);
    needBits(state, bits, 1);
    lastBlock = peekBits(bits, 1);
    dropBits(bits, 1);
    needBits(state, bits, 2);
    const uint32_t type = peekBits(bits, 2);
    dropBits(bits, 2);
    // Each decoder loads its bits from state, so those left here go back first.
    storeBits(state, bits);
    switch (type) {
    case 0:
        return decodeStoredBlock(state);
    case 1:
        return decodeFixedBlock(state);
    case 2:
        return decodeDynamicBlock(state);
    default:
        return STATUS_INVALID;
    }
}

} // namespace qxungz
