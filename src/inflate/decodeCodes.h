// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

#include "entry/decoderState.h"
#include "inflate/blockTables.h"

namespace qxungz {

// Decodes a Huffman block body up to and including its end-of-block code, with the tables
// made for it (its fast tables in state.fastTables).
int32_t decodeCodes(DecoderState &state, const BlockTables &tables);

// The end of a Huffman block: decodeCodes, then the tables released whatever it returned;
// every failure of the codes is reported as STATUS_BAD_DATA.
int32_t decodeAndRelease(DecoderState &state, BlockTables &tables);

} // namespace qxungz
