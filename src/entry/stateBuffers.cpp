// SPDX-License-Identifier: MIT
#include "entry/stateBuffers.h"

#include <cstring>

#include "platform/platform.h"

namespace qxungz {

bool allocateBuffers(DecoderState &state) {
    state.input = static_cast<uint8_t *>(heapAllocateZeroed(INPUT_CAPACITY + INPUT_TAIL));
    auto *windowBlock =
        state.input != nullptr ? static_cast<uint8_t *>(heapAllocateZeroed(WINDOW_ALLOCATION)) : nullptr;
    // The history before the first output byte stays zero: distances that reach before it read zeros.
    state.window = windowBlock != nullptr ? windowBlock + WINDOW_SIZE : nullptr;
    return state.window != nullptr;
}

void releaseBuffers(DecoderState &state) {
    heapRelease(state.window != nullptr ? state.window - WINDOW_SIZE : nullptr);
    heapRelease(state.input);
}

void clearWindow(DecoderState &state) { std::memset(state.window - WINDOW_SIZE, 0, WINDOW_ALLOCATION); }

} // namespace qxungz
