// SPDX-License-Identifier: MIT
#include <array>

#include "inflate/fastDecode.h"
#include "inflate/lengthTables.h"
#include "platform/invariant.h"

namespace qxungz {

namespace {

constexpr std::array<uint8_t, 256> makeByteReversal() {
    std::array<uint8_t, 256> reversed{};
    for (uint32_t byte = 0; byte < 256; ++byte) {
        uint32_t value = 0;
        for (uint32_t bit = 0; bit < 8; ++bit) {
            value |= ((byte >> bit) & 1) << (7 - bit);
        }
        reversed[byte] = static_cast<uint8_t>(value);
    }
    return reversed;
}

constexpr std::array<uint8_t, 256> BYTE_REVERSAL = makeByteReversal();

// The first bit of a code is its most significant, and the first bit of the stream is bit 0
// of the buffer, so a table index is the code reversed.
inline uint32_t reverseCode(uint32_t code, uint32_t length) {
    const uint32_t reversed = uint32_t{BYTE_REVERSAL[code & 0xFF]} << 8 | BYTE_REVERSAL[(code >> 8) & 0xFF];
    return reversed >> (16 - length);
}

inline uint32_t tokenWord(uint32_t length, uint32_t extra, uint32_t base) {
    return (length + extra) | length << FAST_CODE_LENGTH_SHIFT | base << FAST_VALUE_SHIFT;
}

// Stores word at every index whose low `bits` bits are low, up to size.
inline void spread(uint32_t *words, uint32_t size, uint32_t low, uint32_t bits, uint32_t word) {
    for (uint32_t index = low; index < size; index += 1u << bits) {
        words[index] = word;
    }
}

// A length whose extra bits fit in the table with its code is stored once per value of them,
// as its final length: the loop then takes code and extra bits in one step.
void placeLiteral(uint32_t *words, uint32_t tableBits, uint32_t symbol, uint32_t length, uint32_t index) {
    const uint32_t size = 1u << tableBits;
    if (symbol < 256) {
        spread(words, size, index, length, FAST_LITERAL | tokenWord(length, 0, symbol));
        return;
    }
    if (symbol == 256) {
        spread(words, size, index, length, FAST_END_OF_BLOCK | tokenWord(length, 0, 0));
        return;
    }
    const uint32_t extra = LENGTH_EXTRA[symbol - PLAIN_LITERAL_SYMBOLS];
    if (extra == OP_INVALID) {
        spread(words, size, index, length, FAST_EXACT); // 286 and 287 carry no length: the exact table says so
        return;
    }
    const uint32_t base = LENGTH_BASE[symbol - PLAIN_LITERAL_SYMBOLS];
    if (length + extra > tableBits) {
        spread(words, size, index, length, FAST_LENGTH_EXTRA | tokenWord(length, extra, base));
        return;
    }
    for (uint32_t value = 0; value < (1u << extra); ++value) {
        spread(words, size, index | value << length, length + extra, tokenWord(length + extra, 0, base + value));
    }
}

void placeDistance(uint32_t *words, uint32_t tableBits, uint32_t symbol, uint32_t length, uint32_t index) {
    const uint32_t size = 1u << tableBits;
    if (symbol >= DISTANCE_BASE.size()) {
        spread(words, size, index, length, FAST_EXACT); // 30 and 31 carry no distance
        return;
    }
    spread(words, size, index, length, tokenWord(length, DISTANCE_EXTRA[symbol], DISTANCE_BASE[symbol]));
}

// Canonical codes as the exact table builder assigns them; every index whose code is longer
// than the table, or that no code reaches, is left to the exact table.
void fillTable(uint32_t *words, uint32_t tableBits, const uint32_t *lengths, uint32_t symbolCount,
               void (*place)(uint32_t *words, uint32_t tableBits, uint32_t symbol, uint32_t length, uint32_t index)) {
    const uint32_t size = 1u << tableBits;
    uint32_t count[MAX_CODE_BITS + 1] = {};
    for (uint32_t symbol = 0; symbol < symbolCount; ++symbol) {
        checkInvariant(lengths[symbol] <= MAX_CODE_BITS);
        ++count[lengths[symbol]];
    }
    uint32_t next[MAX_CODE_BITS + 1];
    uint32_t code = 0;
    uint32_t space = 0; // code space taken, in units of 2^-MAX_CODE_BITS
    count[0] = 0;
    for (uint32_t length = 1; length <= MAX_CODE_BITS; ++length) {
        code = (code + count[length - 1]) << 1;
        next[length] = code;
        space += count[length] << (MAX_CODE_BITS - length);
    }
    // A complete code writes every index: with a short code, or with the prefix of long ones,
    // which the exact table resolves. An incomplete code leaves indices to it as well.
    if (space != (1u << MAX_CODE_BITS)) {
        for (uint32_t i = 0; i < size; ++i) {
            words[i] = FAST_EXACT;
        }
    }
    for (uint32_t symbol = 0; symbol < symbolCount; ++symbol) {
        const uint32_t length = lengths[symbol];
        if (length == 0) {
            continue;
        }
        const uint32_t assigned = next[length]++;
        if (length > tableBits) {
            words[reverseCode(assigned >> (length - tableBits), tableBits)] = FAST_EXACT;
            continue;
        }
        place(words, tableBits, symbol, length, reverseCode(assigned, length));
    }
}

} // namespace

void prepareFastTables(FastTables &tables, const CodeTable *literalTable, const CodeTable *distanceTable,
                       uint32_t literalWidth, uint32_t distanceWidth, const CodeLengths &lengths) {
    tables.literalTable = literalTable;
    tables.distanceTable = distanceTable;
    tables.literalWidth = literalWidth;
    tables.distanceWidth = distanceWidth;
    tables.usable = literalTable != nullptr;
    if (!tables.usable) {
        return;
    }
    fillTable(tables.literalWords, FAST_LITERAL_BITS, lengths.literal, lengths.literalCount, placeLiteral);
    if (distanceTable != nullptr) {
        fillTable(tables.distanceWords, FAST_DISTANCE_BITS, lengths.distance, lengths.distanceCount, placeDistance);
    } else {
        for (uint32_t &word : tables.distanceWords) {
            word = FAST_EXACT;
        }
    }
}

} // namespace qxungz
