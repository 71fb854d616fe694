// SPDX-License-Identifier: MIT
#include <array>
#include <cstring>

#include "inflate/fastTables.h"
#include "inflate/fastWord.h"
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

// The bits that the words of a code take in the table: a length whose extra bits fit in the
// table with its code is stored once per value of them, as its final length, so that the loop
// takes code and extra bits in one step; its words are then as long as code and extra bits.
inline uint32_t literalWordBits(uint32_t tableBits, uint32_t symbol, uint32_t length) {
    if (symbol <= 256) {
        return length;
    }
    const uint32_t extra = LENGTH_EXTRA[symbol - PLAIN_LITERAL_SYMBOLS];
    return extra != OP_INVALID && length + extra <= tableBits ? length + extra : length;
}

// Stores the words of one code at index, the code reversed, among the first 2^wordBits entries.
[[gnu::always_inline]] inline void placeLiteral(uint32_t *words, uint32_t wordBits, uint32_t symbol, uint32_t length,
                                                uint32_t index) {
    if (symbol < 256) {
        words[index] = fastLiteralWord(length, symbol);
        return;
    }
    if (symbol == 256) {
        words[index] = fastEndOfBlockWord(length);
        return;
    }
    const uint32_t extra = LENGTH_EXTRA[symbol - PLAIN_LITERAL_SYMBOLS];
    if (extra == OP_INVALID) {
        words[index] = FAST_EXACT; // 286 and 287 carry no length: the exact table says so
        return;
    }
    const uint32_t base = LENGTH_BASE[symbol - PLAIN_LITERAL_SYMBOLS];
    if (wordBits == length) {
        words[index] = extra == 0 ? fastLengthWord(length, base) : fastLengthExtraWord(length, extra, base);
        return;
    }
    for (uint32_t value = 0; value < (1u << extra); ++value) {
        words[index | value << length] = fastLengthWord(wordBits, base + value);
    }
}

inline uint32_t distanceWordBits(uint32_t tableBits, uint32_t symbol, uint32_t length) {
    (void)tableBits;
    (void)symbol;
    return length;
}

[[gnu::always_inline]] inline void placeDistance(uint32_t *words, uint32_t wordBits, uint32_t symbol, uint32_t length,
                                                 uint32_t index) {
    (void)wordBits;
    if (symbol >= DISTANCE_BASE.size()) {
        words[index] = FAST_EXACT; // 30 and 31 carry no distance
        return;
    }
    words[index] = fastDistanceWord(length, DISTANCE_EXTRA[symbol], DISTANCE_BASE[symbol]);
}

// A code that the table holds, in the order of the bits its words take.
struct Placement {
    uint16_t symbol;
    uint16_t index; // the code reversed
    uint32_t length;
};

// Canonical codes as the exact table builder assigns them. The table is grown by doubling: once
// every word of up to n bits is stored in the first 2^n entries, a copy of them makes the first
// 2^(n + 1), where the words of n + 1 bits then go, each stored once. Every index that no code
// of at most tableBits bits reaches (the prefix of a longer code, or one that no code reaches at
// all) keeps the first entry's FAST_EXACT, so the exact table resolves it.
template <uint32_t (*WordBits)(uint32_t, uint32_t, uint32_t),
          void (*Place)(uint32_t *, uint32_t, uint32_t, uint32_t, uint32_t)>
void fillTable(uint32_t *words, uint32_t tableBits, const uint32_t *lengths, uint32_t symbolCount) {
    uint32_t count[MAX_CODE_BITS + 1] = {};
    uint32_t placed[MAX_CODE_BITS + 2] = {};
    for (uint32_t symbol = 0; symbol < symbolCount; ++symbol) {
        const uint32_t length = lengths[symbol];
        checkInvariant(length <= MAX_CODE_BITS);
        ++count[length];
        if (length != 0 && length <= tableBits) {
            ++placed[WordBits(tableBits, symbol, length) + 1];
        }
    }
    uint32_t next[MAX_CODE_BITS + 1];
    uint32_t code = 0;
    count[0] = 0;
    for (uint32_t length = 1; length <= MAX_CODE_BITS; ++length) {
        code = (code + count[length - 1]) << 1;
        next[length] = code;
        placed[length + 1] += placed[length];
    }
    Placement order[MAX_CODE_VALUES];
    for (uint32_t symbol = 0; symbol < symbolCount; ++symbol) {
        const uint32_t length = lengths[symbol];
        if (length == 0 || length > tableBits) {
            continue;
        }
        order[placed[WordBits(tableBits, symbol, length)]++] = {
            static_cast<uint16_t>(symbol), static_cast<uint16_t>(reverseCode(next[length]++, length)), length};
    }
    // placed[n] is now where the placements of words longer than n bits begin.
    words[0] = FAST_EXACT;
    uint32_t k = 0;
    for (uint32_t bits = 1; bits <= tableBits; ++bits) {
        const uint32_t half = 1u << (bits - 1);
        std::memcpy(words + half, words, half * sizeof *words);
        for (; k < placed[bits]; ++k) {
            Place(words, bits, order[k].symbol, order[k].length, order[k].index);
        }
    }
}

// The same table from the canonical order of the code, which the exact table's build made: its
// codes come by length, so each is placed when its length's stage comes, without a sort of its
// own. A length whose words take its extra bits as well waits, in a list of the stage its words
// belong to, with the exact table's mark at its index meanwhile.
template <uint32_t (*WordBits)(uint32_t, uint32_t, uint32_t),
          void (*Place)(uint32_t *, uint32_t, uint32_t, uint32_t, uint32_t)>
void fillTableInOrder(uint32_t *words, uint32_t tableBits, const CodeOrder &order) {
    constexpr uint16_t NONE = 0xFFFF;
    Placement waiting[MAX_CODE_VALUES];
    uint16_t nextWaiting[MAX_CODE_VALUES];
    uint16_t firstWaiting[MAX_CODE_BITS + 1];
    for (uint16_t &first : firstWaiting) {
        first = NONE;
    }
    uint32_t waitingCount = 0;
    words[0] = FAST_EXACT;
    uint32_t code = 0; // the next canonical code of the current length
    uint32_t k = 0;
    for (uint32_t bits = 1; bits <= tableBits; ++bits) {
        const uint32_t half = 1u << (bits - 1);
        std::memcpy(words + half, words, half * sizeof *words);
        for (uint32_t w = firstWaiting[bits]; w != NONE; w = nextWaiting[w]) {
            Place(words, bits, waiting[w].symbol, waiting[w].length, waiting[w].index);
        }
        code <<= 1;
        for (uint32_t made = 0; made < order.count[bits]; ++made) {
            const uint32_t symbol = order.symbols[k++];
            const uint32_t index = reverseCode(code++, bits);
            const uint32_t wordBits = WordBits(tableBits, symbol, bits);
            if (wordBits == bits) {
                Place(words, bits, symbol, bits, index);
            } else {
                words[index] = FAST_EXACT;
                waiting[waitingCount] = {static_cast<uint16_t>(symbol), static_cast<uint16_t>(index), bits};
                nextWaiting[waitingCount] = firstWaiting[wordBits];
                firstWaiting[wordBits] = static_cast<uint16_t>(waitingCount++);
            }
        }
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
    if (lengths.literalOrder != nullptr) {
        fillTableInOrder<literalWordBits, placeLiteral>(tables.literalWords, FAST_LITERAL_BITS, *lengths.literalOrder);
    } else {
        fillTable<literalWordBits, placeLiteral>(tables.literalWords, FAST_LITERAL_BITS, lengths.literal,
                                                 lengths.literalCount);
    }
    if (distanceTable != nullptr && lengths.distanceOrder != nullptr) {
        fillTableInOrder<distanceWordBits, placeDistance>(tables.distanceWords, FAST_DISTANCE_BITS,
                                                          *lengths.distanceOrder);
    } else if (distanceTable != nullptr) {
        fillTable<distanceWordBits, placeDistance>(tables.distanceWords, FAST_DISTANCE_BITS, lengths.distance,
                                                   lengths.distanceCount);
    } else {
        for (uint32_t &word : tables.distanceWords) {
            word = FAST_EXACT;
        }
    }
}

} // namespace qxungz
