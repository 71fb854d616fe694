// SPDX-License-Identifier: MIT
// Multi-level Huffman decoding tables built from canonical code lengths.
#pragma once

#include <cstdint>

namespace qxungz {

constexpr uint32_t MAX_CODE_BITS = 16;
constexpr uint32_t MAX_CODE_VALUES = 288;

// Entry kinds; 0..13 are leaves whose op is the symbol's extra-bit count.
constexpr uint8_t OP_END_OF_BLOCK = 15;
constexpr uint8_t OP_LITERAL = 16;
// 17..32 link to a sub-table of 2^(op - 16) entries.
constexpr uint8_t OP_LINK_LAST = 32;
constexpr uint8_t OP_INVALID = 99;

constexpr int32_t BUILD_COMPLETE = 0;
constexpr int32_t BUILD_INCOMPLETE = 1;
constexpr int32_t BUILD_OVERSUBSCRIBED = 2;
constexpr int32_t BUILD_NO_MEMORY = 3;

struct CodeEntry {
    uint8_t op;
    uint8_t bits; // code bits accounted for at this level; in a link, the width of its table
    union {
        uint16_t value;
        const CodeEntry *next;
    };
};

// A table is addressed by its entry 0. The entry before it is a hidden header whose next
// chains the tables of one build in the order they were made, the first level first.
using CodeTable = CodeEntry;

int32_t buildCodeTable(const uint32_t *codeLengths, uint32_t symbolCount, uint32_t simpleCount,
                       const uint16_t *baseTable, const uint16_t *extraTable, CodeTable **tableOut,
                       uint32_t &lookupWidth);

// The canonical order of a code, as a build sorts it: the symbols that have a code, by length
// and within a length by symbol, and how many codes each length has (fillers not counted).
// Other tables made from the same lengths take it instead of sorting again.
struct CodeOrder {
    uint16_t symbols[MAX_CODE_VALUES];
    uint32_t count[MAX_CODE_BITS + 1];
};

// buildCodeTable, which also fills order when it returns BUILD_COMPLETE or BUILD_INCOMPLETE
// with a table.
int32_t buildOrderedCodeTable(const uint32_t *codeLengths, uint32_t symbolCount, uint32_t simpleCount,
                              const uint16_t *baseTable, const uint16_t *extraTable, CodeTable **tableOut,
                              uint32_t &lookupWidth, CodeOrder *order);

// Frees every table of the build that begins with table; null frees nothing.
void releaseCodeTable(CodeTable *table);

} // namespace qxungz
