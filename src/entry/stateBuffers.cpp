// SPDX-License-Identifier: MIT
#include "entry/stateBuffers.h"

#include <cstring>

#include "platform/platform.h"

namespace qxungz {

bool allocateBuffers(DecoderState &state) {
    state.input = static_cast<uint8_t *>(heapAllocateZeroed(INPUT_CAPACITY + INPUT_TAIL));
    state.window = state.input != nullptr ? static_cast<uint8_t *>(heapAllocateZeroed(WINDOW_SIZE)) : nullptr;
    return state.window != nullptr;
}

void releaseBuffers(DecoderState &state) {
    heapRelease(state.window);
    heapRelease(state.input);
}

void clearWindow(DecoderState &state) { std::memset(state.window, 0, WINDOW_SIZE); }

} // namespace qxungz
