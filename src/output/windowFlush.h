// SPDX-License-Identifier: MIT
// Emptying the window into the output file.
#pragma once

#include <cstdint>

#include "entry/decoderState.h"
#include "output/writeStatus.h"

namespace qxungz {

// WRITE_DONE when the pending bytes (at most WINDOW_SIZE of them) are written, or there were none;
// WRITE_FAILED when writing failed. state.window must have its WINDOW_SIZE bytes of history in front.
uint32_t flushWindow(DecoderState &state);

// For the block decoders, which keep the window position in a local: flushes when it has
// reached WINDOW_SIZE (storing it first, and taking back what is left after a good write).
inline uint32_t flushFullWindow(DecoderState &state, uint32_t &fill) {
    if (fill < WINDOW_SIZE) {
        return WRITE_DONE;
    }
    state.windowFill = fill;
    const uint32_t failed = flushWindow(state);
    if (failed == WRITE_DONE) {
        fill = state.windowFill;
    }
    return failed;
}

// WRITE_DONE when all length bytes are written, WRITE_FAILED when a write failed or made no progress.
uint32_t writeAll(int32_t fd, const uint8_t *data, uint32_t length);

// Through the state's sink, or with writeAll to outputFd when it has none; 0 or 1 as writeAll.
uint32_t writeOutput(DecoderState &state, const uint8_t *data, uint32_t length);

} // namespace qxungz
