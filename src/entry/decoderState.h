// SPDX-License-Identifier: MIT
// The per-call record and the sizes of its buffers.
#pragma once

#include <cstdint>

#include "inflate/fastTables.h"
#include "members/qxungzMembers.h"
#include "qxungz.h"

namespace qxungz {

constexpr uint32_t INPUT_CAPACITY = 32768;
// Never filled, so always zero: lets scans and wide loads run past a fill inside the buffer.
constexpr uint32_t INPUT_TAIL = 64;
// Bytes written per flush, and the history a distance can reach.
constexpr uint32_t WINDOW_SIZE = 32768;
// The window is flat: WINDOW_SIZE bytes of history, then the pending output, then slack, so a
// copy never wraps. window points at the first pending byte; a flush writes WINDOW_SIZE bytes
// and moves the last WINDOW_SIZE of history, with anything placed past them, down.
// The slack holds the longest copy begun just before the flush point (258) and the whole words
// the fast loop stores past the end of a copy.
constexpr uint32_t WINDOW_SLACK = 512;
constexpr uint32_t WINDOW_ALLOCATION = WINDOW_SIZE + WINDOW_SIZE + WINDOW_SLACK;

// Why a member stopped before its trailer matched, each set where it is found; truncation is
// inputEnded, and a block's own failure is its status.
constexpr uint32_t STOP_NONE = 0;
constexpr uint32_t STOP_WRITE_FAILED = 1;    // the sink refused a flush
constexpr uint32_t STOP_CRC_MISMATCH = 2;    // the trailer's CRC-32 is not the output's
constexpr uint32_t STOP_LENGTH_MISMATCH = 3; // the CRC matched, the length did not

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
    // Where flushes write: for qxUnGz the file at outputFd, for decodeMembers the caller's sink.
    OutputSink sink;
    // STOP_NONE, or why the member stopped.
    uint32_t stop;
    // The running CRC-32 of the member's output, before its final inversion (see updateCrc).
    // Per call, so that calls never share anything but what the host gives them.
    uint32_t crc;
    // Bytes the fills have placed in input since the state was made: with inputPos, the offset
    // in the source of the next byte.
    uint64_t inputTaken;
    // The current Huffman block's fast tables, last: the fields above stay close together.
    FastTables fastTables;
};

} // namespace qxungz
