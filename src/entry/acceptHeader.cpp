// SPDX-License-Identifier: MIT
#include "entry/gzipFraming.h"
#include "entry/nextByte.h"
#include "output/crc32.h"

namespace qxungz {

namespace {

uint32_t takeByte(DecoderState &state, uint32_t *headerCrc) {
    const uint32_t byte = nextByte(state);
    if (headerCrc != nullptr && !state.inputEnded) {
        const auto value = static_cast<uint8_t>(byte);
        updateCrc(*headerCrc, &value, 1);
    }
    return byte;
}

void skipZeroTerminated(DecoderState &state, uint32_t *headerCrc) {
    while (takeByte(state, headerCrc) != 0) {
    }
}

} // namespace

// In the order RFC 1952 lays them out, through nextByte so that they may cross fills. Once the
// input has ended nextByte gives zeros, which end every field.
void skipOptionalFields(DecoderState &state, uint32_t flags, uint32_t *headerCrc) {
    if (flags & FLAG_EXTRA) {
        const uint32_t low = takeByte(state, headerCrc);
        uint32_t extraLength = low | takeByte(state, headerCrc) << 8;
        while (extraLength != 0 && !state.inputEnded) {
            takeByte(state, headerCrc);
            --extraLength;
        }
    }
    if (flags & FLAG_NAME) {
        skipZeroTerminated(state, headerCrc);
    }
    if (flags & FLAG_COMMENT) {
        skipZeroTerminated(state, headerCrc);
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
