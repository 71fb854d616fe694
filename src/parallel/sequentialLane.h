// SPDX-License-Identifier: MIT
// The sequential lane: the calling thread decodes a stretch of a member with the one-thread
// decoder, from a block boundary the chain reached to the next one it can meet a guess at, and
// writes the windows as the members loop writes them. Where a guess missed, this costs what one
// thread costs, with no piece to copy and no hand-over to wait for.
#pragma once

#include <cstdint>

#include "entry/decoderState.h"
#include "parallel/heldWriter.h"
#include "parallel/memorySource.h"
#include "qxungzParallel.h"

namespace qxungz {

// How a stretch ended: at a block boundary as a piece ends there (PIECE_AT_BOUNDARY), at the
// member's end (PIECE_MEMBER_END), or not: the sink refused a window, or the data do not decode
// to their end here (damaged, cut, stopped, or no memory), which the members loop then reports.
constexpr int32_t LANE_WRITE_FAILED = 10;
constexpr int32_t LANE_FAILED = 11;

// Where the input behind the lane may go: the chain's say, since guesses may still read it.
struct ReleaseGate {
    uint64_t (*firstKept)(void *context, uint64_t offset); // offset, or less
    void *context;
};

// The calling thread's alone; made once a member needs it.
struct Lane {
    DecoderState *state; // null: none yet
    MemorySource source;
    ParallelInput input; // the engine's, released through the gate
    const ParallelInput *outer;
    ReleaseGate gate;
    OutputSink sink;
    uint64_t written; // bytes the sink took in the stretch
    // After LANE_FAILED: how the members loop ends the member there, MEMBERS_TRUNCATED or
    // MEMBERS_BAD_BLOCK, or MEMBERS_OK where the lane cannot say (stopped, no memory).
    int32_t failure;
};

// Whole bytes the members loop may have taken past a point it decoded to, beyond what the lane
// holds there: its byte reader holds at most 16 bits and 7 more, its word readers give whole
// bytes back.
constexpr uint64_t LOOP_HOLDS_AT_MOST = 4;
static_assert(LOOP_HOLDS_AT_MOST * 8 >= 16 + 7 + 8);

// Whether the lane decodes from boundary as the members loop does, to the byte it takes from the
// input, so that where the data fail it writes what that loop writes and fails as it fails. The
// loop may hold a few more bits there than the lane, so the two read alike only from a point
// where that loop holds what the lane holds whatever it held before: the member's first block,
// a stored block's data, or the end of a dynamic header whose start lies in one fill for both.
// Never next to the input's end, where the loop may have met that end already.
bool laneCanStartAt(const ParallelInput &input, uint64_t boundary, bool memberStart);

// The chain's record of a member where a stretch starts, brought to where it ends.
struct LaneMember {
    uint8_t *history; // HISTORY_SIZE bytes before the boundary, zeros before the member
    uint32_t crc;     // of the member's output so far
    uint64_t length;
    uint64_t base; // where the threads store the member's first byte, for a positional writer
};

// Decodes from the block at bit from to the first block that a guess could start at, at or past
// stopBit (NO_STOP: to the member's end); endBit is where the stretch ended. The writer holds
// what the chain put and did not write; at a boundary it holds the pending window. A positional
// writer's bytes before the boundary are all stored: the stretch's windows go to the sink in
// order from the pending one on, and the window pending at its end is stored at its offset.
int32_t runLane(Lane &lane, const ParallelInput &input, const StopInput &stop, const ReleaseGate &gate, uint64_t from,
                uint64_t stopBit, Writer &writer, LaneMember &member, uint64_t &endBit);
void releaseLane(Lane &lane);

} // namespace qxungz
