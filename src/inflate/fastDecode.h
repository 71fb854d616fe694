// SPDX-License-Identifier: MIT
// The fast loop of the code decoder: used while the current fill and the window have room for a
// whole token, it behaves exactly like the step-by-step decoder.
#pragma once

#include <cstdint>

#include "entry/decoderState.h"
#include "inflate/bitReader.h"
#include "inflate/codeTable.h"

namespace qxungz {

// The fast loop looks codes up in wider single-level copies of the tables, so that most codes
// resolve with one load: each word holds the code's length, op << 8 and value << 16. Codes
// longer than the copy (and codes without a symbol) are marked and resolved in the tables.
constexpr uint32_t FAST_LITERAL_BITS = 11;
constexpr uint32_t FAST_DISTANCE_BITS = 8;

struct FastTables {
    const CodeTable *literalTable;
    const CodeTable *distanceTable;
    uint32_t literalWidth;
    uint32_t distanceWidth;
    bool usable; // false when a table is wider than its copy, or fast decoding is off
    uint32_t literalWords[1u << FAST_LITERAL_BITS];
    uint32_t distanceWords[1u << FAST_DISTANCE_BITS];
};

void prepareFastTables(FastTables &tables, const CodeTable *literalTable, const CodeTable *distanceTable,
                       uint32_t literalWidth, uint32_t distanceWidth);

// Off only in tests, which compare both loops.
extern bool fastDecodeEnabled;

// What the fast loop ended with.
constexpr int32_t FAST_AT_EDGE = 0;     // near the end of the fill or the window: the exact step goes on
constexpr int32_t FAST_BLOCK_ENDED = 1; // after the end-of-block code
constexpr int32_t FAST_BAD_DATA = 2;    // a code without a symbol, or a length without a distance code

// Decodes tokens while there is room. On return the bit state holds no whole byte that this loop
// took from the fill and did not use (they are given back), so the input is taken exactly as the
// step-by-step decoder takes it. Bad data are found at the token where the step-by-step decoder
// finds them, within the fill, so either way the block ends with the same reads and writes.
int32_t fastDecodeCodes(DecoderState &state, BitReader &bits, uint32_t &fill, const FastTables &tables);

} // namespace qxungz
