// SPDX-License-Identifier: MIT
// The per-call record and the sizes of its buffers.
#pragma once

#include <cstdint>

#include "qxungz.h"

namespace qxungz {

constexpr uint32_t INPUT_CAPACITY = 32768;
// Never filled, so always zero: lets scans and wide loads run past a fill inside the buffer.
constexpr uint32_t INPUT_TAIL = 64;
constexpr uint32_t WINDOW_SIZE = 32768;

struct DecoderState {
    uint8_t *input;
    uint8_t *window;
    uint32_t inputLength;
    uint32_t inputPos;
    uint32_t windowFill;
    uint32_t outputTotal;
    InputSource *source;
    int32_t outputFd;
    uint32_t bitBuffer;
    uint32_t bitCount;
    // Set once a fill behind nextByte found no byte: the member is truncated.
    uint32_t inputEnded;
    // The running CRC-32 of the member's output, before its final inversion (see updateCrc).
    // Per call, so that calls never share anything but what the host gives them.
    uint32_t crc;
};

} // namespace qxungz
