// SPDX-License-Identifier: MIT
#include "inflate/blockDecoders.h"
#include "inflate/blockFormat.h"
#include "inflate/blockStatus.h"
#include "inflate/codeTable.h"
#include "inflate/decodeCodes.h"
#include "inflate/lengthTables.h"

namespace qxungz {

int32_t decodeFixedBlock(DecoderState &state) {
    uint32_t lengths[FIXED_LITERAL_CODES];
    for (uint32_t symbol = 0; symbol < FIXED_LITERAL_CODES; ++symbol) {
        lengths[symbol] = fixedLiteralLength(symbol);
    }
    CodeTable *literalTable = nullptr;
    uint32_t literalWidth = FIXED_LITERAL_WIDTH;
    CodeOrder literalOrder;
    CodeOrder distanceOrder;
    int32_t built = buildOrderedCodeTable(lengths, FIXED_LITERAL_CODES, PLAIN_LITERAL_SYMBOLS, LENGTH_BASE.data(),
                                          LENGTH_EXTRA.data(), &literalTable, literalWidth, &literalOrder);
    if (built != BUILD_COMPLETE) {
        return built;
    }
    uint32_t distanceLengths[FIXED_DISTANCE_CODES];
    for (uint32_t &length : distanceLengths) {
        length = FIXED_DISTANCE_LENGTH;
    }
    CodeTable *distanceTable = nullptr;
    uint32_t distanceWidth = FIXED_DISTANCE_WIDTH;
    // Codes 30 and 31 carry no distance, so this code is always reported incomplete.
    built = buildOrderedCodeTable(distanceLengths, FIXED_DISTANCE_CODES, 0, DISTANCE_BASE.data(), DISTANCE_EXTRA.data(),
                                  &distanceTable, distanceWidth, &distanceOrder);
    if (built > BUILD_INCOMPLETE) {
        releaseCodeTable(literalTable);
        return built;
    }
    const CodeLengths codeLengths{lengths,       FIXED_LITERAL_CODES, distanceLengths, FIXED_DISTANCE_CODES,
                                  &literalOrder, &distanceOrder};
    return decodeAndRelease(state, literalTable, distanceTable, literalWidth, distanceWidth, codeLengths);
}

} // namespace qxungz
