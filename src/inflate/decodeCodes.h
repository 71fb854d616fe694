// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

#include "entry/decoderState.h"
#include "inflate/blockTables.h"

namespace qxungz {

// Decodes a Huffman block body up to and including its end-of-block code. A null
// distanceTable is an empty distance code: a length symbol is then bad data. The fast loop's
// tables, in state.fastTables, were made with the exact ones (blockTables).
int32_t decodeCodes(DecoderState &state, const CodeTable *literalTable, const CodeTable *distanceTable,
                    uint32_t literalWidth, uint32_t distanceWidth);

// The end of a Huffman block: decodeCodes, then the tables released whatever it returned;
// every failure of the codes is reported as STATUS_BAD_DATA.
int32_t decodeAndRelease(DecoderState &state, BlockTables &tables);

} // namespace qxungz
