// SPDX-License-Identifier: MIT
// The single-level tables of the code decoder's fast loop. One set per call, in its DecoderState,
// rebuilt for every Huffman block: on the heap with the call's other state, not on the host's stack.
#pragma once

#include <cstdint>

#include "inflate/codeTable.h"

namespace qxungz {

// The fast loop looks codes up in single-level tables built from the code lengths, so that most
// tokens resolve with one load. Codes longer than a table, and indices without a code, are
// marked and resolved in the exact tables, which stay the reference.
constexpr uint32_t FAST_LITERAL_BITS = 11;
constexpr uint32_t FAST_DISTANCE_BITS = 8;

// The code lengths the exact tables were built from; a distance count of 0 when there is no
// distance table. The canonical orders, where the builds handed them out, save sorting again.
struct CodeLengths {
    const uint32_t *literal;
    uint32_t literalCount;
    const uint32_t *distance;
    uint32_t distanceCount;
    const CodeOrder *literalOrder = nullptr;
    const CodeOrder *distanceOrder = nullptr;
};

struct FastTables {
    const CodeTable *literalTable;
    const CodeTable *distanceTable;
    uint32_t literalWidth;
    uint32_t distanceWidth;
    bool usable; // false without a literal table
    uint32_t literalWords[1u << FAST_LITERAL_BITS];
    uint32_t distanceWords[1u << FAST_DISTANCE_BITS];
};

void prepareFastTables(FastTables &tables, const CodeTable *literalTable, const CodeTable *distanceTable,
                       uint32_t literalWidth, uint32_t distanceWidth, const CodeLengths &lengths);

} // namespace qxungz
