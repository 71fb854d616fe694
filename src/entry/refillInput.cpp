// SPDX-License-Identifier: MIT
#include "entry/nextByte.h"

namespace qxungz {

// Gathers reads until the buffer is full or the source ends, so a short read does not end the
// fill: after 20000 bytes the next read is offered 12768.
uint32_t refillInput(DecoderState &state) {
    state.inputLength = 0;
    if (!state.inputEnded) {
        InputSource *source = state.source;
        for (;;) {
            const uint32_t room = INPUT_CAPACITY - state.inputLength;
            const int32_t got = source->read(source, state.input + state.inputLength, room);
            // 0 and -1 end the fill; so does a count the room cannot hold.
            if (got <= 0 || static_cast<uint32_t>(got) > room) {
                break;
            }
            state.inputLength += static_cast<uint32_t>(got);
            if (state.inputLength >= INPUT_CAPACITY) {
                break;
            }
        }
    }
    state.inputTaken += state.inputLength;
    // Byte 0 is returned directly; after an empty fill, 1 is still not below inputLength, so
    // nextByte comes back here.
    state.inputPos = 1;
    if (state.inputLength == 0) {
        state.inputEnded = 1;
        return 0;
    }
    return state.input[0];
}

} // namespace qxungz
