// SPDX-License-Identifier: MIT
#include "parallel/engineSlots.h"

#include "output/crc32.h"
#include "parallel/combineCrc.h"
#include "parallel/discardPages.h"
#include "parallel/heldInput.h"

namespace qxungz {

namespace {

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

bool storedSpansWindow(const uint8_t *data, uint64_t size, const BlockStart &start) {
    const uint64_t at = start.storedByte;
    return at != 0 && at + 2 <= size && (data[at] | uint32_t{data[at + 1]} << 8) >= HISTORY_SIZE;
}

void finishSlot(Slot &slot) { slot.done.store(1, std::memory_order_release); }

// Says the task has begun; true where its own halt came first, and it must read nothing.
bool beginTask(Slot &slot) {
    slot.started.store(1, std::memory_order_seq_cst);
    return slot.request.cancel == &slot.halt && slot.halt.load(std::memory_order_seq_cst) != 0;
}

// The resolved symbols (as bytes, where they were resolved in place), then the bytes.
void placePiece(Slot &slot) {
    const PositionalSink *sink = slot.engine->settings.positional;
    if (slot.placeAt == NO_PLACE || sink == nullptr) {
        return;
    }
    const uint64_t symbols = slot.result.symbolCount;
    slot.placed = 0;
    if (symbols != 0) {
        const auto *resolved = reinterpret_cast<const uint8_t *>(pieceSymbols(slot.buffers) + HISTORY_SIZE);
        slot.placed = sink->writeAt(sink->context, resolved, symbols, slot.placeAt);
        if (slot.placed != symbols) {
            return;
        }
    }
    if (slot.result.byteCount != 0) {
        slot.placed += sink->writeAt(sink->context, bytePart(slot), slot.result.byteCount, slot.placeAt + symbols);
    }
}

// On an input still arriving, the bytes a piece waits for before it starts: half a chunk past
// its stop, where the block it is in likely ends, or a bound's worth where it has none; a bound's
// worth more each time it failed for want of them.
uint64_t pastTheStop(const Slot &slot) { return slot.engine->settings.chunkSize / 2; }

uint64_t pieceReach(const Slot &slot) {
    const PieceRequest &request = slot.request;
    return request.stopBit == NO_STOP ? request.start.bit / 8 + slot.buffers.bound
                                      : request.stopBit / 8 + pastTheStop(slot);
}

} // namespace

BlockStart firstGuessStart(const Slot &slot, const uint8_t *data, uint64_t size) {
    const uint64_t from = slot.request.start.bit;
    const BlockStart after = startAfterStoredBlock(data, size, slot.lookFrom, from, slot.searchUntil);
    return after.bit != NO_BLOCK_START ? after : findBlockStart(data, size, from, slot.searchUntil);
}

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

uint8_t *bytePart(const Slot &slot) { return pieceBytes(slot.buffers, slot.result); }

void runKnown(void *context) {
    Slot &slot = *static_cast<Slot *>(context);
    if (stopRequested(*slot.engine)) {
        slot.result = PieceResult{};
        slot.result.end = PIECE_CANCELLED;
        finishSlot(slot);
        return;
    }
    if (beginTask(slot)) {
        slot.result = PieceResult{};
        slot.result.end = PIECE_CANCELLED;
        finishSlot(slot);
        return;
    }
    const ParallelInput &input = slot.engine->input;
    bool ended = true;
    slot.request.size = bytesHeld(input, pieceReach(slot), ended);
    slot.engine->pieces.fetch_add(1, std::memory_order_relaxed);
    decodePiece(slot.request, slot.buffers, slot.result);
    // A piece on the writer's path that failed where the input had not all come: again with more.
    while (slot.result.end == PIECE_FAILED && !ended) {
        const uint64_t more = bytesHeld(input, slot.request.size + slot.buffers.bound, ended);
        if (more == slot.request.size) {
            break;
        }
        slot.request.size = more;
        slot.engine->pieces.fetch_add(1, std::memory_order_relaxed);
        decodePiece(slot.request, slot.buffers, slot.result);
    }
    slot.bytesCrc = crcOf(bytePart(slot), slot.result.byteCount);
    slot.crc = slot.bytesCrc;
    finishSlot(slot);
}

void endAtBlock(Slot &slot, const BlockMark &mark) {
    PieceResult &result = slot.result;
    result.end = PIECE_AT_BOUNDARY;
    result.endBit = mark.bit;
    result.symbolCount = mark.symbolCount;
    result.byteCount = mark.byteCount;
    slot.bytesCrc = crcOf(bytePart(slot), result.byteCount);
    slot.crc = slot.bytesCrc;
}

// Tries each candidate start in the search range until one decodes.
void runGuess(void *context) {
    Slot &slot = *static_cast<Slot *>(context);
    const ParallelInput &input = slot.engine->input;
    uint64_t from = slot.request.start.bit;
    uint64_t failedAt = NO_BLOCK_START; // where the last start's piece failed
    slot.result.end = PIECE_FAILED;
    if (beginTask(slot)) {
        finishSlot(slot);
        return;
    }
    slot.request.size = bytesHeld(input, slot.searchUntil / 8 + pastTheStop(slot));
    while (from < slot.searchUntil && slot.engine->cancel.load(std::memory_order_relaxed) == 0 &&
           slot.halt.load(std::memory_order_relaxed) == 0 && !stopRequested(*slot.engine)) {
        // Inside stored data, the block's end: no find within its payload is tried.
        slot.found = from == slot.request.start.bit
                         ? firstGuessStart(slot, input.data, slot.request.size)
                         : findBlockStart(input.data, slot.request.size, from, slot.searchUntil);
        if (slot.found.bit == NO_BLOCK_START) {
            break;
        }
        slot.trying.store(slot.found.bit, std::memory_order_release);
        PieceRequest request = slot.request;
        request.start = ResumePoint{slot.found.bit, slot.found.bit, 0, RESUME_AT_BLOCK, 0};
        // No copy reaches back past a stored block of a window's length or more: the piece is
        // decoded as bytes from its start, with the slot's history for one that is never read.
        if (storedSpansWindow(input.data, slot.request.size, slot.found)) {
            request.history = slot.history;
        }
        slot.engine->pieces.fetch_add(1, std::memory_order_relaxed);
        decodePiece(request, slot.buffers, slot.result);
        if (slot.result.end != PIECE_FAILED) {
            break;
        }
        // Two starts that fail in the same block share their blocks from there on, as does every
        // later start that reaches it: a member cut or damaged ahead, in small blocks, would
        // otherwise be decoded again from each block start of the chunk to the same fault.
        if (slot.result.endBit == failedAt) {
            break;
        }
        // A start that decoded a whole block and read the next one's header is taken for the
        // chunk's: the fault lies ahead, in the member, and the chain takes up the piece from its
        // last block. A later start would decode to the same fault again.
        if (slot.result.lastStarts[0].bit != NO_LAST_START && slot.result.lastStarts[0].bit > slot.found.bit) {
            break;
        }
        failedAt = slot.result.endBit;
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
    placePiece(slot);
    finishSlot(slot);
}

void runPlace(void *context) {
    Slot &slot = *static_cast<Slot *>(context);
    placePiece(slot);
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

void markLaunched(Slot &slot) {
    slot.done.store(0, std::memory_order_relaxed);
    slot.started.store(0, std::memory_order_relaxed);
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

bool ensurePool(Engine &engine) {
    if (!engine.poolTried) {
        engine.poolTried = true;
        const uint32_t started = startPool(engine.pool, engine.threads);
        engine.counts.fewerThreads += engine.threads - started;
    }
    return engine.pool.started != 0;
}

} // namespace qxungz
