// SPDX-License-Identifier: MIT
// The fast loop of a piece decoded before its history is known: 16-bit symbols straight into
// the piece's memory, far from the input's end, with the token loop of the inflate engine's
// fast loop (the next word looked up while the token before it is placed, one refill a token,
// groups of literals). What it leaves, the careful loop of decodePiece takes.
#pragma once

#include <cstdint>

#include "inflate/fastTables.h"
#include "parallel/bitStream.h"

namespace qxungz {

constexpr int32_t SYMBOLS_AT_EDGE = 0;     // the output reached the stop, or the input came near its end
constexpr int32_t SYMBOLS_BLOCK_ENDED = 1; // the end-of-block code was taken
constexpr int32_t SYMBOLS_BAD = 2;         // a code without a symbol, or a length without distance codes

// Whole bytes of the input that must be left to load for a token to begin: its one refill.
constexpr uint64_t SYMBOLS_INPUT_MARGIN = 8;

// Decodes tokens into out from index position on while position is below stop and more than
// SYMBOLS_INPUT_MARGIN bytes of the input are left to load; the token that reaches stop ends it.
// It stores at most 258 + 15 symbols past stop, and copies reach at most 32768 symbols before
// position. bits is left as the careful loop would leave it after the same tokens.
int32_t decodeSymbolsFast(BitStream &bits, const FastTables &tables, uint16_t *out, uint64_t &position, uint64_t stop);

} // namespace qxungz
