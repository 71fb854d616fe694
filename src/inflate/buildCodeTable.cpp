// SPDX-License-Identifier: MIT
#include <cstring>

#include "inflate/codeTable.h"
#include "platform/platform.h"

namespace qxungz {

namespace {

constexpr CodeEntry invalidEntry() {
    CodeEntry entry;
    entry.op = OP_INVALID;
    entry.bits = 0;
    entry.value = 0;
    return entry;
}

// A sub-table starts with every index invalid, so no lookup can ever meet an unwritten entry;
// the first-level table is written in full by its fill and starts uninitialised.
CodeTable *allocateTable(uint32_t width, bool initialise) {
    const uint32_t size = 1u << width;
    auto *block = static_cast<CodeEntry *>(heapAllocate((size + 1) * sizeof(CodeEntry)));
    if (block == nullptr) {
        return nullptr;
    }
    block[0].next = nullptr;
    if (initialise) {
        for (uint32_t i = 1; i <= size; ++i) {
            block[i] = invalidEntry();
        }
    }
    return block + 1;
}

// The next code of a length in bit-reversed form: going down from bit length - 1, the set bits
// are cleared up to the first clear one, which is set. Found at once rather than by a walk,
// whose end would be mispredicted once a code. After the last code of the length it is 0.
inline uint32_t nextReversedCode(uint32_t code, uint32_t length) {
    const uint32_t clear = ~code & ((1u << length) - 1);
    if (clear == 0) {
        return 0;
    }
    const uint32_t bit = 1u << (31 - static_cast<uint32_t>(__builtin_clz(clear)));
    return (code & (bit - 1)) | bit;
}

// Width of a table that starts at code bit here, opened for the first code of length bits, of
// which remaining (this one included) are still to place. It is the lookup width when the code
// reaches past a whole level, else just wide enough for the code, widened while the codes of the
// next lengths cannot fill its free slots, but never past the longest code.
uint32_t subTableWidth(const uint32_t *count, uint32_t length, uint32_t remaining, uint32_t here, uint32_t width,
                       uint32_t longest) {
    const uint32_t cap = longest - here < width ? longest - here : width;
    uint32_t tableWidth = length - here < width ? length - here : width;
    if ((1u << tableWidth) > remaining && tableWidth < cap) {
        uint32_t free = (1u << tableWidth) - remaining;
        uint32_t deeper = length;
        for (;;) {
            ++tableWidth;
            ++deeper;
            if (tableWidth == cap) {
                break;
            }
            free *= 2;
            if (free <= count[deeper]) {
                break;
            }
            free -= count[deeper];
        }
    }
    return tableWidth;
}

// The entry one level up that leads to a sub-table of 2^tableWidth entries; width is the number
// of code bits that the level of the link itself accounts for.
CodeEntry linkEntry(const CodeTable *subTable, uint32_t tableWidth, uint32_t width) {
    CodeEntry link;
    link.op = static_cast<uint8_t>(OP_LITERAL + tableWidth);
    link.bits = static_cast<uint8_t>(width);
    link.next = subTable;
    return link;
}

// The leaf of one symbol: literals and the end of block carry the symbol, lengths and distances
// their base value with the extra-bit count as op. bits is filled in by the caller.
CodeEntry symbolEntry(uint32_t symbol, uint32_t simpleCount, const uint16_t *baseTable, const uint16_t *extraTable) {
    CodeEntry entry;
    entry.bits = 0;
    if (symbol < simpleCount) {
        entry.op = symbol < 256 ? OP_LITERAL : OP_END_OF_BLOCK;
        entry.value = static_cast<uint16_t>(symbol);
    } else {
        entry.op = static_cast<uint8_t>(extraTable[symbol - simpleCount] & 0xFF);
        entry.value = baseTable[symbol - simpleCount];
    }
    return entry;
}

} // namespace

void releaseCodeTable(CodeTable *table) {
    while (table != nullptr) {
        CodeEntry *header = table - 1;
        auto *next = const_cast<CodeTable *>(header->next);
        heapRelease(header);
        table = next;
    }
}

// The phases:
//   1. Count the codes of each length; refuse lengths above 16, and hand out no table when every
//      length is 0.
//   2. Find the shortest and longest code and bring the lookup width within them.
//   3. Refuse an over-subscribed set; give the free code space to filler codes of the longest
//      length, whose entries stay invalid.
//   4. Sort the symbols by code length, in symbol order within a length: the canonical order.
//   5. Walk the codes in that order, each as its bit-reversed value (the first bit read is bit 0).
//      The codes of at most W bits fill the first-level table by doubling, each stored once. For
//      the longer ones: open the sub-tables the code reaches into (subTableWidth, chained for
//      release and linked from the level above with linkEntry), write its entry (symbolEntry) at
//      every index whose low bits are the code, step to the next code, and return to the level
//      whose prefix it has.
//   6. Report the table incomplete when filler codes were needed (but for the free half of a lone
//      one-bit code), else complete.
int32_t buildCodeTable(const uint32_t *codeLengths, uint32_t symbolCount, uint32_t simpleCount,
                       const uint16_t *baseTable, const uint16_t *extraTable, CodeTable **tableOut,
                       uint32_t &lookupWidth) {
    return buildOrderedCodeTable(codeLengths, symbolCount, simpleCount, baseTable, extraTable, tableOut, lookupWidth,
                                 nullptr);
}

int32_t buildOrderedCodeTable(const uint32_t *codeLengths, uint32_t symbolCount, uint32_t simpleCount,
                              const uint16_t *baseTable, const uint16_t *extraTable, CodeTable **tableOut,
                              uint32_t &lookupWidth, CodeOrder *order) {
    if (symbolCount == 0 || symbolCount > MAX_CODE_VALUES) {
        return BUILD_OVERSUBSCRIBED; // never asked for; refused without touching anything
    }
    // The symbols are counted, and later sorted, in two halves side by side: runs of equal
    // lengths would otherwise make every step wait for the counter the step before it wrote.
    const uint32_t halfCount = symbolCount / 2;
    uint32_t lowCount[MAX_CODE_BITS + 1] = {};
    uint32_t count[MAX_CODE_BITS + 1] = {};
    for (uint32_t v = 0; v < halfCount; ++v) {
        const uint32_t low = codeLengths[v];
        const uint32_t high = codeLengths[halfCount + v];
        if (low > MAX_CODE_BITS || high > MAX_CODE_BITS) {
            return BUILD_OVERSUBSCRIBED;
        }
        ++lowCount[low];
        ++count[high];
    }
    if (symbolCount % 2 != 0) {
        const uint32_t last = codeLengths[symbolCount - 1];
        if (last > MAX_CODE_BITS) {
            return BUILD_OVERSUBSCRIBED;
        }
        ++count[last];
    }
    for (uint32_t length = 0; length <= MAX_CODE_BITS; ++length) {
        count[length] += lowCount[length];
    }
    if (count[0] == symbolCount) {
        *tableOut = nullptr;
        lookupWidth = 0;
        return BUILD_COMPLETE;
    }

    uint32_t shortest = 1;
    while (count[shortest] == 0) {
        ++shortest;
    }
    uint32_t longest = MAX_CODE_BITS;
    while (count[longest] == 0) {
        --longest;
    }
    uint32_t width = lookupWidth;
    if (width < shortest) {
        width = shortest;
    }
    if (width > longest) {
        width = longest;
    }
    lookupWidth = width;

    int32_t spare = 1 << shortest;
    for (uint32_t length = shortest; length < longest; ++length) {
        spare -= static_cast<int32_t>(count[length]);
        if (spare < 0) {
            return BUILD_OVERSUBSCRIBED;
        }
        spare *= 2;
    }
    spare -= static_cast<int32_t>(count[longest]);
    if (spare < 0) {
        return BUILD_OVERSUBSCRIBED;
    }
    if (order != nullptr) {
        for (uint32_t length = 0; length <= MAX_CODE_BITS; ++length) {
            order->count[length] = count[length];
        }
    }
    // Filler codes take the free code space at the longest length and get invalid entries.
    count[longest] += static_cast<uint32_t>(spare);

    uint32_t position[MAX_CODE_BITS + 2];
    position[1] = 0;
    for (uint32_t length = 1; length < longest; ++length) {
        position[length + 1] = position[length] + count[length];
    }
    // The upper half's symbols of each length go after the lower half's.
    uint32_t highPosition[MAX_CODE_BITS + 1];
    for (uint32_t length = 1; length <= longest; ++length) {
        highPosition[length] = position[length] + lowCount[length];
    }
    uint16_t ownSorted[MAX_CODE_VALUES];
    uint16_t *const sorted = order != nullptr ? order->symbols : ownSorted;
    for (uint32_t v = 0; v < halfCount; ++v) {
        const uint32_t low = codeLengths[v];
        const uint32_t high = codeLengths[halfCount + v];
        if (low != 0) {
            sorted[position[low]++] = static_cast<uint16_t>(v);
        }
        if (high != 0) {
            sorted[highPosition[high]++] = static_cast<uint16_t>(halfCount + v);
        }
    }
    if (symbolCount % 2 != 0 && codeLengths[symbolCount - 1] != 0) {
        sorted[highPosition[codeLengths[symbolCount - 1]]++] = static_cast<uint16_t>(symbolCount - 1);
    }
    const uint32_t sortedCount = symbolCount - count[0];

    // The first-level table, 2^W entries, holds every code of at most W bits. It is grown by
    // doubling: once the codes of up to b bits are stored in its first 2^b entries, a copy of
    // them makes the first 2^(b + 1), where the codes of b + 1 bits then go, each stored once at
    // its bit-reversed code. The indices that longer codes share get their links below.
    CodeTable *const first = allocateTable(width, false);
    if (first == nullptr) {
        return BUILD_NO_MEMORY;
    }
    uint32_t code = 0; // bit-reversed: its first bit is bit 0
    uint32_t next = 0;
    // The entry of the next code in canonical order, with the bits it takes at its level: its
    // symbol's, or invalid for a filler code once every symbol has its entry.
    const auto nextEntry = [&](uint32_t bits) {
        CodeEntry entry =
            next < sortedCount ? symbolEntry(sorted[next++], simpleCount, baseTable, extraTable) : invalidEntry();
        entry.bits = static_cast<uint8_t>(bits);
        return entry;
    };
    first[0] = invalidEntry();
    for (uint32_t length = 1; length <= width; ++length) {
        const uint32_t half = 1u << (length - 1);
        std::memcpy(first + half, first, half * sizeof *first);
        for (uint32_t made = 0; made < count[length]; ++made) {
            first[code] = nextEntry(length);
            code = nextReversedCode(code, length);
        }
    }

    CodeTable *lastMade = first;
    CodeTable *levelTable[MAX_CODE_BITS];
    uint32_t levelSize[MAX_CODE_BITS];
    uint32_t prefix[MAX_CODE_BITS];
    CodeTable *table = first;
    uint32_t tableSize = 1u << width;
    int32_t level = 0;
    int32_t start = 0; // first code bit of the current level
    levelTable[0] = first;
    levelSize[0] = tableSize;
    prefix[0] = 0;
    bool outsideGeometry = false;

    for (uint32_t length = width + 1; length <= longest; ++length) {
        for (uint32_t made = 0; made < count[length]; ++made) {
            while (static_cast<int32_t>(length) > start + static_cast<int32_t>(width)) {
                ++level;
                start += static_cast<int32_t>(width);
                const uint32_t here = static_cast<uint32_t>(start);
                const uint32_t tableWidth = subTableWidth(count, length, count[length] - made, here, width, longest);
                CodeTable *newTable = allocateTable(tableWidth, true);
                if (newTable == nullptr) {
                    releaseCodeTable(first);
                    return BUILD_NO_MEMORY;
                }
                (lastMade - 1)->next = newTable;
                lastMade = newTable;
                table = newTable;
                tableSize = 1u << tableWidth;
                levelTable[level] = table;
                levelSize[level] = tableSize;
                prefix[level] = code;
                const uint32_t index = code >> (here - width);
                if (index < levelSize[level - 1]) {
                    levelTable[level - 1][index] = linkEntry(table, tableWidth, width);
                } else {
                    outsideGeometry = true;
                }
            }

            const uint32_t here = static_cast<uint32_t>(start);
            const CodeEntry entry = nextEntry(length - here);
            const uint32_t step = 1u << (length - here);
            uint32_t index = code >> here;
            if (index >= tableSize) {
                outsideGeometry = true;
            }
            for (; index < tableSize; index += step) {
                table[index] = entry;
            }

            code = nextReversedCode(code, length);

            while (level > 0 && (code & ((1u << start) - 1)) != prefix[level]) {
                --level;
                start -= static_cast<int32_t>(width);
                table = levelTable[level];
                tableSize = levelSize[level];
            }
        }
    }

    *tableOut = first;
    // Defensive: no layout above leaves an index outside its table; a build that did is never
    // handed out as complete.
    if (outsideGeometry || (spare != 0 && longest != 1)) {
        return BUILD_INCOMPLETE;
    }
    return BUILD_COMPLETE;
}

} // namespace qxungz
