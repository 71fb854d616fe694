// SPDX-License-Identifier: MIT
// Emptying the window into the output file.
#pragma once

#include <cstdint>

#include "entry/decoderState.h"
#include "output/writeStatus.h"

namespace qxungz {

// WRITE_DONE when the pending bytes are written (or there were none), else WRITE_FAILED.
uint32_t flushWindow(DecoderState &state);

// For the block decoders, which keep the window position in a local: flushes when it has
// reached WINDOW_SIZE (storing it first, and restarting it at 0 after a good write).
inline uint32_t flushFullWindow(DecoderState &state, uint32_t &fill) {
    if (fill != WINDOW_SIZE) {
        return WRITE_DONE;
    }
    state.windowFill = fill;
    const uint32_t failed = flushWindow(state);
    if (failed == WRITE_DONE) {
        fill = 0;
    }
    return failed;
}

// WRITE_DONE when all length bytes are written, WRITE_FAILED when a write failed or made no progress.
uint32_t writeAll(int32_t fd, const uint8_t *data, uint32_t length);

} // namespace qxungz
