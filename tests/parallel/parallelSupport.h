// SPDX-License-Identifier: MIT
// Runs an input through the parallel engine and through the sequential members loop, for tests
// that compare the two.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "parallel/decodeParallel.h"
#include "parallel/decodePiece.h"
#include "qxungzMembers.h"
#include "support/deflateWriter.h"

namespace qxtest {

// A piece of stream from its first block on, to its end or its bound, with history (or null: with
// markers for what the history would have given).
qxungz::PieceRequest requestFromStart(const Bytes &stream, const uint8_t *history);

// A sink that keeps what it is given; it refuses its first write that reaches past refuseAt bytes
// (0: never), and sets *stopAfter once it holds more than stopBytes (null: never).
struct CollectingSink {
    Bytes bytes;
    uint64_t refuseAt = 0;
    std::atomic<uint32_t> *stopAfter = nullptr;
    uint64_t stopBytes = 0;

    static uint32_t collect(void *context, const uint8_t *data, uint32_t length);
};

// A regular file's model: bytes stored at their offsets by any thread, beside writes in order at
// the end; from refuseAt on (0: never) it stores nothing, as a disk that is full there, so that
// it refuses the same write in order as a CollectingSink does.
struct PlacingSink {
    std::mutex lock;
    Bytes stored; // zeros where nothing was stored
    uint64_t end = 0;
    uint64_t refuseAt = 0;

    static uint32_t write(void *context, const uint8_t *data, uint32_t length);
    static uint64_t writeAt(void *context, const uint8_t *data, uint64_t length, uint64_t offset);
    static uint64_t endOf(void *context);
    static void advance(void *context, uint64_t end);
    qxungz::PositionalSink positional();
    // The output in order: stored up to end.
    Bytes inOrder();
};

// While one lives, the engines' pools start their threads through a starter that starts the
// first threadsAllowed of them and then refuses, as a system out of threads does.
extern std::atomic<uint32_t> threadsAllowed;
struct RefusingStarter {
    RefusingStarter();
    ~RefusingStarter();
    RefusingStarter(const RefusingStarter &) = delete;
    RefusingStarter &operator=(const RefusingStarter &) = delete;
};

struct MembersRun {
    qxungz::MembersReport report;
    Bytes output;
};

// refuseAt: the sink refuses its first write that reaches past this many bytes; 0 never.
MembersRun runSequential(const Bytes &input, uint64_t refuseAt = 0);
MembersRun runParallel(const Bytes &input, const qxungz::ParallelSettings &settings, uint64_t refuseAt = 0);
// The same, with the threads storing their pieces in a PlacingSink; output is its output in order.
// Where the outcome keeps the output, anything stored past its end is reported as a difference by
// failing the run's report (status -2).
MembersRun runParallelPlaced(const Bytes &input, const qxungz::ParallelSettings &settings, uint64_t refuseAt = 0);
// A run's report with the PlacingSink's output in order, as runParallelPlaced returns it.
MembersRun placedRun(const qxungz::MembersReport &report, PlacingSink &sink);
// With a host's own loop for what the engine leaves to one thread, reading a copy of the input
// from the offset it is given; offsets receives each one.
MembersRun runParallelWithRest(const Bytes &input, const qxungz::ParallelSettings &settings,
                               std::vector<uint64_t> &offsets);

// About 300 KB of letters, four literals to a copy of six bytes, in dynamic blocks of
// tokensPerBlock tokens: about 1.5 bytes out per byte in.
Bytes shortBlocks(uint32_t seed, size_t tokensPerBlock);

// size bytes of letters carrying a dynamic block header (not final) every KiB: stored, they fool
// the finder after any start.
Bytes withFalseStarts(size_t size, uint32_t seed);

// content as one member of stored blocks of blockSize bytes each.
Bytes inStoredBlocks(const Bytes &content, size_t blockSize);

// Chunks, searches and pieces of a few hundred bytes, so that small inputs take every path.
qxungz::ParallelSettings tinySettings(uint32_t threads, uint64_t chunkSize);

// Empty when both runs agree on report and bytes; otherwise what differs.
std::string differences(const MembersRun &expected, const MembersRun &actual);

} // namespace qxtest
