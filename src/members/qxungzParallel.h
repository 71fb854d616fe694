// SPDX-License-Identifier: MIT
// The parallel engine's face: every member of a gzip input held whole in memory, a large member
// decoded on several threads. Chunks of the compressed data are decoded at once from guessed
// block starts, and only the chain of true block ends decides what is written. The report, and
// the bytes the sink receives, are those of the sequential members loop on the same input.
#pragma once

#include <cstdint>

#include "qxungzMembers.h"

namespace qxungz {

// What the chain met, for tests and tuning; counted by the writer.
struct ParallelCounts {
    uint64_t hits;         // chunks whose guessed start was the true one
    uint64_t misses;       // chunks decoded again from their true start
    uint64_t resolved;     // pieces whose markers were replaced
    uint64_t full;         // pieces cut by the output bound
    uint64_t ahead;        // of them, pieces ahead of the writer that went on at once
    uint64_t dropped;      // of those, the ones that went on from a start that proved wrong
    uint64_t members;      // members decoded on the parallel path
    uint64_t declined;     // members left to the sequential loop by their first block or first piece
    uint64_t output;       // bytes of those members
    uint64_t marked;       // of them, decoded as 16-bit symbols before their history was known
    uint64_t fewerThreads; // threads asked for that could not be started or given buffers, at most
    uint64_t pieces;       // pieces decoded, each start a guess tried counting as one
    uint64_t again;        // members the threads made output of and failed on, decoded again from their
                           // start by the sequential loop
    uint64_t cutShort;     // pieces that failed, cut short at their last block the calling thread decoded on from
};

// Asked by any thread of the engine, at least once per piece and every few milliseconds while
// the calling thread waits: true ends the decoding soon, reported as the members loop reports a
// source that fails (truncated, at the member's offset). Called from several threads at once.
struct StopInput {
    bool (*requested)(void *context); // null: never
    void *context;
};

struct ParallelSettings {
    uint32_t threads;
    uint64_t chunkSize; // compressed bytes from one chunk's search start to the next
    // Where above chunkSize, a member whose first piece is judged before any guess, of an input
    // held whole, has its later chunks sized from that piece's ratio, up to this many bytes.
    uint64_t largestChunk;
    uint64_t finderDistance;  // compressed bytes a chunk searches for a block start before giving up
    uint64_t outputBound;     // output of one piece of a chunk; what is left goes on in another
    uint64_t judgedBound;     // output of a member's first piece decoded before threads start, to
                              // judge whether they gain; at most outputBound
    uint32_t chunksAhead;     // chunks decoded or waiting ahead of the writer
    uint64_t smallestMember;  // compressed bytes to the input's end below which a member goes to one
                              // thread; never fewer than two chunks
    bool leaveWhatCannotGain; // members of one block, stored or extremely repetitive go to one thread
    // Guesses that miss one after another before a member goes on without them: data that fool
    // the finder at every chunk (stored data carrying block headers, say) cost a guess's whole
    // piece at each chunk, decoded while the writer waits. 3 for the tool.
    uint32_t missesBeforeGivingUp;
    ParallelCounts *counts; // added to when not null
    StopInput stop;
    // Where set, the threads store the pieces they decoded there themselves, at their offsets,
    // beside the sink's write, which the same output takes in order (null: all through the sink).
    const PositionalSink *positional;
};

// What the tool uses for this many threads.
ParallelSettings defaultParallelSettings(uint32_t threads);

// Whether threads are worth starting for an input: the threads for an input of this many
// compressed bytes on this many processors by default, 1 where one thread does as well.
constexpr uint64_t THREADS_SMALLEST_INPUT = uint64_t{8} << 20;
// On two or three processors the chunks decoded before their window is known cost about as
// much as the threads gain (text: -p 2 is 0.76x -p 1).
constexpr uint32_t THREADS_FEWEST_PROCESSORS = 4;
uint32_t threadsWorthUsing(uint64_t compressed, uint32_t processors);

// An input still arriving while it is decoded (a pipe read ahead into memory): data holds what
// has come so far, and the input's size is not known. Asked by any thread of the engine.
struct InputGrowth {
    // Waits until the input holds at least wanted bytes, has ended, or cannot grow before the
    // engine releases more of it (or a stop is asked); returns the bytes it holds then, which
    // stay where they are, and sets ended when they are the whole input.
    uint64_t (*await)(void *context, uint64_t wanted, bool *ended);
    // A member ended at offset: decodeRest is never asked for an offset below it again.
    void (*settled)(void *context, uint64_t offset);
};

struct ParallelInput {
    const uint8_t *data;
    uint64_t size; // with growth: the bytes held when the call began
    // If set, told when the bytes below offset will not be read again by the workers: a mapping
    // can give their pages back. They must stay readable.
    void (*release)(void *context, uint64_t offset);
    // If set, decodes the input from offset on with the members loop, through the source the
    // data came from (a file read with read(2) beats copying from a mapping); otherwise the
    // engine reads the memory itself.
    MembersReport (*decodeRest)(void *context, uint64_t offset, const OutputSink &sink);
    void *context;
    // If set, the input is still arriving (context is the one above); decodeRest must then be set
    // too, since what lies behind the released bytes may be gone from data.
    const InputGrowth *growth = nullptr;
    // Where data[0] lies in what the members loop reads from the start of its source: its fills
    // of the input buffer fall at whole multiples of the buffer's size from there, and the engine
    // reads as they do where its output must be the loop's to the byte.
    uint64_t readsFrom = 0;
};

MembersReport decodeMembersParallel(const ParallelInput &input, const OutputSink &sink,
                                    const ParallelSettings &settings);

} // namespace qxungz
