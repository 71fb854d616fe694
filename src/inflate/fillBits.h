// SPDX-License-Identifier: MIT
// A word-wide bit reader over the current fill, for a stretch of input known to lie inside it:
// the dynamic header, whose length is bounded. It loads whole words from the fill and, when it
// closes, hands back the bytes it loaded and did not use, so the input is taken exactly as the
// byte-at-a-time reader takes it and no fill comes sooner or later.
#pragma once

#include <cstdint>
#include <cstring>

#include "entry/decoderState.h"
#include "inflate/bitReader.h"
#include "inflate/blockFormat.h"

namespace qxungz {

// The longest dynamic header, from the block type to the first code: the three counts, 19
// code-length lengths, and a code-length symbol of at most 7 bits with at most 7 extra bits for
// every length of both codes.
constexpr uint32_t MAX_DYNAMIC_HEADER_BITS =
    5 + 5 + 4 + CODE_LENGTH_CODES * 3 + (MAX_LITERAL_CODES + MAX_DISTANCE_CODES) * (7 + 7);
// The fill must hold the whole header and the word that a load at its end reads.
constexpr uint32_t FILL_BITS_MARGIN = (MAX_DYNAMIC_HEADER_BITS + 7) / 8 + sizeof(uint64_t);
static_assert(FILL_BITS_MARGIN <= INPUT_CAPACITY);

struct FillBits {
    uint64_t buffer; // the bits above count are zero or the true bits of the bytes at in
    uint32_t count;
    const uint8_t *in;
    const uint8_t *start;

    void need(uint32_t n) {
        if (count < n) {
            uint64_t word;
            std::memcpy(&word, in, sizeof word);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
            word = __builtin_bswap64(word);
#endif
            buffer |= word << count;
            in += (63 - count) >> 3;
            count |= 56;
        }
    }
    uint32_t peek(uint32_t n) const { return static_cast<uint32_t>(buffer) & BIT_MASK[n]; }
    void drop(uint32_t n) {
        buffer >>= n;
        count -= n;
    }
    uint32_t take(uint32_t n) {
        need(n);
        const uint32_t value = peek(n);
        drop(n);
        return value;
    }
};

// Whether the fill holds a whole dynamic header from here.
inline bool fillHoldsHeader(const DecoderState &state) {
    return state.inputPos <= state.inputLength && state.inputLength - state.inputPos >= FILL_BITS_MARGIN;
}

inline FillBits openFillBits(const DecoderState &state, const BitReader &bits) {
    const uint8_t *const at = state.input + state.inputPos;
    return FillBits{bits.bitBuffer, bits.bitCount, at, at};
}

inline void closeFillBits(DecoderState &state, BitReader &bits, const FillBits &fill) {
    handBackUnused(state.inputPos, bits, fill.buffer, fill.count, static_cast<uint32_t>(fill.in - fill.start));
}

} // namespace qxungz
