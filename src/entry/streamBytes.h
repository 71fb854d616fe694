// SPDX-License-Identifier: MIT
// The state's input as a source of bytes for the framing's rules (see passOptionalFields).
#pragma once

#include "entry/nextByte.h"

namespace qxungz {

struct StreamBytes {
    DecoderState &state;

    uint32_t next() { return nextByte(state); }
    bool ended() const { return state.inputEnded != 0; }
    void skip(uint32_t count) {
        while (count != 0 && state.inputEnded == 0) {
            nextByte(state);
            --count;
        }
    }
    void skipField() {
        while (nextByte(state) != 0) {
        }
    }
};

} // namespace qxungz
