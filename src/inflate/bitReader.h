// SPDX-License-Identifier: MIT
// DEFLATE's bit order over nextByte: the next bit of the stream is bit 0 of the buffer.
// Decoders keep a BitReader copy in locals and hand it back to DecoderState at hand-overs.
#pragma once

#include <array>
#include <cstdint>

#include "entry/nextByte.h"

namespace qxungz {

constexpr std::array<uint16_t, 17> BIT_MASK = {0x0000, 0x0001, 0x0003, 0x0007, 0x000F, 0x001F, 0x003F, 0x007F, 0x00FF,
                                               0x01FF, 0x03FF, 0x07FF, 0x0FFF, 0x1FFF, 0x3FFF, 0x7FFF, 0xFFFF};

struct BitReader {
    uint32_t bitBuffer;
    uint32_t bitCount;
};

inline BitReader loadBits(const DecoderState &state) { return BitReader{state.bitBuffer, state.bitCount}; }

inline void storeBits(DecoderState &state, const BitReader &bits) {
    state.bitBuffer = bits.bitBuffer;
    state.bitCount = bits.bitCount;
}

// Takes whole bytes, one at a time and only while fewer than n (at most 16) bits are held.
inline void needBits(DecoderState &state, BitReader &bits, uint32_t n) {
    while (bits.bitCount < n) {
        bits.bitBuffer |= nextByte(state) << bits.bitCount;
        bits.bitCount += 8;
    }
}

inline uint32_t peekBits(const BitReader &bits, uint32_t n) { return bits.bitBuffer & BIT_MASK[n]; }

inline void dropBits(BitReader &bits, uint32_t n) {
    bits.bitBuffer >>= n;
    bits.bitCount -= n;
}

inline void alignToByte(BitReader &bits) { dropBits(bits, bits.bitCount & 7); }

// The end of a stretch read with a wider buffer from the fill, taken bytes past inputPos: the
// whole bytes it took and did not use go back to the input, and the rest is stored as the
// reader's bits. What stays held is then never more than the byte-at-a-time reader would hold,
// so the input is taken exactly as it takes it.
inline void handBackUnused(uint32_t &inputPos, BitReader &bits, uint64_t buffer, uint32_t count, uint32_t taken) {
    uint32_t giveBack = count >> 3;
    if (giveBack > taken) {
        giveBack = taken;
    }
    count -= giveBack * 8;
    inputPos += taken - giveBack;
    bits.bitCount = count;
    bits.bitBuffer = count >= 32 ? static_cast<uint32_t>(buffer) : static_cast<uint32_t>(buffer) & ((1u << count) - 1);
}

// Gives the whole bytes still held back to the input, so the trailer starts after the data.
inline void returnUnusedBytes(DecoderState &state) {
    while (state.bitCount >= 8) {
        state.bitCount -= 8;
        state.inputPos -= 1;
    }
}

} // namespace qxungz
