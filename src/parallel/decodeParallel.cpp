// SPDX-License-Identifier: MIT
#include "parallel/decodeParallel.h"

#include <atomic>
#include <chrono>
#include <cstring>

#include "entry/decoderState.h"
#include "entry/gzipFraming.h"
#include "output/crc32.h"
#include "parallel/combineCrc.h"
#include "parallel/decodePiece.h"
#include "parallel/decodeSequentialFrom.h"
#include "parallel/discardPages.h"
#include "parallel/findBlockStart.h"
#include "parallel/workerPool.h"
#include "platform/platform.h"

namespace qxungz {

namespace {

constexpr uint64_t NO_STOP = ~uint64_t{0};
// Tasks on the path to the writer go before guesses ahead of it.
constexpr uint64_t URGENT = 0;
// After every piece: a slot's pages given back.
constexpr uint64_t LAST = ~uint64_t{0};

// Bits of the engine's cancel word; a piece stops at its next block once either is set.
constexpr uint32_t CANCEL_DRAIN = 1; // the chain leaves its member: pieces still running are not needed
constexpr uint32_t CANCEL_STOP = 2;  // the stop input said so: every task ends at once
// The longest the calling thread sleeps before it asks the stop input again.
constexpr std::chrono::milliseconds STOP_POLL{10};

struct Engine;

// One piece of output in the making: a chunk decoded from a guessed start, or a piece decoded
// from a known start with its history.
struct Slot {
    Engine *engine;
    PieceBuffers buffers;
    PieceRequest request;
    PieceResult result;
    uint64_t searchUntil; // a guess: where the search for a start ends
    BlockStart found;     // a guess: where it started
    bool guessed;
    bool launched;
    Slot *continuation; // a spare decoding on from where this piece filled its bound, without history
    uint32_t crc;       // of the whole piece once resolved
    uint32_t bytesCrc;  // of its byte part
    std::atomic<uint32_t> done;
    uint8_t history[HISTORY_SIZE];
};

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
};

// Any thread: whether to end, asking the stop input unless it said so already.
bool stopRequested(Engine &engine) {
    if ((engine.cancel.load(std::memory_order_relaxed) & CANCEL_STOP) != 0) {
        return true;
    }
    const StopInput &stop = engine.settings.stop;
    if (stop.requested != nullptr && stop.requested(stop.context)) {
        engine.cancel.fetch_or(CANCEL_STOP, std::memory_order_relaxed);
        return true;
    }
    return false;
}

bool stopped(const Engine &engine) { return (engine.cancel.load(std::memory_order_relaxed) & CANCEL_STOP) != 0; }

uint32_t crcOf(const uint8_t *data, uint64_t length) {
    uint32_t crc = 0;
    updateCrc(crc, nullptr, 0);
    uint32_t value = 0; // the CRC of no bytes
    while (length != 0) {
        const uint32_t step = length > 0x40000000u ? 0x40000000u : static_cast<uint32_t>(length);
        value = updateCrc(crc, data, step);
        data += step;
        length -= step;
    }
    return value;
}

void finishSlot(Slot &slot) { slot.done.store(1, std::memory_order_release); }

uint8_t *bytePart(const Slot &slot) { return pieceBytes(slot.buffers, slot.result); }

void runKnown(void *context) {
    Slot &slot = *static_cast<Slot *>(context);
    if (stopRequested(*slot.engine)) {
        slot.result = PieceResult{};
        slot.result.end = PIECE_CANCELLED;
        finishSlot(slot);
        return;
    }
    decodePiece(slot.request, slot.buffers, slot.result);
    slot.bytesCrc = crcOf(bytePart(slot), slot.result.byteCount);
    slot.crc = slot.bytesCrc;
    finishSlot(slot);
}

// Tries each candidate start in the search range until one decodes.
void runGuess(void *context) {
    Slot &slot = *static_cast<Slot *>(context);
    const ParallelInput &input = slot.engine->input;
    uint64_t from = slot.request.start.bit;
    slot.result.end = PIECE_FAILED;
    while (from < slot.searchUntil && slot.engine->cancel.load(std::memory_order_relaxed) == 0 &&
           !stopRequested(*slot.engine)) {
        slot.found = findBlockStart(input.data, input.size, from, slot.searchUntil);
        if (slot.found.bit == NO_BLOCK_START) {
            break;
        }
        PieceRequest request = slot.request;
        request.start = ResumePoint{slot.found.bit, slot.found.bit, 0, RESUME_AT_BLOCK, 0};
        decodePiece(request, slot.buffers, slot.result);
        if (slot.result.end != PIECE_FAILED) {
            break;
        }
        from = slot.found.bit + 1;
    }
    if (slot.result.end != PIECE_FAILED && slot.result.end != PIECE_CANCELLED) {
        slot.bytesCrc = crcOf(bytePart(slot), slot.result.byteCount);
    }
    finishSlot(slot);
}

void runResolve(void *context) {
    Slot &slot = *static_cast<Slot *>(context);
    uint16_t *symbols = pieceSymbols(slot.buffers) + HISTORY_SIZE;
    const uint32_t prefixCrc = resolveMarkers(symbols, slot.result.symbolCount, slot.history);
    slot.crc = combineCrc(prefixCrc, slot.bytesCrc, slot.result.byteCount);
    finishSlot(slot);
}

// A slot the member has no more chunks for gives its pages back on the pool, side by side with
// the last pieces: on 15 threads, freeing them all on the calling thread after the last write
// took a fifth of the time.
void runDiscard(void *context) {
    Slot &slot = *static_cast<Slot *>(context);
    discardPages(slot.buffers.memory, pieceMemorySize(slot.buffers.bound));
    finishSlot(slot);
}

// Before a slot's task runs, on the pool or on the calling thread.
void markLaunched(Slot &slot) {
    slot.done.store(0, std::memory_order_relaxed);
    slot.launched = true;
}

void launch(Engine &engine, Slot &slot, void (*run)(void *), uint64_t priority) {
    markLaunched(slot);
    submitTask(engine.pool, run, &slot, priority);
}

void waitFor(Engine &engine, Slot &slot) {
    while (!waitForTask(engine.pool, slot.done, STOP_POLL)) {
        stopRequested(engine);
    }
    slot.launched = false;
}

// Writes member output in whole windows only, until the member is checked, and never the last
// WRITER_HOLD bytes put: a member that fails then has written no more than the sequential loop
// would have, which takes it up from there. That loop writes every window but the one pending
// when it stops (at most a window and its slack), and that one even when it was full: a window
// completed by the token whose refill met the end of a truncated input is not written.
constexpr uint32_t WRITER_HOLD = HISTORY_SIZE + WINDOW_SLACK;
constexpr uint32_t CARRY_SIZE = HISTORY_SIZE + WRITER_HOLD;

struct Writer {
    const OutputSink &sink;
    uint8_t *carry; // CARRY_SIZE bytes: what was put and not written
    uint32_t carried;
    uint64_t written; // of this member
    bool failed;
};

bool writeOut(Writer &writer, const uint8_t *data, uint64_t length) {
    uint64_t done = 0;
    while (done < length) {
        const uint64_t step = length - done > (uint64_t{1} << 30) ? (uint64_t{1} << 30) : length - done;
        if (writer.sink.write(writer.sink.context, data + done, static_cast<uint32_t>(step)) != 0) {
            writer.failed = true;
            return false;
        }
        done += step;
        writer.written += step;
    }
    return true;
}

void put(Writer &writer, const uint8_t *data, uint64_t length) {
    if (writer.failed) {
        return;
    }
    const uint64_t total = writer.carried + length;
    const uint64_t writable = total > WRITER_HOLD ? (total - WRITER_HOLD) / HISTORY_SIZE * HISTORY_SIZE : 0;
    if (writable == 0) {
        // total is below CARRY_SIZE here
        std::memcpy(writer.carry + writer.carried, data, length);
        writer.carried = static_cast<uint32_t>(total);
        return;
    }
    const uint64_t fromCarry = writable < writer.carried ? writable : writer.carried;
    if (!writeOut(writer, writer.carry, fromCarry)) {
        return;
    }
    if (fromCarry < writer.carried) {
        // Part of the carry stays: the rest of it, then all of data.
        const uint32_t left = writer.carried - static_cast<uint32_t>(fromCarry);
        std::memmove(writer.carry, writer.carry + fromCarry, left);
        std::memcpy(writer.carry + left, data, length);
        writer.carried = left + static_cast<uint32_t>(length);
        return;
    }
    const uint64_t fromData = writable - fromCarry;
    if (!writeOut(writer, data, fromData)) {
        return;
    }
    writer.carried = static_cast<uint32_t>(length - fromData);
    std::memcpy(writer.carry, data + fromData, writer.carried);
}

// The rest of a checked member: its whole windows one by one, as the sequential loop writes
// them, so that a sink that refuses the tail refuses nothing before it; then the tail.
void flushCarry(Writer &writer) {
    uint32_t done = 0;
    while (!writer.failed && done < writer.carried) {
        const uint32_t left = writer.carried - done;
        const uint32_t step = left > HISTORY_SIZE ? HISTORY_SIZE : left;
        if (!writeOut(writer, writer.carry + done, step)) {
            return;
        }
        done += step;
    }
    writer.carried = 0;
}

// The history after a piece, from the history before it: its last bytes, its last symbols read
// through the old history, then what is left of the old history.
void advanceHistory(uint8_t *history, const Slot &slot) {
    uint8_t next[HISTORY_SIZE];
    uint64_t fill = HISTORY_SIZE;
    const uint64_t fromBytes = slot.result.byteCount < fill ? slot.result.byteCount : fill;
    fill -= fromBytes;
    std::memcpy(next + fill, bytePart(slot) + slot.result.byteCount - fromBytes, fromBytes);
    const uint64_t fromSymbols = slot.result.symbolCount < fill ? slot.result.symbolCount : fill;
    fill -= fromSymbols;
    const uint16_t *symbols = pieceSymbols(slot.buffers) + HISTORY_SIZE + slot.result.symbolCount - fromSymbols;
    for (uint64_t i = 0; i < fromSymbols; ++i) {
        next[fill + i] = resolvedByte(symbols[i], history);
    }
    std::memcpy(next, history + HISTORY_SIZE - fill, fill);
    std::memcpy(history, next, HISTORY_SIZE);
}

// Where the compressed data of a member at offset begin; 0 when its header is not one the
// parallel path takes (the sequential loop then says what is wrong).
uint64_t compressedStart(const uint8_t *data, uint64_t size, uint64_t offset) {
    if (size - offset < 10 || data[offset] != 0x1F || data[offset + 1] != 0x8B || data[offset + 2] != 8 ||
        (data[offset + 3] & FLAGS_REFUSED) != 0) {
        return 0;
    }
    const uint32_t flags = data[offset + 3];
    uint64_t at = offset + 10;
    if (flags & FLAG_EXTRA) {
        if (size - at < 2) {
            return 0;
        }
        at += 2 + (data[at] | uint32_t{data[at + 1]} << 8);
    }
    for (uint32_t field : {FLAG_NAME, FLAG_COMMENT}) {
        if (flags & field) {
            while (at < size && data[at] != 0) {
                ++at;
            }
            ++at;
        }
    }
    return at < size ? at : 0;
}

struct MemberOutcome {
    bool decoded;     // checked against its trailer, all written
    bool stopped;     // the stop input ended it
    bool writeFailed; // the sink refused bytes
    bool oneChunk;    // ended inside its first chunk
    uint64_t end;     // past its trailer
    uint64_t written; // bytes the sink took
};

constexpr uint32_t SPARE_SLOTS = 6;
// Spares that continuations ahead of the writer leave for the pieces at the writer.
constexpr uint32_t SPARES_KEPT = 2;

struct Chain {
    Engine &engine;
    Slot *slots;               // chunksAhead of them, chunk j in slot j % chunksAhead
    Slot *spares[SPARE_SLOTS]; // for the pieces after a full one
    uint32_t freeSpares;       // bit i: spares[i] is free
    uint64_t first;            // bit of the first block
    uint64_t chunkBits;
    uint64_t chunks;   // chunks of the member's grid
    uint64_t launched; // chunks launched so far
    // Pieces confirmed and in order, waiting for their markers to be resolved and to be written.
    Slot **queue; // a ring of one entry per slot
    uint32_t queueSize;
    uint32_t queueHead;
    uint32_t queueLength;
    uint32_t crc;
    uint64_t length;
};

uint64_t searchStart(const Chain &chain, uint64_t chunk) {
    return chunk == 0 ? chain.first : (chain.first / 8 + chunk * (chain.chunkBits / 8)) * 8;
}

uint64_t stopOf(const Chain &chain, uint64_t chunk) {
    return chunk + 1 < chain.chunks ? searchStart(chain, chunk + 1) : NO_STOP;
}

Slot &slotOf(const Chain &chain, uint64_t chunk) { return chain.slots[chunk % chain.engine.ahead]; }

void launchGuess(Chain &chain) {
    const uint64_t chunk = chain.launched++;
    Slot &slot = slotOf(chain, chunk);
    const uint64_t from = searchStart(chain, chunk);
    const uint64_t limit = from + chain.engine.settings.finderDistance * 8;
    const uint64_t next = stopOf(chain, chunk);
    slot.request = PieceRequest{
        chain.engine.input.data, chain.engine.input.size, ResumePoint{from, from, 0, RESUME_AT_BLOCK, 0}, next, nullptr,
        &chain.engine.cancel};
    slot.searchUntil = limit < next ? limit : next;
    slot.guessed = true;
    launch(chain.engine, slot, runGuess, chunk + 1);
}

void prepareKnown(Chain &chain, Slot &slot, const ResumePoint &start, uint64_t stop, const uint8_t *history) {
    std::memcpy(slot.history, history, HISTORY_SIZE);
    slot.request =
        PieceRequest{chain.engine.input.data, chain.engine.input.size, start, stop, slot.history, &chain.engine.cancel};
    slot.guessed = false;
}

void launchKnown(Chain &chain, Slot &slot, const ResumePoint &start, uint64_t stop, const uint8_t *history) {
    prepareKnown(chain, slot, start, stop, history);
    launch(chain.engine, slot, runKnown, URGENT);
}

// Starts the workers once; false where not one could start.
bool ensurePool(Engine &engine) {
    if (!engine.poolTried) {
        engine.poolTried = true;
        const uint32_t started = startPool(engine.pool, engine.threads);
        engine.counts.fewerThreads += engine.threads - started;
    }
    return engine.pool.started != 0;
}

bool startsAt(const Chain &chain, const Slot &slot, uint64_t bit) {
    if (slot.result.end == PIECE_FAILED || slot.result.end == PIECE_CANCELLED) {
        return false;
    }
    if (slot.found.bit == bit) {
        return true;
    }
    return slot.found.storedByte != 0 &&
           storedLengthByte(chain.engine.input.data, chain.engine.input.size, bit) == slot.found.storedByte;
}

bool isSpare(const Chain &chain, const Slot *slot, uint32_t &index) {
    for (index = 0; index < SPARE_SLOTS; ++index) {
        if (chain.spares[index] == slot) {
            return true;
        }
    }
    return false;
}

// Writes the oldest confirmed piece once resolved, and gives its slot to the next guess.
void writeHead(Chain &chain, Writer &writer) {
    Slot &slot = *chain.queue[chain.queueHead];
    chain.queueHead = (chain.queueHead + 1) % chain.queueSize;
    --chain.queueLength;
    waitFor(chain.engine, slot);
    const uint64_t pieceLength = slot.result.symbolCount + slot.result.byteCount;
    chain.crc = combineCrc(chain.crc, slot.crc, pieceLength);
    chain.length += pieceLength;
    chain.engine.counts.output += pieceLength;
    chain.engine.counts.marked += slot.result.symbolCount;
    put(writer, reinterpret_cast<const uint8_t *>(pieceSymbols(slot.buffers) + HISTORY_SIZE), slot.result.symbolCount);
    put(writer, bytePart(slot), slot.result.byteCount);
    uint32_t spare = 0;
    if (isSpare(chain, &slot, spare)) {
        chain.freeSpares |= 1u << spare;
    } else if (chain.launched < chain.chunks) {
        launchGuess(chain);
    } else {
        launch(chain.engine, slot, runDiscard, LAST);
    }
}

void drain(Chain &chain) {
    chain.engine.cancel.fetch_or(CANCEL_DRAIN, std::memory_order_relaxed);
    for (uint32_t i = 0; i < chain.engine.ahead; ++i) {
        if (chain.slots[i].launched) {
            waitFor(chain.engine, chain.slots[i]);
        }
    }
    for (Slot *slot : chain.spares) {
        if (slot->launched) {
            waitFor(chain.engine, *slot);
        }
    }
    chain.engine.cancel.fetch_and(~CANCEL_DRAIN, std::memory_order_relaxed);
}

// A piece ahead of the writer that filled its bound goes on at once in a spare, from where it
// stopped and without its history, instead of from the writer's turn with it: where every
// piece of a stretch fills its bound, the pieces would otherwise be decoded one after another
// while the threads wait. Some spares stay for the pieces at the writer.
void continueAhead(Chain &chain, uint64_t chunk) {
    for (uint64_t next = chunk + 1; next < chain.launched; ++next) {
        Slot *last = &slotOf(chain, next);
        while (last->continuation != nullptr) {
            last = last->continuation;
        }
        if (!last->launched || last->done.load(std::memory_order_acquire) == 0 || last->result.end != PIECE_FULL) {
            continue;
        }
        if (__builtin_popcount(chain.freeSpares) <= static_cast<int>(SPARES_KEPT)) {
            return;
        }
        const uint32_t index = static_cast<uint32_t>(__builtin_ctz(chain.freeSpares));
        chain.freeSpares &= ~(1u << index);
        Slot &spare = *chain.spares[index];
        spare.request = PieceRequest{
            chain.engine.input.data, chain.engine.input.size, last->result.resume, last->request.stopBit, nullptr,
            &chain.engine.cancel};
        spare.guessed = true;
        spare.continuation = nullptr;
        last->continuation = &spare;
        ++chain.engine.counts.ahead;
        launch(chain.engine, spare, runKnown, next + 1);
    }
}

// Waits for a slot of the chunk at the writer, going on meanwhile with pieces ahead.
void awaitSlot(Chain &chain, Slot &slot, uint64_t chunk) {
    WorkerPool &pool = chain.engine.pool;
    uint64_t seen = ~uint64_t{0};
    while (slot.done.load(std::memory_order_acquire) == 0) {
        continueAhead(chain, chunk);
        seen = waitForTaskOrAny(pool, slot.done, seen, STOP_POLL);
        stopRequested(chain.engine);
    }
    slot.launched = false;
}

// The continuations of a guess that proved wrong: their spares are free again.
void dropContinuations(Chain &chain, Slot &slot) {
    Slot *next = slot.continuation;
    slot.continuation = nullptr;
    chain.engine.counts.dropped += next != nullptr ? 1 : 0;
    while (next != nullptr) {
        if (next->launched) {
            waitFor(chain.engine, *next);
        }
        uint32_t index = 0;
        if (isSpare(chain, next, index)) {
            chain.freeSpares |= 1u << index;
        }
        Slot *after = next->continuation;
        next->continuation = nullptr;
        next = after;
    }
}

Slot &takeSpare(Chain &chain, Writer &writer) {
    while (chain.freeSpares == 0) {
        writeHead(chain, writer);
    }
    const uint32_t index = static_cast<uint32_t>(__builtin_ctz(chain.freeSpares));
    chain.freeSpares &= ~(1u << index);
    return *chain.spares[index];
}

// Whether the first piece of a member says that more threads would gain: not for data stored
// as they are (the one-thread loop copies them at the speed of memory), nor for data so
// repetitive that the piece filled its bound from a small part of its chunk (its pieces follow
// each other on one thread anyway), nor where it filled its bound half a chunk past its stop
// without meeting a block start, or inside its first block (blocks longer than chunks, which
// the guesses cannot meet).
bool gains(const Chain &chain, const Slot &first) {
    const PieceResult &result = first.result;
    const uint64_t output = result.symbolCount + result.byteCount;
    const uint64_t end = result.end == PIECE_FULL ? result.resume.bit : result.endBit;
    const uint64_t compressed = (end - first.request.start.bit) / 8;
    if (output < compressed + compressed / 32) {
        return false;
    }
    if (result.end != PIECE_FULL) {
        return true;
    }
    const uint64_t stop = first.request.stopBit;
    const bool longBlock =
        (stop != NO_STOP && result.resume.bit > stop + chain.chunkBits / 2) ||
        (result.resume.where != RESUME_IN_STORED && result.resume.blockBit == first.request.start.bit);
    return output / 16 <= compressed && !longBlock;
}

// A member of one final block has no block start for a guess to meet: its first chunk would
// decode all of it, so it goes to one thread before any decoding.
bool oneFinalBlock(const ParallelSettings &settings, const uint8_t *data, uint64_t start) {
    return start != 0 && settings.leaveWhatCannotGain && (data[start] & 1) != 0;
}

bool tooSmall(const ParallelSettings &settings, uint64_t compressed) {
    const uint64_t twoChunks = 2 * settings.chunkSize;
    return compressed < (settings.smallestMember > twoChunks ? settings.smallestMember : twoChunks);
}

MemberOutcome decodeMember(Chain &chain, uint64_t start, Writer &writer, uint8_t *history) {
    Engine &engine = chain.engine;
    const ParallelInput &input = engine.input;
    const uint32_t ahead = engine.ahead;
    chain.first = start * 8;
    chain.chunks = (input.size - start + chain.chunkBits / 8 - 1) / (chain.chunkBits / 8);
    chain.freeSpares = (1u << SPARE_SLOTS) - 1;
    for (uint32_t i = 0; i < ahead; ++i) {
        chain.slots[i].continuation = nullptr;
    }
    for (Slot *spare : chain.spares) {
        spare->continuation = nullptr;
    }
    chain.queueHead = 0;
    chain.queueLength = 0;
    chain.crc = 0;
    chain.length = 0;
    MemberOutcome outcome{false, false, false, true, 0, 0};
    std::memset(history, 0, HISTORY_SIZE);
    writer.carried = 0;
    writer.written = 0;

    chain.launched = 1;
    const ResumePoint first{chain.first, chain.first, 0, RESUME_AT_BLOCK, 0};
    // Guesses go out at once, or, where the first piece decides whether threads gain, after it.
    // That piece is then decoded here, and threads start only once it says they gain: a process
    // that never started one keeps the allocator's single-thread path for the sequential loop.
    const bool judging = engine.settings.leaveWhatCannotGain;
    if (judging && !engine.poolTried) {
        Slot &slot = slotOf(chain, 0);
        prepareKnown(chain, slot, first, stopOf(chain, 0), history);
        markLaunched(slot);
        // A smaller first piece: the threads start sooner, and a member they cannot speed up
        // costs less before it is declined. The chain goes on from its end as from any full piece.
        const uint64_t bound = slot.buffers.bound;
        slot.buffers.bound = engine.settings.judgedBound < bound ? engine.settings.judgedBound : bound;
        runKnown(&slot);
        slot.buffers.bound = bound;
    } else {
        if (!ensurePool(engine)) {
            return outcome; // nothing is written: the sequential loop takes the member
        }
        launchKnown(chain, slotOf(chain, 0), first, stopOf(chain, 0), history);
    }
    while (!judging && chain.launched < chain.chunks && chain.launched < ahead) {
        launchGuess(chain);
    }

    uint64_t chunk = 0;
    Slot *current = &slotOf(chain, 0);
    for (;;) {
        awaitSlot(chain, *current, chunk);
        if (stopped(engine)) {
            outcome.stopped = true;
            break;
        }
        if (current->result.end == PIECE_FAILED || current->result.end == PIECE_CANCELLED) {
            break;
        }
        if (judging && current == &slotOf(chain, 0) && chunk == 0) {
            if (!gains(chain, *current)) {
                ++engine.counts.declined;
                break; // nothing is written yet: the sequential loop takes the member
            }
            if (!ensurePool(engine)) {
                break; // nothing is written yet either
            }
            while (chain.launched < chain.chunks && chain.launched < ahead) {
                launchGuess(chain);
            }
        }
        // The history after this piece is all the next one needs: its markers are resolved on
        // the pool meanwhile, from a copy of the history before it.
        const bool resolving = current->guessed && current->result.symbolCount != 0;
        if (resolving) {
            std::memcpy(current->history, history, HISTORY_SIZE);
        } else if (current->guessed) {
            current->crc = current->bytesCrc;
        }
        advanceHistory(history, *current);
        if (resolving) {
            launch(engine, *current, runResolve, chunk);
            ++engine.counts.resolved;
        }
        // Writing frees slots for new guesses, this one's too: what follows is taken first.
        const PieceResult result = current->result;
        const uint64_t stop = current->request.stopBit;
        chain.queue[(chain.queueHead + chain.queueLength) % chain.queueSize] = current;
        ++chain.queueLength;
        while (chain.queueLength != 0 && chain.queue[chain.queueHead]->done.load(std::memory_order_acquire) != 0) {
            writeHead(chain, writer);
        }
        if (result.end == PIECE_MEMBER_END) {
            while (chain.queueLength != 0) {
                writeHead(chain, writer);
            }
            if (writer.failed) {
                outcome.writeFailed = true;
                break;
            }
            const uint64_t trailer = (result.endBit + 7) / 8;
            if (trailer + 8 > input.size) {
                break;
            }
            const uint8_t *bytes = input.data + trailer;
            const uint32_t expectedCrc =
                bytes[0] | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
            const uint32_t expectedLength =
                bytes[4] | uint32_t{bytes[5]} << 8 | uint32_t{bytes[6]} << 16 | uint32_t{bytes[7]} << 24;
            if (expectedCrc != chain.crc || expectedLength != static_cast<uint32_t>(chain.length)) {
                break;
            }
            flushCarry(writer);
            outcome.writeFailed = writer.failed;
            outcome.decoded = !writer.failed;
            outcome.end = trailer + 8;
            outcome.oneChunk = chunk == 0;
            ++engine.counts.members;
            break;
        }
        if (writer.failed) {
            outcome.writeFailed = true;
            break;
        }
        if (result.end == PIECE_FULL) {
            ++engine.counts.full;
            // Inside one long block the chain meets no chunk's start for a while: what the pieces
            // have read goes back as they go, not only at the next chunk.
            if (input.release != nullptr) {
                input.release(input.context, current->request.start.bit / 8);
            }
            Slot *next = current->continuation;
            current->continuation = nullptr;
            if (next == nullptr) {
                next = &takeSpare(chain, writer);
                launchKnown(chain, *next, result.resume, stop, history);
            }
            current = next;
            continue;
        }
        // At a block boundary past the next chunk's search start: that chunk's true start.
        const uint64_t boundary = result.endBit;
        ++chunk;
        while (chain.launched <= chunk) {
            writeHead(chain, writer);
        }
        if (input.release != nullptr && chunk >= 2) {
            input.release(input.context, searchStart(chain, chunk - 1) / 8);
        }
        Slot &next = slotOf(chain, chunk);
        awaitSlot(chain, next, chunk);
        if (startsAt(chain, next, boundary)) {
            ++engine.counts.hits;
        } else {
            ++engine.counts.misses;
            dropContinuations(chain, next);
            launchKnown(chain, next, ResumePoint{boundary, boundary, 0, RESUME_AT_BLOCK, 0}, stopOf(chain, chunk),
                        history);
        }
        current = &next;
    }
    drain(chain);
    outcome.written = writer.written;
    return outcome;
}

// Buffers of the engine: the slots, each with its piece's memory, the writer's carry, the
// history and the queue. As many slots as memory allows, up to what the settings ask; fewer
// than MINIMUM_SLOTS is none.
struct EngineMemory {
    Slot *slots;
    uint32_t slotCount; // with their piece memory
    uint8_t *carry;
    uint8_t *history;
    Slot **queue;
};

// The chain needs a chunk at the writer, one ahead and its spares.
constexpr uint32_t MINIMUM_SLOTS = 2 + SPARE_SLOTS;

void releaseEngineMemory(EngineMemory &memory, uint32_t allocatedSlots) {
    for (uint32_t i = 0; memory.slots != nullptr && i < allocatedSlots; ++i) {
        heapRelease(memory.slots[i].buffers.memory);
    }
    heapRelease(memory.slots);
    heapRelease(memory.carry);
    heapRelease(memory.history);
    heapRelease(memory.queue);
    memory = EngineMemory{};
}

bool allocateEngineMemory(EngineMemory &memory, uint32_t wanted, uint64_t bound) {
    memory = EngineMemory{};
    memory.slots = static_cast<Slot *>(heapAllocateZeroed(sizeof(Slot) * wanted));
    memory.carry = static_cast<uint8_t *>(heapAllocate(CARRY_SIZE));
    memory.history = static_cast<uint8_t *>(heapAllocate(HISTORY_SIZE));
    // A queue of pointers, not of slots.
    memory.queue = static_cast<Slot **>(heapAllocate(sizeof(Slot *) * wanted)); // NOLINT(bugprone-sizeof-expression)
    uint32_t got = 0;
    if (memory.slots != nullptr && memory.carry != nullptr && memory.history != nullptr && memory.queue != nullptr) {
        while (got < wanted) {
            memory.slots[got].buffers.memory = static_cast<uint8_t *>(heapAllocate(pieceMemorySize(bound)));
            memory.slots[got].buffers.bound = bound;
            if (memory.slots[got].buffers.memory == nullptr) {
                break;
            }
            ++got;
        }
    }
    if (got < MINIMUM_SLOTS) {
        releaseEngineMemory(memory, got);
        return false;
    }
    memory.slotCount = got;
    return true;
}

void addCounts(ParallelCounts &to, const ParallelCounts &from) {
    to.hits += from.hits;
    to.misses += from.misses;
    to.resolved += from.resolved;
    to.full += from.full;
    to.ahead += from.ahead;
    to.dropped += from.dropped;
    to.members += from.members;
    to.declined += from.declined;
    to.output += from.output;
    to.marked += from.marked;
    to.fewerThreads += from.fewerThreads;
}

// What the tail of a member says about the input after it, as the members loop would say it;
// MEMBERS_OK with nothing to report where another member starts.
MembersReport afterMember(const uint8_t *data, uint64_t size, uint64_t offset, uint32_t members) {
    if (offset == size) {
        return MembersReport{MEMBERS_OK, members, offset, 0};
    }
    uint64_t zeros = 0;
    while (offset + zeros < size && data[offset + zeros] == 0) {
        ++zeros;
    }
    if (offset + zeros == size) {
        return MembersReport{MEMBERS_TRAILING_ZEROS, members, offset, zeros};
    }
    if (zeros != 0 || size - offset < 2 || data[offset] != 0x1F || data[offset + 1] != 0x8B) {
        return MembersReport{MEMBERS_TRAILING_GARBAGE, members, offset, 0};
    }
    return MembersReport{-1, members, offset, 0};
}

// The members from the first on, each through the chain or, where threads cannot gain, through
// the sequential loop, which then takes the rest of the input.
MembersReport runMembers(Engine &engine, Chain &chain, Writer &writer, uint8_t *history, const OutputSink &sink) {
    const ParallelInput &input = engine.input;
    const ParallelSettings &settings = engine.settings;
    const uint8_t *data = input.data;
    const uint64_t size = input.size;
    uint64_t offset = 0;
    uint32_t members = 0;
    bool parallel = true;
    for (;;) {
        if (members != 0) {
            const MembersReport tail = afterMember(data, size, offset, members);
            if (tail.status != -1) {
                return tail;
            }
        }
        if (stopRequested(engine)) {
            return MembersReport{MEMBERS_TRUNCATED, members, offset, 0};
        }
        const uint64_t start = compressedStart(data, size, offset);
        const bool oneBlock = oneFinalBlock(settings, data, start);
        if (start == 0 || !parallel || tooSmall(settings, size - start) || oneBlock) {
            engine.counts.declined += oneBlock ? 1 : 0;
            return decodeSequentialFrom(input, offset, members, 0, sink, settings.stop);
        }
        const MemberOutcome outcome = decodeMember(chain, start, writer, history);
        if (outcome.stopped) {
            return MembersReport{MEMBERS_TRUNCATED, members, offset, 0};
        }
        if (outcome.writeFailed) {
            return MembersReport{MEMBERS_WRITE_FAILED, members, offset, 0};
        }
        if (!outcome.decoded) {
            return decodeSequentialFrom(input, offset, members, outcome.written, sink, settings.stop);
        }
        ++members;
        offset = outcome.end;
        // After a small member, one thread does as well without the guesses.
        parallel = !outcome.oneChunk;
    }
}

} // namespace

ParallelSettings defaultParallelSettings(uint32_t threads) {
    ParallelSettings settings{};
    settings.threads = threads;
    settings.chunkSize = uint64_t{1} << 19;
    settings.finderDistance = uint64_t{1} << 19;
    settings.outputBound = uint64_t{4} << 20;
    settings.judgedBound = uint64_t{1} << 20;
    // Half as many again as threads: pieces waiting to be resolved and written still leave each
    // thread a chunk to decode (15 threads: 10 % faster than threads + 2, 250 MiB resident).
    settings.chunksAhead = threads + threads / 2 + 2;
    settings.leaveWhatCannotGain = true;
    // Under 4 MiB the threads' start and the first chunks' markers cost more than they gain.
    settings.smallestMember = uint64_t{4} << 20;
    return settings;
}

MembersReport decodeMembersParallel(const ParallelInput &input, const OutputSink &sink,
                                    const ParallelSettings &settings) {
    // Too small to gain, or a first member of one block: no threads, no buffers.
    const bool oneBlock = oneFinalBlock(settings, input.data, compressedStart(input.data, input.size, 0));
    if (tooSmall(settings, input.size) || oneBlock || settings.threads == 0) {
        if (oneBlock && settings.counts != nullptr) {
            ++settings.counts->declined;
        }
        return decodeSequentialFrom(input, 0, 0, 0, sink, settings.stop);
    }
    const uint32_t threads = settings.threads < POOL_MAX_THREADS ? settings.threads : POOL_MAX_THREADS;
    const uint32_t mostAhead = POOL_QUEUE_CAPACITY - SPARE_SLOTS;
    const uint32_t askedAhead = settings.chunksAhead < mostAhead ? settings.chunksAhead : mostAhead;
    EngineMemory memory{};
    if (askedAhead < 2 || !allocateEngineMemory(memory, askedAhead + SPARE_SLOTS, settings.outputBound)) {
        // The sequential loop needs far less, and says what one thread would say.
        if (settings.counts != nullptr) {
            settings.counts->fewerThreads += settings.threads;
        }
        return decodeSequentialFrom(input, 0, 0, 0, sink, settings.stop);
    }
    // Short of slots: as many fewer threads as chunks ahead, at least one.
    const uint32_t ahead = memory.slotCount - SPARE_SLOTS;
    const uint32_t missing = askedAhead - ahead;
    const uint32_t workers = threads > missing ? threads - missing : 1;
    Slot *slots = memory.slots;
    MembersReport report{MEMBERS_NO_MEMORY, 0, 0, 0};
    {
        Engine engine{input, settings, workers, ahead, false, {}, {}, {0}};
        engine.counts.fewerThreads = settings.threads - workers;
        for (uint32_t i = 0; i < memory.slotCount; ++i) {
            slots[i].engine = &engine;
        }
        Chain chain{engine, slots, {}, 0, 0, settings.chunkSize * 8, 0, 0, memory.queue, memory.slotCount, 0, 0, 0, 0};
        for (uint32_t i = 0; i < SPARE_SLOTS; ++i) {
            chain.spares[i] = &slots[ahead + i];
        }
        Writer writer{sink, memory.carry, 0, 0, false};
        report = runMembers(engine, chain, writer, memory.history, sink);
        stopPool(engine.pool);
        if (settings.counts != nullptr) {
            addCounts(*settings.counts, engine.counts);
        }
    }
    releaseEngineMemory(memory, memory.slotCount);
    return report;
}

} // namespace qxungz
