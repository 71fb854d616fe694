// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

#include "entry/decoderState.h"
#include "inflate/codeTable.h"
#include "inflate/fastDecode.h"

namespace qxungz {

// Decodes a Huffman block body up to and including its end-of-block code. A null
// distanceTable is an empty distance code: a length symbol is then bad data. lengths are the
// code lengths both tables were built from; the fast loop's tables are built from them.
int32_t decodeCodes(DecoderState &state, const CodeTable *literalTable, const CodeTable *distanceTable,
                    uint32_t literalWidth, uint32_t distanceWidth, const CodeLengths &lengths);

// The end of a Huffman block: decodeCodes, then both tables released whatever it returned;
// every failure of the codes is reported as STATUS_BAD_DATA.
int32_t decodeAndRelease(DecoderState &state, CodeTable *literalTable, CodeTable *distanceTable, uint32_t literalWidth,
                         uint32_t distanceWidth, const CodeLengths &lengths);

} // namespace qxungz
