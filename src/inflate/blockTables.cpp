// SPDX-License-Identifier: MIT
#include "inflate/blockTables.h"

#include "inflate/blockFormat.h"
#include "inflate/blockStatus.h"
#include "inflate/lengthTables.h"

namespace qxungz {

namespace {

// The code lengths of a block and what its distance code may be: the fixed code counts
// distances 30 and 31, which carry none, so it is always incomplete.
struct BlockCodes {
    const uint32_t *literal;
    uint32_t literalCount;
    const uint32_t *distance;
    uint32_t distanceCount;
    uint32_t literalWidth;
    uint32_t distanceWidth;
    int32_t worstDistanceBuild; // BUILD_COMPLETE, or BUILD_INCOMPLETE where that is accepted
};

int32_t buildTables(BlockTables &tables, FastTables &fast, const BlockCodes &codes) {
    // A build hands out a table only when it is complete or incomplete; otherwise it leaves the
    // pointer as it is, null, so the one failure tail below frees exactly what was made.
    tables = BlockTables{nullptr, nullptr, codes.literalWidth, codes.distanceWidth};
    // The fast tables are made from the same lengths, in the order these builds sort them into.
    CodeOrder literalOrder;
    CodeOrder distanceOrder;
    int32_t built = buildOrderedCodeTable(codes.literal, codes.literalCount, PLAIN_LITERAL_SYMBOLS, LENGTH_BASE.data(),
                                          LENGTH_EXTRA.data(), &tables.literal, tables.literalWidth, &literalOrder);
    if (built == BUILD_COMPLETE && tables.literal == nullptr) {
        built = STATUS_BAD_DATA; // no end-of-block code can be decoded
    }
    if (built == BUILD_COMPLETE) {
        built = buildOrderedCodeTable(codes.distance, codes.distanceCount, 0, DISTANCE_BASE.data(),
                                      DISTANCE_EXTRA.data(), &tables.distance, tables.distanceWidth, &distanceOrder);
        if (built <= codes.worstDistanceBuild) {
            built = BUILD_COMPLETE;
        }
    }
    if (built != BUILD_COMPLETE) {
        releaseBlockTables(tables);
        return built;
    }
    prepareFastTables(fast, tables.literal, tables.distance, tables.literalWidth, tables.distanceWidth,
                      CodeLengths{codes.literal, codes.literalCount, codes.distance, codes.distanceCount, &literalOrder,
                                  &distanceOrder});
    return STATUS_OK;
}

} // namespace

int32_t buildFixedTables(BlockTables &tables, FastTables &fast) {
    uint32_t lengths[FIXED_LITERAL_CODES];
    for (uint32_t symbol = 0; symbol < FIXED_LITERAL_CODES; ++symbol) {
        lengths[symbol] = fixedLiteralLength(symbol);
    }
    uint32_t distanceLengths[FIXED_DISTANCE_CODES];
    for (uint32_t &length : distanceLengths) {
        length = FIXED_DISTANCE_LENGTH;
    }
    return buildTables(tables, fast,
                       BlockCodes{lengths, FIXED_LITERAL_CODES, distanceLengths, FIXED_DISTANCE_CODES,
                                  FIXED_LITERAL_WIDTH, FIXED_DISTANCE_WIDTH, BUILD_INCOMPLETE});
}

int32_t buildDynamicTables(BlockTables &tables, FastTables &fast, const uint32_t *lengths, uint32_t literalCount,
                           uint32_t distanceCount) {
    return buildTables(tables, fast,
                       BlockCodes{lengths, literalCount, lengths + literalCount, distanceCount, DYNAMIC_LITERAL_WIDTH,
                                  DYNAMIC_DISTANCE_WIDTH, BUILD_COMPLETE});
}

void releaseBlockTables(BlockTables &tables) {
    releaseCodeTable(tables.literal);
    releaseCodeTable(tables.distance);
    tables.literal = nullptr;
    tables.distance = nullptr;
}

} // namespace qxungz
