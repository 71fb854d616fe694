// SPDX-License-Identifier: MIT
// The fast loop of the code decoder: used while the current fill and the window have room for a
// whole token, it behaves exactly like the step-by-step decoder.
#pragma once

#include <cstdint>

#include "entry/decoderState.h"
#include "inflate/bitReader.h"
#include "inflate/codeTable.h"
#include "inflate/fastTables.h"

namespace qxungz {

// One word per index of the fast tables:
//   bits 0-5    bits the token takes: its code and the extra bits after it
//   bits 8-11   the code's own length, where the extra bits start above it, in the words of a
//               distance and of a length with extra bits to add; in a literal's word the literal
//               table's width and in a plain length's the distance table's, the width of the
//               lookup that follows, so that bits 0-15 of the word are the start and width of
//               that lookup's index above the word's own bits
//   bit 13      a length with extra bits still to add; other lengths hold their final value,
//               their extra bits counted with the code's
//   bit 14      end of block
//   bit 15      resolved in the exact table
//   bits 16-30  the literal byte, or the base of a length or distance
//   bit 31      a literal
constexpr uint32_t FAST_TAKEN_MASK = 0x3F;
constexpr uint32_t FAST_CODE_LENGTH_SHIFT = 8;
// Five bits for the four of the length: bit 12 is clear, and a shift count masked to five bits
// needs no instruction of its own.
constexpr uint32_t FAST_CODE_LENGTH_MASK = 0x1F;
constexpr uint32_t FAST_VALUE_SHIFT = 16;
// Clear in every word: bits 6 and 7, so that a word's low byte is its bits taken, and bit 12.
constexpr uint32_t FAST_CLEAR_BITS = 0xC0 | 1u << 12;
constexpr uint32_t FAST_LENGTH_EXTRA = 1u << 13;
constexpr uint32_t FAST_END_OF_BLOCK = 1u << 14;
constexpr uint32_t FAST_EXACT = 1u << 15;
constexpr uint32_t FAST_EXCEPTIONAL = FAST_LENGTH_EXTRA | FAST_END_OF_BLOCK | FAST_EXACT;
constexpr uint32_t FAST_LITERAL = 1u << 31;

// Which loop decodes: automatic runs the best variant the processor has; the test build lets
// tests turn the fast loop off, or force each variant in turn, between calls.
constexpr int32_t FAST_LOOP_AUTOMATIC = -1;
constexpr int32_t FAST_LOOP_OFF = 0; // the step-by-step decoder alone
constexpr int32_t FAST_LOOP_BASELINE = 1;
constexpr int32_t FAST_LOOP_BMI2 = 2;
// Automatic as the library ships; in the test build, what the tests asked for.
int32_t fastLoopChoice();
// Whether this processor and build can run the choice.
bool fastLoopAvailable(int32_t choice);

// What the fast loop ended with.
constexpr int32_t FAST_AT_EDGE = 0;     // near the end of the fill, or at the flush point: the exact step goes on
constexpr int32_t FAST_BLOCK_ENDED = 1; // after the end-of-block code
constexpr int32_t FAST_BAD_DATA = 2;    // a code without a symbol, or a length without a distance code

// Decodes tokens while there is room. On return the bit state holds no whole byte that this loop
// took from the fill and did not use (they are given back), so the input is taken exactly as the
// step-by-step decoder takes it. Bad data are found at the token where the step-by-step decoder
// finds them, within the fill, so either way the block ends with the same reads and writes. It
// stops right after the token that reaches WINDOW_SIZE, so the caller flushes where the
// step-by-step decoder does.
int32_t fastDecodeCodes(DecoderState &state, BitReader &bits, uint32_t &fill, const FastTables &tables);

} // namespace qxungz
