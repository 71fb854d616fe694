// SPDX-License-Identifier: MIT
// The tables of one Huffman block, made in one place for fixed and dynamic blocks, for the
// block decoders and the parallel engine alike: the exact tables, each its own heap block made
// for the block, and the fast tables made from the same code lengths.
#pragma once

#include <cstdint>

#include "inflate/codeTable.h"
#include "inflate/fastTables.h"

namespace qxungz {

// The exact tables are owned: releaseBlockTables frees them.
struct BlockTables {
    CodeTable *literal;
    CodeTable *distance; // null: the block has no distance code, and a length in it is bad data
    uint32_t literalWidth;
    uint32_t distanceWidth;
};

// The tables of a fixed block, and of a dynamic block from its code lengths (literal/length
// lengths, then distance lengths). Return a block status: a failing build's status as it comes,
// STATUS_BAD_DATA where no end-of-block code can be decoded. On a failure nothing is held.
int32_t buildFixedTables(BlockTables &tables, FastTables &fast);
int32_t buildDynamicTables(BlockTables &tables, FastTables &fast, const uint32_t *lengths, uint32_t literalCount,
                           uint32_t distanceCount);

// Frees the exact tables; the fast tables need nothing freed.
void releaseBlockTables(BlockTables &tables);

} // namespace qxungz
