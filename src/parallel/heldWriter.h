// SPDX-License-Identifier: MIT
// The held writer: member output to the sink, held back as the sequential loop would hold it.
// The calling thread's alone.
#pragma once

#include <cstdint>

#include "entry/decoderState.h"
#include "parallel/decodePiece.h"
#include "qxungzMembers.h"

namespace qxungz {

// Writes member output in whole windows only, until the member is checked, and never the last
// WRITER_HOLD bytes put: a member that fails then has written no more than the sequential loop
// would have, which takes it up from there. That loop writes every window but the one pending
// when it stops (at most a window and its slack), and that one even when it was full: a window
// completed by the token whose refill met the end of a truncated input is not written.
constexpr uint32_t WRITER_HOLD = HISTORY_SIZE + WINDOW_SLACK;
constexpr uint32_t CARRY_SIZE = HISTORY_SIZE + WRITER_HOLD;

constexpr uint64_t NO_REFUSAL = ~uint64_t{0};

struct Writer {
    const OutputSink &sink;
    uint8_t *carry; // CARRY_SIZE bytes: what was put and not written
    uint32_t carried;
    uint64_t written; // of this member
    bool failed;
    // Where set, the threads stored the bytes at their offsets already: the writer only counts
    // which of them were written, window by window, and fails at the window that holds the
    // first byte the sink refused (refusedAt, of this member), as the sequential loop would.
    const PositionalSink *positional;
    uint64_t refusedAt;
};

// Puts length bytes, writing the whole windows the hold allows, one a call, at the offsets the
// sequential loop writes them at; sets failed when the sink refuses.
void put(Writer &writer, const uint8_t *data, uint64_t length);
// The rest of a checked member: its whole windows one by one, as the sequential loop writes
// them, so that a sink that refuses the tail refuses nothing before it; then the tail.
void flushCarry(Writer &writer);

// The same two, for bytes the threads stored at their offsets: nothing is copied or written.
void account(Writer &writer, uint64_t length);
void flushAccounted(Writer &writer);

} // namespace qxungz
