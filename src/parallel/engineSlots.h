// SPDX-License-Identifier: MIT
// The slots and their tasks: what a piece is decoded into, what each task does with it, and the
// engine record every task sees.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "parallel/decodePiece.h"
#include "parallel/findBlockStart.h"
#include "parallel/workerPool.h"
#include "qxungzParallel.h"

namespace qxungz {

constexpr uint64_t NO_STOP = ~uint64_t{0};
// Tasks on the path to the writer go before guesses ahead of it.
constexpr uint64_t URGENT = 0;
// After every piece: a slot's pages given back.
constexpr uint64_t LAST = ~uint64_t{0};

// Bits of the engine's cancel word; a piece stops at its next block once either is set.
constexpr uint32_t CANCEL_DRAIN = 1; // the chain leaves its member: pieces still running are not needed
constexpr uint32_t CANCEL_STOP = 2;  // the stop input said so: every task ends at once
// A piece whose bytes its task does not store: the chain has not placed it yet, or there is no
// positional sink.
constexpr uint64_t NO_PLACE = ~uint64_t{0};
constexpr uint64_t NO_LOOK_BACK = ~uint64_t{0};
// The longest the calling thread sleeps before it asks the stop input again.
constexpr std::chrono::milliseconds STOP_POLL{10};

struct Engine;

// One piece of output in the making: a chunk decoded from a guessed start, or a piece decoded
// from a known start with its history.
//
// A slot belongs to one thread at a time, handed over by done. The calling thread (the chain)
// writes request, searchUntil, guessed, history, blockHeader and continuation, and sets done to 0, before it
// submits a task; the task, on a worker or on the calling thread, writes buffers' contents,
// result, found, crc and bytesCrc, and last stores done = 1 (release). The chain reads those
// only after it loaded done != 0 (acquire). launched and continuation are the chain's alone.
// placeAt is the chain's, set once it confirmed the piece and before it submits the task that
// stores it (runResolve or runPlace), which writes placed.
struct Slot {
    Engine *engine; // set once
    PieceBuffers buffers;
    PieceRequest request;
    PieceResult result;
    uint64_t searchUntil; // a guess: where the search for a start ends
    // A guess: the first byte its search reads, where the length of a stored block it begins in
    // may lie (NO_LOOK_BACK for other tasks).
    uint64_t lookFrom;
    BlockStart found; // a guess: where it started
    bool guessed;
    bool launched;      // a task was submitted that the chain has not waited for
    Slot *continuation; // a spare decoding on from where this piece filled its bound, without history
    uint32_t crc;       // of the whole piece once resolved
    uint32_t bytesCrc;  // of its byte part
    uint64_t placeAt;   // the output's offset of the piece's first byte, or NO_PLACE
    uint64_t placed;    // bytes of it the positional sink stored from placeAt on
    std::atomic<uint32_t> done;
    // A guess's candidate while it decodes from it (NO_BLOCK_START before the first): written by
    // the task, read by the chain, which need not wait for a guess whose start is not the true one.
    std::atomic<uint64_t> trying;
    // CANCEL_ bits for a guess and the pieces going on from it, which read it instead of the
    // engine's word: written by the chain, read by the task.
    std::atomic<uint32_t> halt;
    // 1 once the task launched last has begun: reset by the chain before it launches the task, set
    // by the task before it first reads the input. halt is set and started read by the chain, and
    // started set and halt read by the task, all sequentially consistent: a task halted before it
    // began reads nothing, so the input it would have read can go back at once.
    std::atomic<uint32_t> started;
    bool reads;     // the task launched reads the input (a guess or a piece); the chain's alone
    bool abandoned; // a guess the chain went past without it, maybe still running; the chain's alone
    bool emptied;   // its pages were given back since its last piece; the chain's alone
    uint8_t history[HISTORY_SIZE];
    uint8_t blockHeader[BLOCK_HEADER_COPY]; // a resumed piece's block header, request.blockHeader
};

// What every task sees. input and settings are read by all threads and written by none; threads,
// ahead, poolTried and counts are the calling thread's alone.
struct Engine {
    const ParallelInput &input;
    const ParallelSettings &settings;
    uint32_t threads; // workers to start: settings.threads, fewer where buffers ran short
    uint32_t ahead;   // chunks decoded or waiting ahead of the writer, settings.chunksAhead at most
    bool poolTried;   // startPool was called; pool.started says how many it got
    ParallelCounts counts;
    WorkerPool pool;
    // CANCEL_ bits: written by the calling thread (both) and by any worker (CANCEL_STOP), read
    // by all, relaxed: a piece that misses a change sees it at its next block.
    std::atomic<uint32_t> cancel;
    // Pieces decoded: added to by every task, relaxed; read by the calling thread once the pool
    // has stopped.
    std::atomic<uint64_t> pieces;
};

// Any thread: whether to end, asking the stop input unless it said so already.
bool stopRequested(Engine &engine);

// A guess's first candidate in size bytes of data: past the stored block its search begins in,
// else the finder's first.
BlockStart firstGuessStart(const Slot &slot, const uint8_t *data, uint64_t size);

// The first byte of a slot's piece in bytes.
uint8_t *bytePart(const Slot &slot);
// Cuts an ended piece short to the output before a block start it recorded, which then ends it
// as a block boundary. Its CRC is that of what is left.
void endAtBlock(Slot &slot, const BlockMark &mark);

// Tasks, each given its slot: a piece from a known start, a guess tried from candidate to
// candidate, the markers of a confirmed guess resolved, a confirmed piece stored, a slot's pages
// given back. runResolve also stores a piece that has a place.
void runKnown(void *context);
void runGuess(void *context);
void runResolve(void *context);
void runPlace(void *context);
void runDiscard(void *context);

// Before a slot's task runs, on the pool or on the calling thread.
void markLaunched(Slot &slot);
void launch(Engine &engine, Slot &slot, void (*run)(void *), uint64_t priority);
// Waits for the slot's task, asking the stop input meanwhile.
void waitFor(Engine &engine, Slot &slot);
// Starts the workers once; false where not one could start.
bool ensurePool(Engine &engine);

} // namespace qxungz
