#pragma once

#include <cstdint>

#include "entry/decoderState.h"
#include "inflate/codeTable.h"

namespace qxungz {

// Decodes a Huffman block body up to and including its end-of-block code. A null
// distanceTable is an empty distance code: a length symbol is then bad data.
int32_t decodeCodes(DecoderState &state, const CodeTable *literalTable, const CodeTable *distanceTable,
                    uint32_t literalWidth, uint32_t distanceWidth);

} // namespace qxungz
