// SPDX-License-Identifier: MIT
#include "output/crc32.h"
#include "output/windowFlush.h"

namespace qxungz {

uint32_t flushWindow(DecoderState &state) {
    const uint32_t pending = state.windowFill;
    if (pending == 0) {
        return WRITE_DONE;
    }
    // Bytes decoded from past the end of a truncated input are never written.
    if (state.inputEnded) {
        return WRITE_FAILED;
    }
    updateCrc(state.crc, state.window, pending);
    if (writeAll(state.outputFd, state.window, pending) != WRITE_DONE) {
        return WRITE_FAILED;
    }
    state.outputTotal += pending;
    state.windowFill = 0;
    return WRITE_DONE;
}

} // namespace qxungz
