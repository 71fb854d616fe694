// SPDX-License-Identifier: MIT
// Emptying the window into the state's sink.
#pragma once

#include <cstdint>

#include "entry/decoderState.h"
#include "output/writeStatus.h"

namespace qxungz {

// FLUSH_DONE when the pending bytes (at most WINDOW_SIZE of them) are written, or there were none;
// FLUSH_STOPPED when the sink refused them (state.stop is then STOP_WRITE_FAILED) or the input has
// ended. state.window must have its WINDOW_SIZE bytes of history in front.
uint32_t flushWindow(DecoderState &state);

// For the block decoders, which keep the window position in a local: flushes when it has
// reached WINDOW_SIZE (storing it first, and taking back what is left after a good write).
inline uint32_t flushFullWindow(DecoderState &state, uint32_t &fill) {
    if (fill < WINDOW_SIZE) {
        return FLUSH_DONE;
    }
    state.windowFill = fill;
    const uint32_t flushed = flushWindow(state);
    if (flushed == FLUSH_DONE) {
        fill = state.windowFill;
    }
    return flushed;
}

// WRITE_DONE when all length bytes are written, WRITE_FAILED when a write failed or made no progress.
uint32_t writeAll(int32_t fd, const uint8_t *data, uint32_t length);

// The sink of a qxUnGz call: writeAll to the descriptor in fd, read at every write.
OutputSink fileSink(int32_t &fd);

} // namespace qxungz
