// SPDX-License-Identifier: MIT
#include <cstring>

#include "inflate/fastDecode.h"

namespace qxungz {

namespace {

// One refill loads 8 bytes and takes up to 7 of them, all from the current fill.
constexpr uint32_t FAST_INPUT_MARGIN = 8;
// Below this the longest copy cannot fill the window, so no flush falls inside the loop.
constexpr uint32_t FAST_WINDOW_LIMIT = WINDOW_SIZE - 258;

inline uint64_t loadLittle64(const uint8_t *bytes) {
    uint64_t value;
    std::memcpy(&value, bytes, sizeof value);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    value = __builtin_bswap64(value);
#endif
    return value;
}

template <typename Word> inline void copyWord(uint8_t *destination, const uint8_t *source) {
    Word word;
    std::memcpy(&word, source, sizeof word);
    std::memcpy(destination, &word, sizeof word);
}

// Word steps from the lowest address up. Right when the source lies ahead of the destination
// (however close) or at least 8 bytes behind it: no word reads a byte that an earlier word wrote.
inline void copyForward(uint8_t *destination, const uint8_t *source, uint32_t length) {
    uint32_t i = 0;
    for (; i + 8 <= length; i += 8) {
        copyWord<uint64_t>(destination + i, source + i);
    }
    for (; i < length; ++i) {
        destination[i] = source[i];
    }
}

// A copy at least 8 bytes behind: the last word may overlap the one before it, since both
// write the same bytes.
inline void copyFar(uint8_t *destination, const uint8_t *source, uint32_t length) {
    if (length >= 8) {
        uint32_t i = 0;
        for (; i + 8 < length; i += 8) {
            copyWord<uint64_t>(destination + i, source + i);
        }
        copyWord<uint64_t>(destination + length - 8, source + length - 8);
    } else if (length >= 4) {
        copyWord<uint32_t>(destination, source);
        copyWord<uint32_t>(destination + length - 4, source + length - 4);
    } else {
        for (uint32_t i = 0; i < length; ++i) {
            destination[i] = source[i];
        }
    }
}

// A source closer than 8 bytes repeats with its distance, so once a whole multiple of the
// distance of at least 8 bytes exists it is copied from that far back.
[[gnu::noinline]] void copyNear(uint8_t *destination, const uint8_t *source, uint32_t length, uint32_t distance) {
    uint32_t period = distance;
    while (period < 8) {
        period += distance;
    }
    uint32_t head = period - distance;
    if (head > length) {
        head = length;
    }
    for (uint32_t i = 0; i < head; ++i) {
        destination[i] = source[i];
    }
    copyFar(destination + head, source, length - head);
}

// A copy from at or after index 0 that does not reach the window's end.
inline void copyMatch(uint8_t *destination, const uint8_t *source, uint32_t length, uint32_t distance) {
    if (distance >= 8) {
        copyFar(destination, source, length);
    } else if (distance == 1) {
        std::memset(destination, source[0], length);
    } else {
        copyNear(destination, source, length, distance);
    }
}

// A copy whose source starts before index 0, in the previous pass of the ring. Its first piece
// lies ahead of the destination; the rest, if any, starts at index 0 and is an ordinary copy at
// the same distance.
[[gnu::noinline]] void copyWrapped(uint8_t *window, uint32_t fill, uint32_t length, uint32_t distance) {
    const uint32_t source = fill + WINDOW_SIZE - distance;
    const uint32_t first = WINDOW_SIZE - source;
    if (first >= length) {
        copyForward(window + fill, window + source, length);
        return;
    }
    copyForward(window + fill, window + source, first);
    copyMatch(window + fill + first, window, length - first, distance);
}

// Walks the links of a table; null for a code without a symbol.
inline const CodeEntry *resolve(const CodeEntry *entry, uint64_t &buffer, uint32_t &count) {
    while (entry->op > OP_LITERAL) {
        if (entry->op > OP_LINK_LAST) {
            return nullptr;
        }
        buffer >>= entry->bits;
        count -= entry->bits;
        entry = &entry->next[buffer & BIT_MASK[entry->op - OP_LITERAL]];
    }
    buffer >>= entry->bits;
    count -= entry->bits;
    return entry;
}

constexpr uint32_t SLOW_WORD = uint32_t{OP_INVALID} << 8;

inline uint32_t wordOp(uint32_t word) { return (word >> 8) & 0xFF; }

// Resolves every index of a copy of bitsWide bits through the table and its links.
void widen(uint32_t *words, uint32_t bitsWide, const CodeTable *table, uint32_t width) {
    const uint32_t firstLevel = 1u << width;
    for (uint32_t index = 0; index < (1u << bitsWide); ++index) {
        const CodeEntry *entry = &table[index & (firstLevel - 1)];
        if (index >= firstLevel && entry->op <= OP_LITERAL) {
            words[index] = words[index & (firstLevel - 1)]; // the same first-level leaf
            continue;
        }
        uint32_t used = 0;
        uint32_t word = SLOW_WORD;
        for (;;) {
            if (entry->op <= OP_LITERAL) {
                if (used + entry->bits <= bitsWide) {
                    word = (used + entry->bits) | uint32_t{entry->op} << 8 | uint32_t{entry->value} << 16;
                }
                break;
            }
            const uint32_t subWidth = entry->op - OP_LITERAL;
            if (entry->op > OP_LINK_LAST || used + entry->bits + subWidth > bitsWide) {
                break;
            }
            used += entry->bits;
            entry = &entry->next[(index >> used) & BIT_MASK[subWidth]];
        }
        words[index] = word;
    }
}

// One code from its word in the copy, or through the tables when the copy does not hold it;
// false for a code without a symbol.
inline bool resolveWord(uint32_t word, const CodeTable *table, uint32_t width, uint64_t &buffer, uint32_t &count,
                        uint32_t &op, uint32_t &value) {
    op = wordOp(word);
    if (op <= OP_LITERAL) {
        buffer >>= word & 0xFF;
        count -= word & 0xFF;
        value = word >> 16;
        return true;
    }
    const CodeEntry *entry = resolve(&table[buffer & BIT_MASK[width]], buffer, count);
    if (entry == nullptr) {
        return false;
    }
    op = entry->op;
    value = entry->value;
    return true;
}

// Takes the next literal if the word holds one.
inline bool takeLiteral(uint32_t word, uint64_t &buffer, uint32_t &count, uint8_t *window, uint32_t &fill) {
    if (wordOp(word) != OP_LITERAL) {
        return false;
    }
    buffer >>= word & 0xFF;
    count -= word & 0xFF;
    window[fill++] = static_cast<uint8_t>(word >> 16);
    return true;
}

} // namespace

void prepareFastTables(FastTables &tables, const CodeTable *literalTable, const CodeTable *distanceTable,
                       uint32_t literalWidth, uint32_t distanceWidth) {
    tables.literalTable = literalTable;
    tables.distanceTable = distanceTable;
    tables.literalWidth = literalWidth;
    tables.distanceWidth = distanceWidth;
    tables.usable = fastDecodeEnabled && literalWidth <= FAST_LITERAL_BITS && distanceWidth <= FAST_DISTANCE_BITS;
    if (!tables.usable) {
        return;
    }
    widen(tables.literalWords, FAST_LITERAL_BITS, literalTable, literalWidth);
    if (distanceTable != nullptr) {
        widen(tables.distanceWords, FAST_DISTANCE_BITS, distanceTable, distanceWidth);
    }
}

int32_t fastDecodeCodes(DecoderState &state, BitReader &bits, uint32_t &windowFill, const FastTables &tables) {
    const uint32_t inputLength = state.inputLength;
    uint32_t pos = state.inputPos;
    if (!tables.usable || pos >= inputLength || inputLength - pos < FAST_INPUT_MARGIN ||
        windowFill >= FAST_WINDOW_LIMIT) {
        return FAST_AT_EDGE;
    }
    // A local copy: stores into the window could otherwise alias it.
    uint32_t fill = windowFill;
    const uint8_t *const input = state.input;
    uint8_t *const window = state.window;
    const uint32_t start = pos;
    const CodeEntry *const literalTable = tables.literalTable;
    const CodeEntry *const distanceTable = tables.distanceTable;
    const uint32_t *const literalWords = tables.literalWords;
    const uint32_t *const distanceWords = tables.distanceWords;
    const uint32_t literalWidth = tables.literalWidth;
    const uint32_t distanceWidth = tables.distanceWidth;
    uint64_t buffer = bits.bitBuffer;
    uint32_t count = bits.bitCount;
    int32_t outcome = FAST_AT_EDGE;

    constexpr uint64_t LITERAL_MASK = (uint64_t{1} << FAST_LITERAL_BITS) - 1;
    constexpr uint64_t DISTANCE_MASK = (uint64_t{1} << FAST_DISTANCE_BITS) - 1;
    // The bits above count are zero or the true bits of the byte at pos, so OR-ing the reloaded
    // bytes in keeps the buffer exact. 56 bits cover the longest token (48) or four literals of
    // the copy (11 bits each).
    auto refill = [&] {
        buffer |= loadLittle64(input + pos) << count;
        pos += (63 - count) >> 3;
        count |= 56;
    };
    refill();
    // The word of the next token is loaded as soon as its bits are known, ahead of the work of
    // the token before it.
    uint32_t word = literalWords[buffer & LITERAL_MASK];
    for (;;) {
        if (takeLiteral(word, buffer, count, window, fill)) {
            if (takeLiteral(literalWords[buffer & LITERAL_MASK], buffer, count, window, fill) &&
                takeLiteral(literalWords[buffer & LITERAL_MASK], buffer, count, window, fill)) {
                takeLiteral(literalWords[buffer & LITERAL_MASK], buffer, count, window, fill);
            }
        } else {
            uint32_t op;
            uint32_t value;
            if (!resolveWord(word, literalTable, literalWidth, buffer, count, op, value)) {
                outcome = FAST_BAD_DATA; // a code without a symbol
                break;
            }
            if (op == OP_END_OF_BLOCK) {
                outcome = FAST_BLOCK_ENDED;
                break;
            }
            if (op == OP_LITERAL) {
                window[fill++] = static_cast<uint8_t>(value);
            } else {
                if (distanceTable == nullptr) {
                    outcome = FAST_BAD_DATA;
                    break;
                }
                const uint32_t length = value + (static_cast<uint32_t>(buffer) & ((1u << op) - 1));
                buffer >>= op;
                count -= op;
                if (!resolveWord(distanceWords[buffer & DISTANCE_MASK], distanceTable, distanceWidth, buffer, count, op,
                                 value)) {
                    outcome = FAST_BAD_DATA;
                    break;
                }
                const uint32_t distance = value + (static_cast<uint32_t>(buffer) & ((1u << op) - 1));
                buffer >>= op;
                count -= op;
                const uint32_t destination = fill;
                fill += length;
                const bool more = inputLength - pos >= FAST_INPUT_MARGIN && fill < FAST_WINDOW_LIMIT;
                if (more) {
                    refill();
                    word = literalWords[buffer & LITERAL_MASK];
                }
                if (distance <= destination) {
                    copyMatch(window + destination, window + destination - distance, length, distance);
                } else {
                    copyWrapped(window, destination, length, distance);
                }
                if (!more) {
                    break;
                }
                continue;
            }
        }
        if (inputLength - pos < FAST_INPUT_MARGIN || fill >= FAST_WINDOW_LIMIT) {
            break;
        }
        refill();
        word = literalWords[buffer & LITERAL_MASK];
    }

    // Give back the whole bytes this loop took and did not use; what stays held is never more
    // than the step-by-step decoder would hold at this point.
    uint32_t giveBack = count >> 3;
    if (giveBack > pos - start) {
        giveBack = pos - start;
    }
    pos -= giveBack;
    count -= giveBack * 8;
    state.inputPos = pos;
    windowFill = fill;
    bits.bitBuffer = static_cast<uint32_t>(buffer & ((uint64_t{1} << count) - 1));
    bits.bitCount = count;
    return outcome;
}

} // namespace qxungz
