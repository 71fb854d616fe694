// SPDX-License-Identifier: MIT
// The member chain: one member's chunks decoded from guessed starts, confirmed in order by the
// chain of true block ends, resolved and written. The calling thread's; its slots go to the
// pool and back.
#pragma once

#include <cstdint>

#include "parallel/engineSlots.h"
#include "parallel/heldWriter.h"
#include "parallel/sequentialLane.h"

namespace qxungz {

struct MemberOutcome {
    bool decoded;     // checked against its trailer, all written
    bool stopped;     // the stop input ended it
    bool writeFailed; // the sink refused bytes
    bool oneChunk;    // ended inside its first chunk
    uint64_t end;     // past its trailer
    uint64_t written; // bytes the sink took
    uint64_t put;     // bytes handed to the writer, those it wrote first: the rest it holds
    uint32_t putCrc;  // their CRC
    // Not MEMBERS_OK: the member failed where the calling thread decoded it as the members loop
    // does, which has written all that loop writes: the loop's report, with nothing left to do.
    int32_t failure;
};

constexpr uint32_t SPARE_SLOTS = 6;
// Spares that continuations ahead of the writer leave for the pieces at the writer.
constexpr uint32_t SPARES_KEPT = 2;

// The calling thread's alone.
struct Chain {
    Engine &engine;
    Slot *slots;               // chunksAhead of them, chunk j in slot j % chunksAhead
    Slot *spares[SPARE_SLOTS]; // for the pieces after a full one
    uint32_t freeSpares;       // bit i: spares[i] is free
    uint64_t first;            // bit of the first block
    uint64_t chunkBits;        // from one chunk's search start to the next, past the first chunk
    uint64_t chunks;           // chunks of the member's grid
    uint64_t launched;         // chunks launched so far
    // Pieces confirmed and in order, waiting for their markers to be resolved and to be written.
    Slot **queue; // a ring of one entry per slot
    uint32_t queueSize;
    uint32_t queueHead;
    uint32_t queueLength;
    uint32_t crc;
    uint64_t length;
    uint64_t base;      // the output's offset of the member's first byte, where the threads store it
    uint64_t confirmed; // bytes of the member in the pieces confirmed so far, queued ones too
    // Guesses that missed one after another; at settings.missesBeforeGivingUp the calling thread
    // decodes the member's rest alone, from its known history, without guesses.
    uint32_t missesInRow;
    bool guessing;
    uint64_t passed = 0;          // chunks whose slots were passed on, in order, for the next guesses
    uint64_t at = 0;              // the chunk at the writer
    uint32_t abandonedSpares = 0; // bit i: spares[i] runs a piece the chain went past
    Lane lane{};                  // for the stretches this thread decodes alone
    uint64_t secondStart = 0;     // the byte where the second chunk's search starts
};

// Decodes the member whose compressed data begin at byte start through the chain. history is
// HISTORY_SIZE bytes of scratch.
MemberOutcome decodeMember(Chain &chain, uint64_t start, Writer &writer, uint8_t *history);

} // namespace qxungz
