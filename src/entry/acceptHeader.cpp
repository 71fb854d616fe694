// SPDX-License-Identifier: MIT
#include "entry/gzipFraming.h"
#include "entry/streamBytes.h"

namespace qxungz {

bool acceptHeader(DecoderState &state) {
    const uint8_t *input = state.input;
    if (state.inputLength < 8 || input[0] != GZIP_ID1 || input[1] != GZIP_ID2 || refusedHeader(input[2], input[3])) {
        return false;
    }
    const uint32_t flags = input[3];
    state.inputPos = FIXED_HEADER_SIZE;
    if (state.inputLength < FIXED_HEADER_SIZE) {
        // XFL and OS did not arrive with the first fill: pass them over in the next one, so
        // that they are not taken for compressed data.
        state.inputPos = state.inputLength;
        for (uint32_t offset = state.inputLength; offset < FIXED_HEADER_SIZE; ++offset) {
            nextByte(state);
        }
    }
    // Through nextByte, so that the fields may cross fills.
    StreamBytes bytes{state};
    passOptionalFields(bytes, flags);
    // Input that ends inside an optional field rejects the header; without fields, the end is
    // met by the first block.
    return !(bytes.ended() && (flags & FLAGS_FIELDS) != 0);
}

} // namespace qxungz
