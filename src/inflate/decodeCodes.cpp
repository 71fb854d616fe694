#include <cstring>

#include "inflate/bitReader.h"
#include "inflate/blockStatus.h"
#include "inflate/decodeCodes.h"
#include "output/windowFlush.h"

namespace qxungz {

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

} // namespace

int32_t decodeCodes(DecoderState &state, const CodeTable *literalTable, const CodeTable *distanceTable,
                    uint32_t literalWidth, uint32_t distanceWidth) {
    BitReader bits = loadBits(state);
    uint32_t fill = state.windowFill;
    uint8_t *const window = state.window;
    for (;;) {
        const CodeEntry *entry = decodeSymbol(state, bits, literalTable, literalWidth);
        if (entry == nullptr) {
            return STATUS_BAD_DATA;
        }
        if (entry->op == OP_LITERAL) {
            window[fill++] = static_cast<uint8_t>(entry->value);
            if (fill == WINDOW_SIZE) {
                state.windowFill = fill;
                const uint32_t failed = flushWindow(state);
                if (failed != 0) {
                    return static_cast<int32_t>(failed);
                }
                fill = 0;
            }
            continue;
        }
        if (entry->op == OP_END_OF_BLOCK) {
            state.windowFill = fill;
            storeBits(state, bits);
            return STATUS_OK;
        }
        const uint32_t lengthExtra = entry->op;
        needBits(state, bits, lengthExtra);
        uint32_t length = entry->value + peekBits(bits, lengthExtra);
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
        // May wrap: a distance before the start of the output reads the zeroed window.
        uint32_t source = fill - entry->value - peekBits(bits, distanceExtra);
        dropBits(bits, distanceExtra);

        while (length != 0) {
            source &= WINDOW_SIZE - 1;
            uint32_t chunk = WINDOW_SIZE - (source > fill ? source : fill);
            if (chunk > length) {
                chunk = length;
            }
            length -= chunk;
            if (fill - source >= chunk) {
                // No overlap, or the source ahead of the destination: a move gives the
                // forward-copy result.
                std::memmove(window + fill, window + source, chunk);
                fill += chunk;
                source += chunk;
            } else {
                for (uint32_t i = 0; i < chunk; ++i) {
                    window[fill++] = window[source++];
                }
            }
            if (fill == WINDOW_SIZE) {
                state.windowFill = fill;
                const uint32_t failed = flushWindow(state);
                if (failed != 0) {
                    return static_cast<int32_t>(failed);
                }
                fill = 0;
            }
        }
    }
}

} // namespace qxungz
