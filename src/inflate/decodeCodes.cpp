// SPDX-License-Identifier: MIT
#include <cstring>

#include "inflate/bitReader.h"
#include "inflate/blockStatus.h"
#include "inflate/decodeCodes.h"
#include "inflate/fastDecode.h"
#include "output/windowFlush.h"
#include "platform/invariant.h"

namespace qxungz {

// The fast loop's budgets, against the buffers of the call: the window has WINDOW_SIZE bytes of
// history before its pending output and WINDOW_SLACK after the flush point, the fill a tail
// that is never filled.
static_assert(FAST_HISTORY <= WINDOW_SIZE && FAST_WINDOW_LIMIT == WINDOW_SIZE);
static_assert(FAST_WINDOW_REACH <= WINDOW_SIZE + WINDOW_SLACK);
static_assert(FAST_INPUT_MARGIN <= INPUT_TAIL);

namespace {

// Resolves one code; null for a code that carries no symbol.
inline const CodeEntry *decodeSymbol(DecoderState &state, BitReader &bits, const CodeTable *table, uint32_t width) {
    needBits(state, bits, width);
    const CodeEntry *entry = &table[peekBits(bits, width)];
    while (entry->op > OP_LITERAL) {
        if (entry->op > OP_LINK_LAST) {
            return nullptr;
        }
        dropBits(bits, entry->bits);
        const uint32_t subWidth = entry->op - OP_LITERAL;
        needBits(state, bits, subWidth);
        entry = &entry->next[peekBits(bits, subWidth)];
    }
    dropBits(bits, entry->bits);
    return entry;
}

// Copies length bytes from distance back; the window is flat, so the source is one range,
// which may overlap the destination. A copy may end past the flush point, then flushes once.
inline uint32_t copyInWindow(DecoderState &state, uint32_t &fill, uint32_t distance, uint32_t length) {
    checkInvariant(distance >= 1 && distance <= WINDOW_SIZE && fill < WINDOW_SIZE && length <= 258);
    uint8_t *const destination = state.window + fill;
    const uint8_t *const source = destination - distance;
    if (distance >= length) {
        std::memcpy(destination, source, length);
    } else {
        for (uint32_t i = 0; i < length; ++i) {
            destination[i] = source[i];
        }
    }
    fill += length;
    return flushFullWindow(state, fill);
}

constexpr int32_t TOKEN_DONE = -1;

// Decodes one literal, copy or end of block, taking bytes only as they are needed.
// TOKEN_DONE when a literal or copy was placed, else the block's status.
inline int32_t decodeToken(DecoderState &state, BitReader &bits, uint32_t &fill, const CodeTable *literalTable,
                           const CodeTable *distanceTable, uint32_t literalWidth, uint32_t distanceWidth) {
    const CodeEntry *entry = decodeSymbol(state, bits, literalTable, literalWidth);
    if (entry == nullptr) {
        return STATUS_BAD_DATA;
    }
    if (entry->op == OP_LITERAL) {
        state.window[fill++] = static_cast<uint8_t>(entry->value);
        const uint32_t failed = flushFullWindow(state, fill);
        return failed != 0 ? static_cast<int32_t>(failed) : TOKEN_DONE;
    }
    if (entry->op == OP_END_OF_BLOCK) {
        return STATUS_OK;
    }
    const uint32_t lengthExtra = entry->op;
    needBits(state, bits, lengthExtra);
    const uint32_t length = entry->value + peekBits(bits, lengthExtra);
    dropBits(bits, lengthExtra);
    if (distanceTable == nullptr) {
        return STATUS_BAD_DATA;
    }
    entry = decodeSymbol(state, bits, distanceTable, distanceWidth);
    if (entry == nullptr) {
        return STATUS_BAD_DATA;
    }
    const uint32_t distanceExtra = entry->op;
    needBits(state, bits, distanceExtra);
    // A distance before the start of the output reads the zeroed history.
    const uint32_t distance = entry->value + peekBits(bits, distanceExtra);
    dropBits(bits, distanceExtra);
    const uint32_t failed = copyInWindow(state, fill, distance, length);
    return failed != 0 ? static_cast<int32_t>(failed) : TOKEN_DONE;
}

} // namespace

int32_t decodeCodes(DecoderState &state, const CodeTable *literalTable, const CodeTable *distanceTable,
                    uint32_t literalWidth, uint32_t distanceWidth) {
    BitReader bits = loadBits(state);
    uint32_t fill = state.windowFill;
    const FastTables &tables = state.fastTables;
    for (;;) {
        // Most of a block decodes in the fast loop; it stops near the end of the fill and of
        // the window, where the exact step below takes over for one token.
        if (tables.usable) {
            FastSpan span{state.input, state.inputLength, state.inputPos, state.window, fill};
            const int32_t fast = fastDecodeCodes(span, bits, tables);
            state.inputPos = span.position;
            fill = span.fill;
            if (fast == FAST_BLOCK_ENDED) {
                state.windowFill = fill;
                storeBits(state, bits);
                return STATUS_OK;
            }
            if (fast == FAST_BAD_DATA) {
                return STATUS_BAD_DATA;
            }
            // The loop stops right after the token that reaches the flush point.
            const uint32_t failed = flushFullWindow(state, fill);
            if (failed != 0) {
                return static_cast<int32_t>(failed);
            }
        }
        const int32_t status = decodeToken(state, bits, fill, literalTable, distanceTable, literalWidth, distanceWidth);
        if (status == TOKEN_DONE) {
            continue;
        }
        if (status == STATUS_OK) {
            state.windowFill = fill;
            storeBits(state, bits);
        }
        return status;
    }
}

int32_t decodeAndRelease(DecoderState &state, BlockTables &tables) {
    const int32_t decoded =
        decodeCodes(state, tables.literal, tables.distance, tables.literalWidth, tables.distanceWidth);
    releaseBlockTables(tables);
    return decoded == STATUS_OK ? STATUS_OK : STATUS_BAD_DATA;
}

} // namespace qxungz
