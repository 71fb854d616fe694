// SPDX-License-Identifier: MIT
// Taking input bytes: the in-line step and the refill behind it.
#pragma once

#include "entry/decoderState.h"

namespace qxungz {

// Refills input from index 0; returns the fill's first byte, or 0 when the source has no
// more (inputEnded is then set and the source is not asked again).
uint32_t refillInput(DecoderState &state);

inline uint32_t nextByte(DecoderState &state) {
    if (state.inputPos < state.inputLength) {
        return state.input[state.inputPos++];
    }
    return refillInput(state);
}

} // namespace qxungz
