// SPDX-License-Identifier: MIT
#include <cstring>

#include "inflate/bitReader.h"
#include "inflate/blockDecoders.h"
#include "inflate/blockStatus.h"
#include "output/windowFlush.h"

namespace qxungz {

int32_t decodeStoredBlock(DecoderState &state) {
    BitReader bits = loadBits(state);
    uint32_t fill = state.windowFill;
    alignToByte(bits);
    needBits(state, bits, 16);
    const uint32_t length = peekBits(bits, 16);
    dropBits(bits, 16);
    needBits(state, bits, 16);
    if (length != (peekBits(bits, 16) ^ 0xFFFF)) {
        return STATUS_BAD_DATA;
    }
    dropBits(bits, 16);
    // No bits are held now, so the data bytes are the input's next bytes: they are moved a
    // run at a time, taking bytes from the input exactly as byte-wise reads would.
    uint32_t remaining = length;
    uint8_t *window = state.window;
    while (remaining != 0) {
        if (state.inputPos >= state.inputLength) {
            window[fill++] = static_cast<uint8_t>(refillInput(state));
            --remaining;
            if (state.inputEnded) {
                return STATUS_BAD_DATA;
            }
        } else {
            uint32_t run = state.inputLength - state.inputPos;
            if (run > remaining) {
                run = remaining;
            }
            if (run > WINDOW_SIZE - fill) {
                run = WINDOW_SIZE - fill;
            }
            std::memcpy(window + fill, state.input + state.inputPos, run);
            state.inputPos += run;
            fill += run;
            remaining -= run;
        }
        const uint32_t failed = flushFullWindow(state, fill);
        if (failed != 0) {
            return static_cast<int32_t>(failed);
        }
    }
    state.windowFill = fill;
    storeBits(state, bits);
    return STATUS_OK;
}

} // namespace qxungz
