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

// A copy from at or after index 0 that does not reach the window's end. With the source at least 8 bytes
// behind, every word read is already final, so word steps give the byte-by-byte result.
inline void copyMatch(uint8_t *destination, const uint8_t *source, uint32_t length, uint32_t distance) {
    if (distance >= 8) {
        if (length >= 8) {
            uint32_t i = 0;
            for (; i + 8 <= length; i += 8) {
                copyWord<uint64_t>(destination + i, source + i);
            }
            if (i < length) {
                copyWord<uint64_t>(destination + length - 8, source + length - 8);
            }
        } else if (length >= 4) {
            copyWord<uint32_t>(destination, source);
            copyWord<uint32_t>(destination + length - 4, source + length - 4);
        } else {
            destination[0] = source[0];
            destination[1] = source[1];
            destination[2] = source[2];
        }
    } else if (distance == 1) {
        std::memset(destination, source[0], length);
    } else {
        for (uint32_t i = 0; i < length; ++i) {
            destination[i] = source[i];
        }
    }
}

// A copy whose source starts before index 0, in the previous pass of the ring. Its first piece
// lies ahead of the destination, where a move gives the forward-copy result; the rest, if any,
// starts at index 0 and is an ordinary copy at the same distance.
inline void copyWrapped(uint8_t *window, uint32_t fill, uint32_t length, uint32_t distance) {
    const uint32_t source = fill + WINDOW_SIZE - distance;
    const uint32_t first = WINDOW_SIZE - source;
    if (first >= length) {
        std::memmove(window + fill, window + source, length);
        return;
    }
    std::memmove(window + fill, window + source, first);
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

} // namespace

bool fastDecodeCodes(DecoderState &state, BitReader &bits, uint32_t &windowFill, const FastTables &tables) {
    const uint32_t inputLength = state.inputLength;
    uint32_t pos = state.inputPos;
    if (pos >= inputLength || inputLength - pos < FAST_INPUT_MARGIN || windowFill >= FAST_WINDOW_LIMIT) {
        return false;
    }
    // A local copy: stores into the window could otherwise alias it.
    uint32_t fill = windowFill;
    const uint8_t *const input = state.input;
    uint8_t *const window = state.window;
    const uint32_t start = pos;
    const CodeEntry *const literalTable = tables.literalTable;
    const CodeEntry *const distanceTable = tables.distanceTable;
    const uint64_t literalMask = BIT_MASK[tables.literalWidth];
    const uint64_t distanceMask = BIT_MASK[tables.distanceWidth];
    uint64_t buffer = bits.bitBuffer;
    uint32_t count = bits.bitCount;
    bool ended = false;

    while (inputLength - pos >= FAST_INPUT_MARGIN && fill < FAST_WINDOW_LIMIT) {
        // The bits above count are zero or the true bits of the byte at pos, so OR-ing the
        // reloaded bytes in keeps the buffer exact. 56 bits cover the longest token (48).
        buffer |= loadLittle64(input + pos) << count;
        pos += (63 - count) >> 3;
        count |= 56;
        const uint64_t tokenBuffer = buffer;
        const uint32_t tokenCount = count;

        const CodeEntry *entry = resolve(&literalTable[buffer & literalMask], buffer, count);
        if (entry != nullptr && entry->op == OP_LITERAL) {
            window[fill++] = static_cast<uint8_t>(entry->value);
            // At least 41 bits remain, enough for a second literal of the first level.
            entry = &literalTable[buffer & literalMask];
            if (entry->op == OP_LITERAL) {
                buffer >>= entry->bits;
                count -= entry->bits;
                window[fill++] = static_cast<uint8_t>(entry->value);
            }
            continue;
        }
        if (entry != nullptr && entry->op == OP_END_OF_BLOCK) {
            ended = true;
            break;
        }
        if (entry != nullptr && distanceTable != nullptr) {
            const uint32_t lengthExtra = entry->op;
            const uint32_t length = entry->value + static_cast<uint32_t>(buffer & BIT_MASK[lengthExtra]);
            buffer >>= lengthExtra;
            count -= lengthExtra;
            entry = resolve(&distanceTable[buffer & distanceMask], buffer, count);
            if (entry != nullptr) {
                const uint32_t distanceExtra = entry->op;
                const uint32_t distance = entry->value + static_cast<uint32_t>(buffer & BIT_MASK[distanceExtra]);
                buffer >>= distanceExtra;
                count -= distanceExtra;
                if (distance <= fill) {
                    copyMatch(window + fill, window + fill - distance, length, distance);
                } else {
                    copyWrapped(window, fill, length, distance);
                }
                fill += length;
                continue;
            }
        }
        // A code without a symbol: the exact step redoes this token and reports it.
        buffer = tokenBuffer;
        count = tokenCount;
        break;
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
    return ended;
}

} // namespace qxungz
