// SPDX-License-Identifier: MIT
#include "entry/gzipFraming.h"
#include "entry/nextByte.h"

namespace qxungz {

namespace {

void skipZeroTerminated(DecoderState &state) {
    while (nextByte(state) != 0) {
    }
}

} // namespace

// In the order RFC 1952 lays them out, through nextByte so that they may cross fills. Once the
// input has ended nextByte gives zeros, which end every field.
void skipOptionalFields(DecoderState &state, uint32_t flags) {
    if (flags & FLAG_EXTRA) {
        const uint32_t low = nextByte(state);
        uint32_t extraLength = low | nextByte(state) << 8;
        while (extraLength != 0 && !state.inputEnded) {
            nextByte(state);
            --extraLength;
        }
    }
    if (flags & FLAG_NAME) {
        skipZeroTerminated(state);
    }
    if (flags & FLAG_COMMENT) {
        skipZeroTerminated(state);
    }
}

bool acceptHeader(DecoderState &state) {
    const uint8_t *input = state.input;
    if (state.inputLength < 8 || input[0] != 0x1F || input[1] != 0x8B || refusedHeader(input[2], input[3])) {
        return false;
    }
    const uint32_t flags = input[3];
    state.inputPos = 10;
    if (state.inputLength < 10) {
        // XFL and OS did not arrive with the first fill: pass them over in the next one, so
        // that they are not taken for compressed data.
        state.inputPos = state.inputLength;
        for (uint32_t offset = state.inputLength; offset < 10; ++offset) {
            nextByte(state);
        }
    }
    skipOptionalFields(state, flags);
    // Input that ends inside an optional field rejects the header; without fields, the end is
    // met by the first block.
    return !(state.inputEnded && (flags & (FLAG_EXTRA | FLAG_NAME | FLAG_COMMENT)) != 0);
}

} // namespace qxungz
