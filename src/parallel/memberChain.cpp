// SPDX-License-Identifier: MIT
#include "parallel/memberChain.h"

#include <cstring>

#include "parallel/chunkSizePolicy.h"
#include "parallel/combineCrc.h"
#include "parallel/heldInput.h"
#include "parallel/memberFrame.h"
#include "parallel/sequentialLane.h"

namespace qxungz {

namespace {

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

uint64_t searchStart(const Chain &chain, uint64_t chunk) {
    return chunk == 0 ? chain.first : (chain.secondStart + (chunk - 1) * (chain.chunkBits / 8)) * 8;
}

// The chunks of the grid: the first, and those whose search starts inside the input.
uint64_t chunksOf(const Chain &chain) {
    const uint64_t size = chain.engine.input.size;
    const uint64_t step = chain.chunkBits / 8;
    return size > chain.secondStart ? 1 + (size - chain.secondStart + step - 1) / step : 1;
}

// The first piece, judged before any guess went out, says how much output a compressed byte
// makes: the chunks after the first are set that far apart, the first keeping its stop. An input
// still arriving keeps its chunks, which its reading ahead is sized by.
void sizeChunks(Chain &chain, const Slot &first) {
    if (chain.engine.input.growth != nullptr) {
        return;
    }
    const PieceResult &result = first.result;
    const uint64_t end = result.end == PIECE_FULL ? result.resume.bit : result.endBit;
    const uint64_t size =
        chunkSizeFromRatio(chain.engine.settings, result.symbolCount + result.byteCount, (end - chain.first) / 8);
    chain.chunkBits = size * 8;
    chain.chunks = chunksOf(chain);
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
    slot.request = PieceRequest{chain.engine.input.data,
                                chain.engine.input.size,
                                ResumePoint{from, from, 0, RESUME_AT_BLOCK, 0},
                                next,
                                nullptr,
                                &slot.halt,
                                nullptr,
                                0};
    slot.searchUntil = limit < next ? limit : next;
    const uint64_t member = chain.first / 8;
    slot.lookFrom = from / 8 > member + STORED_BLOCK_REACH ? from / 8 - STORED_BLOCK_REACH : member;
    slot.guessed = true;
    slot.placeAt = NO_PLACE;
    slot.reads = true;
    slot.abandoned = false;
    slot.emptied = false;
    slot.trying.store(NO_BLOCK_START, std::memory_order_relaxed);
    slot.halt.store(0, std::memory_order_relaxed);
    launch(chain.engine, slot, runGuess, chunk + 1);
}

// A piece that resumes inside a block reads the block's header again: from the copy the piece
// before it had, where both are in the same block (the input there may be given back already),
// else from the input, where the block began after the piece before it did. The piece before may
// have had this very slot.
struct HeaderSource {
    const uint8_t *bytes; // null: from the input
    uint32_t size;
};

HeaderSource headerBefore(const Slot *before, const ResumePoint &start) {
    if (start.where != RESUME_IN_CODES || before == nullptr || before->request.blockHeader == nullptr ||
        before->request.start.blockBit != start.blockBit) {
        return HeaderSource{nullptr, 0};
    }
    return HeaderSource{before->request.blockHeader, before->request.blockHeaderSize};
}

void copyBlockHeader(const Chain &chain, Slot &slot, const HeaderSource &source) {
    PieceRequest &request = slot.request;
    request.blockHeader = nullptr;
    request.blockHeaderSize = 0;
    if (request.start.where != RESUME_IN_CODES) {
        return;
    }
    if (source.bytes != nullptr) {
        std::memmove(slot.blockHeader, source.bytes, source.size);
        request.blockHeaderSize = source.size;
    } else {
        const uint64_t from = request.start.blockBit / 8;
        const uint64_t left = bytesHeld(chain.engine.input, from + BLOCK_HEADER_COPY) - from;
        request.blockHeaderSize = left < BLOCK_HEADER_COPY ? static_cast<uint32_t>(left) : BLOCK_HEADER_COPY;
        std::memcpy(slot.blockHeader, chain.engine.input.data + from, request.blockHeaderSize);
    }
    request.blockHeader = slot.blockHeader;
}

// before: the piece this one goes on from, or null.
void prepareKnown(Chain &chain, Slot &slot, const ResumePoint &start, uint64_t stop, const uint8_t *history,
                  const Slot *before = nullptr) {
    const HeaderSource header = headerBefore(before, start);
    std::memcpy(slot.history, history, HISTORY_SIZE);
    slot.request = PieceRequest{
        chain.engine.input.data, chain.engine.input.size, start, stop, slot.history, &chain.engine.cancel, nullptr, 0};
    copyBlockHeader(chain, slot, header);
    slot.lookFrom = NO_LOOK_BACK;
    slot.guessed = false;
    slot.placeAt = NO_PLACE;
    slot.reads = true;
    slot.emptied = false;
}

void launchKnown(Chain &chain, Slot &slot, const ResumePoint &start, uint64_t stop, const uint8_t *history,
                 const Slot *before = nullptr) {
    prepareKnown(chain, slot, start, stop, history, before);
    launch(chain.engine, slot, runKnown, URGENT);
}

// Starts the workers once; false where not one could start.

// Whether the slot's piece, ended or failed, began at bit.
bool foundAt(const Chain &chain, const Slot &slot, uint64_t bit) {
    if (slot.found.bit == bit) {
        return true;
    }
    return slot.found.storedByte != 0 &&
           storedLengthByte(chain.engine.input.data, bytesHeld(chain.engine.input, bit / 8 + 8), bit) ==
               slot.found.storedByte;
}

bool startsAt(const Chain &chain, const Slot &slot, uint64_t bit) {
    return slot.result.end != PIECE_FAILED && slot.result.end != PIECE_CANCELLED && foundAt(chain, slot, bit);
}

bool isSpare(const Chain &chain, const Slot *slot, uint32_t &index) {
    for (index = 0; index < SPARE_SLOTS; ++index) {
        if (chain.spares[index] == slot) {
            return true;
        }
    }
    return false;
}

// A slot no piece of the member will need gives its pages back on the pool.
void emptySlot(Chain &chain, Slot &slot) {
    if (!slot.launched && !slot.emptied) {
        slot.reads = false;
        slot.emptied = true;
        launch(chain.engine, slot, runDiscard, LAST);
    }
}

// Every slot whose task has ended gives its pages back; once guessing is given up, none is needed.
void emptyEndedSlots(Chain &chain) {
    const auto empty = [&](Slot &slot) {
        if (slot.launched && slot.done.load(std::memory_order_acquire) != 0) {
            waitFor(chain.engine, slot);
        }
        emptySlot(chain, slot);
    };
    for (uint32_t i = 0; i < chain.engine.ahead; ++i) {
        empty(chain.slots[i]);
    }
    for (Slot *spare : chain.spares) {
        empty(*spare);
    }
}

// Guesses go to the slots in the order of their chunks, chunk c to slot c % ahead once chunk
// c - ahead has passed; one the chain went past while its guess still ran takes its next guess
// once that has ended. A chunk the writer has passed meanwhile gets no guess.
void launchGuesses(Chain &chain) {
    while (chain.guessing && chain.launched < chain.chunks && chain.launched < chain.passed + chain.engine.ahead) {
        Slot &slot = slotOf(chain, chain.launched);
        if (slot.launched) {
            if (slot.done.load(std::memory_order_acquire) == 0) {
                return;
            }
            waitFor(chain.engine, slot);
        }
        if (chain.launched < chain.at) {
            ++chain.launched;
            ++chain.passed;
            continue;
        }
        launchGuess(chain);
    }
}

// The slot of the oldest chunk not yet passed is free for the next guess.
void passSlotOn(Chain &chain) {
    ++chain.passed;
    launchGuesses(chain);
}

// Spares of abandoned continuations whose pieces have ended are free again.
void reclaimSpares(Chain &chain) {
    for (uint32_t i = 0; i < SPARE_SLOTS; ++i) {
        Slot &spare = *chain.spares[i];
        if ((chain.abandonedSpares & (1u << i)) != 0 &&
            (!spare.launched || spare.done.load(std::memory_order_acquire) != 0)) {
            if (spare.launched) {
                waitFor(chain.engine, spare);
            }
            chain.abandonedSpares &= ~(1u << i);
            chain.freeSpares |= 1u << i;
        }
    }
}

// The first bit a task may read: a resumed piece without its header's copy reads it from where its
// block began, a guess from where the length of a stored block it begins in may be.
uint64_t firstBitRead(const Slot &slot) {
    const PieceRequest &request = slot.request;
    const uint64_t bit = request.blockHeader == nullptr && request.start.blockBit < request.start.bit
                             ? request.start.blockBit
                             : request.start.bit;
    return slot.lookFrom != NO_LOOK_BACK && slot.lookFrom * 8 < bit ? slot.lookFrom * 8 : bit;
}

// Where the input must stay, at most upTo: the first byte that a task still running may read.
uint64_t firstKept(const Chain &chain, uint64_t upTo) {
    uint64_t from = upTo;
    const auto keep = [&](const Slot &slot) {
        if (!slot.launched || !slot.reads || slot.done.load(std::memory_order_acquire) != 0) {
            return;
        }
        // Halted before it began: it will read nothing.
        if (slot.halt.load(std::memory_order_seq_cst) != 0 && slot.started.load(std::memory_order_seq_cst) == 0) {
            return;
        }
        const uint64_t bit = firstBitRead(slot);
        from = bit / 8 < from ? bit / 8 : from;
    };
    for (uint32_t i = 0; i < chain.engine.ahead; ++i) {
        keep(chain.slots[i]);
    }
    for (const Slot *spare : chain.spares) {
        keep(*spare);
    }
    return from;
}

// Inside a long block: a halted task that has begun ends within a candidate or a step of its
// piece, and holds what it may still read until then; the writer waits for it rather than keep
// that input while a busy machine leaves the task without a processor.
void awaitHaltedBelow(Chain &chain, uint64_t upTo) {
    const auto await = [&](Slot &slot) {
        if (!slot.launched || !slot.reads || slot.halt.load(std::memory_order_seq_cst) == 0 ||
            slot.started.load(std::memory_order_seq_cst) == 0) {
            return;
        }
        const uint64_t bit = firstBitRead(slot);
        while (bit / 8 < upTo && slot.done.load(std::memory_order_acquire) == 0 &&
               !waitForTask(chain.engine.pool, slot.done, STOP_POLL)) {
            stopRequested(chain.engine);
        }
    };
    for (uint32_t i = 0; i < chain.engine.ahead; ++i) {
        await(chain.slots[i]);
    }
    for (Slot *spare : chain.spares) {
        await(*spare);
    }
}

// The lane reads on: after guessing was given up, the slots whose tasks ended meanwhile give their
// pages back too.
uint64_t laneGoesOn(void *context, uint64_t offset) {
    Chain &chain = *static_cast<Chain *>(context);
    if (!chain.guessing) {
        emptyEndedSlots(chain);
    }
    return firstKept(chain, offset);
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
    if (writer.positional != nullptr) {
        if (slot.placed < pieceLength) {
            const uint64_t refused = slot.placeAt - chain.base + slot.placed;
            writer.refusedAt = refused < writer.refusedAt ? refused : writer.refusedAt;
        }
        account(writer, pieceLength);
    } else {
        put(writer, reinterpret_cast<const uint8_t *>(pieceSymbols(slot.buffers) + HISTORY_SIZE),
            slot.result.symbolCount);
        put(writer, bytePart(slot), slot.result.byteCount);
    }
    uint32_t spare = 0;
    if (isSpare(chain, &slot, spare)) {
        chain.freeSpares |= 1u << spare;
    } else if (chain.guessing && chain.launched < chain.chunks) {
        passSlotOn(chain);
    } else {
        emptySlot(chain, slot);
    }
}

// Every task ends at its next block: nothing in flight is needed any more.
void haltAll(Chain &chain) {
    chain.engine.cancel.fetch_or(CANCEL_DRAIN, std::memory_order_relaxed);
    for (uint32_t i = 0; i < chain.engine.ahead; ++i) {
        chain.slots[i].halt.fetch_or(CANCEL_DRAIN, std::memory_order_seq_cst);
    }
    for (Slot *slot : chain.spares) {
        slot->halt.fetch_or(CANCEL_DRAIN, std::memory_order_seq_cst);
    }
}

// Guessing ends for the member: every task ends at its next block, and the slots that are free
// give their pages back on the pool while this thread decodes the rest.
void giveUp(Chain &chain) {
    haltAll(chain);
    emptyEndedSlots(chain);
}

void drain(Chain &chain) {
    haltAll(chain);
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
    if (!chain.guessing) {
        return; // the pieces ahead will not be used
    }
    reclaimSpares(chain);
    for (uint64_t next = chunk + 1; next < chain.launched; ++next) {
        Slot *last = &slotOf(chain, next);
        if (last->abandoned) {
            continue;
        }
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
        const HeaderSource header = headerBefore(last, last->result.resume);
        spare.request = PieceRequest{chain.engine.input.data,
                                     chain.engine.input.size,
                                     last->result.resume,
                                     last->request.stopBit,
                                     nullptr,
                                     &spare.halt,
                                     nullptr,
                                     0};
        copyBlockHeader(chain, spare, header);
        spare.lookFrom = NO_LOOK_BACK;
        spare.guessed = true;
        spare.placeAt = NO_PLACE;
        spare.reads = true;
        spare.emptied = false;
        spare.continuation = nullptr;
        spare.halt.store(0, std::memory_order_relaxed);
        last->continuation = &spare;
        ++chain.engine.counts.ahead;
        launch(chain.engine, spare, runKnown, next + 1);
    }
}

// Guesses whose whole search lies behind the writer can never be met: they end at their next
// block, with the pieces going on from them, and stop holding the input they read.
void haltPassedGuesses(Chain &chain, uint64_t chunk, uint64_t bit) {
    for (uint64_t ahead = chunk + 1; ahead < chain.launched; ++ahead) {
        Slot &slot = slotOf(chain, ahead);
        if (!slot.guessed || slot.searchUntil > bit) {
            return; // the later ones search further on
        }
        for (Slot *piece = &slot; piece != nullptr; piece = piece->continuation) {
            piece->halt.fetch_or(CANCEL_DRAIN, std::memory_order_seq_cst);
        }
    }
}

// Waits for a slot of the chunk at the writer, going on meanwhile with pieces ahead.
void awaitSlot(Chain &chain, Slot &slot, uint64_t chunk) {
    WorkerPool &pool = chain.engine.pool;
    uint64_t seen = ~uint64_t{0};
    while (slot.done.load(std::memory_order_acquire) == 0) {
        continueAhead(chain, chunk);
        launchGuesses(chain);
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

// The chain goes on past a guess without waiting for it or for the pieces going on from it:
// they stop at their next block, and their slots are taken again once they have.
void abandon(Chain &chain, Slot &slot) {
    if (slot.launched && slot.done.load(std::memory_order_acquire) == 0) {
        slot.halt.fetch_or(CANCEL_DRAIN, std::memory_order_seq_cst);
        slot.abandoned = true;
    } else if (slot.launched) {
        waitFor(chain.engine, slot);
    }
    Slot *next = slot.continuation;
    slot.continuation = nullptr;
    chain.engine.counts.dropped += next != nullptr ? 1 : 0;
    while (next != nullptr) {
        next->halt.fetch_or(CANCEL_DRAIN, std::memory_order_seq_cst);
        uint32_t index = 0;
        if (isSpare(chain, next, index)) {
            chain.abandonedSpares |= 1u << index;
        }
        Slot *after = next->continuation;
        next->continuation = nullptr;
        next = after;
    }
    reclaimSpares(chain);
}

Slot &takeSpare(Chain &chain, Writer &writer) {
    for (reclaimSpares(chain); chain.freeSpares == 0; reclaimSpares(chain)) {
        if (chain.queueLength != 0) {
            writeHead(chain, writer);
        } else {
            waitFor(chain.engine, *chain.spares[__builtin_ctz(chain.abandonedSpares)]);
        }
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

// Same block start: the bit, or for a stored block the byte its length starts at.
bool sameStart(const Chain &chain, uint64_t bit, uint64_t boundary) {
    if (bit == boundary) {
        return true;
    }
    const ParallelInput &input = chain.engine.input;
    const uint64_t stored = storedLengthByte(input.data, bytesHeld(input, boundary / 8 + 8), boundary);
    return stored != 0 && storedLengthByte(input.data, bytesHeld(input, bit / 8 + 8), bit) == stored;
}

// Whether the guess of the chunk started at the boundary. A guess still running from another
// start is a miss at once: the chain does not wait for it.
bool meets(Chain &chain, Slot &guess, uint64_t boundary, uint64_t chunk) {
    if (guess.done.load(std::memory_order_acquire) == 0) {
        uint64_t trying = guess.trying.load(std::memory_order_acquire);
        if (trying == NO_BLOCK_START) {
            // Not begun, or still searching: its first candidate, found here. The bits past the
            // boundary reach a stored block's length, where a start counts as the same.
            const uint64_t until = boundary + 16 < guess.searchUntil ? boundary + 16 : guess.searchUntil;
            const ParallelInput &input = chain.engine.input;
            const uint64_t size = bytesHeld(input, until / 8 + 8);
            const uint64_t from = guess.request.start.bit;
            trying = startAfterStoredBlock(input.data, size, guess.lookFrom, from, guess.searchUntil).bit;
            if (trying == NO_BLOCK_START) {
                trying = findBlockStart(input.data, size, from, until).bit;
            }
        }
        if (!sameStart(chain, trying, boundary)) {
            return false;
        }
    }
    awaitSlot(chain, guess, chunk);
    return startsAt(chain, guess, boundary);
}

// Whether the input ends so close behind a member's last block at endBit that the members loop
// may have met that end inside the block: what it wrote then depends on how it read the block.
bool endUnsure(const ParallelInput &input, uint64_t endBit) {
    const uint64_t trailer = (endBit + 7) / 8;
    return input.growth == nullptr && trailer + TRAILER_SIZE > input.size &&
           (trailer > input.size || input.size - trailer < LOOP_HOLDS_AT_MOST);
}

// The member's end at endBit: everything written once its trailer checks out. Where the input
// ends inside the trailer, the members loop has written the member's last window before it
// reads the trailer, unless its reads met that end inside the last block: never where this
// thread decoded that block as the loop does (byLane), nor where more of the trailer is there
// than the loop may have taken.
void finishMember(Chain &chain, Writer &writer, uint64_t endBit, uint64_t chunk, MemberOutcome &outcome, bool byLane) {
    while (chain.queueLength != 0) {
        writeHead(chain, writer);
    }
    if (writer.failed) {
        outcome.writeFailed = true;
        return;
    }
    const ParallelInput &input = chain.engine.input;
    const uint64_t trailer = (endBit + 7) / 8;
    MemberTrailer expected{};
    const bool whole = readTrailer(input.data, bytesHeld(input, trailer + 8), trailer, expected);
    const bool cutInTrailer = !whole && input.growth == nullptr && trailer <= input.size &&
                              (byLane || input.size - trailer >= LOOP_HOLDS_AT_MOST);
    if (!cutInTrailer &&
        (!whole || expected.crc != chain.crc || expected.length != static_cast<uint32_t>(chain.length))) {
        return;
    }
    if (writer.positional != nullptr) {
        flushAccounted(writer);
    } else {
        flushCarry(writer);
    }
    outcome.writeFailed = writer.failed;
    if (cutInTrailer) {
        outcome.failure = writer.failed ? MEMBERS_OK : MEMBERS_TRUNCATED;
        return;
    }
    outcome.decoded = !writer.failed;
    outcome.end = trailer + 8;
    outcome.oneChunk = chunk == 0;
    ++chain.engine.counts.members;
}

// One stretch on this thread from the boundary, the pieces before it written first. True where
// it ended at the next chunk's boundary (now in boundary); otherwise the outcome says how the
// member ended, and one that failed is left to the members loop from its start.
bool runStretch(Chain &chain, Writer &writer, uint8_t *history, uint64_t &boundary, uint64_t stopAt, uint64_t chunk,
                MemberOutcome &outcome) {
    while (chain.queueLength != 0) {
        writeHead(chain, writer);
    }
    if (writer.failed) {
        outcome.writeFailed = true;
        return false;
    }
    Engine &engine = chain.engine;
    LaneMember member{history, chain.crc, chain.length, chain.base};
    uint64_t endBit = 0;
    const int32_t end = runLane(chain.lane, engine.input, engine.settings.stop, ReleaseGate{laneGoesOn, &chain},
                                boundary, stopAt, writer, member, endBit);
    if (end == LANE_WRITE_FAILED) {
        outcome.writeFailed = true;
        return false;
    }
    if (end == LANE_FAILED) {
        outcome.stopped = stopRequested(engine);
        outcome.failure = outcome.stopped ? MEMBERS_OK : chain.lane.failure;
        return false;
    }
    engine.counts.output += member.length - chain.length;
    chain.crc = member.crc;
    chain.length = member.length;
    chain.confirmed = member.length; // the pieces after the stretch are stored after it
    if (end == PIECE_MEMBER_END) {
        finishMember(chain, writer, endBit, chunk, outcome, true);
        return false;
    }
    boundary = endBit;
    return true;
}

// Takes a piece in once its start is confirmed: the history after it is all the next one needs,
// and its markers are resolved on the pool meanwhile, from a copy of the history before it. True
// where it has markers to resolve.
bool confirmPiece(Chain &chain, Slot &slot, uint8_t *history, Writer &writer, uint64_t chunk) {
    const bool resolving = slot.guessed && slot.result.symbolCount != 0;
    if (resolving) {
        std::memcpy(slot.history, history, HISTORY_SIZE);
    } else if (slot.guessed) {
        slot.crc = slot.bytesCrc;
    }
    advanceHistory(history, slot);
    // Confirmed: its place in the output is known, and a task stores it there (the one that
    // resolves its markers, if it has any) while the chain goes on. A piece is stored only
    // once confirmed, so a member left to one thread (judged, or at a piece that failed) has
    // nothing of the threads' past what counts as written.
    const uint64_t placeAt = chain.base + chain.confirmed;
    chain.confirmed += slot.result.symbolCount + slot.result.byteCount;
    if (writer.positional != nullptr) {
        slot.placeAt = placeAt;
        if (!resolving) {
            slot.reads = false;
            launch(chain.engine, slot, runPlace, chunk);
        }
    }
    return resolving;
}

// Queues a confirmed piece for writing, its markers resolved first.
void queuePiece(Chain &chain, Slot &slot, bool resolving, uint64_t chunk) {
    if (resolving) {
        slot.reads = false;
        launch(chain.engine, slot, runResolve, chunk);
        ++chain.engine.counts.resolved;
    }
    chain.queue[(chain.queueHead + chain.queueLength) % chain.queueSize] = &slot;
    ++chain.queueLength;
}

// The later of the piece's last two block starts past its own at which this thread can take
// up decoding, or null: the last may lie too near the input's end.
const BlockMark *lastStartToCutAt(const Chain &chain, const Slot &slot) {
    const uint64_t start = slot.guessed ? slot.found.bit : slot.request.start.bit;
    for (const BlockMark &mark : slot.result.lastStarts) {
        if (mark.bit != NO_LAST_START && mark.bit > start && laneCanStartAt(chain.engine.input, mark.bit, false)) {
            return &mark;
        }
    }
    return nullptr;
}

// A piece that failed, or ended where the input's end leaves the last block unsure, cut to end
// at the last block inside it at which this thread can take up decoding as the members loop
// would. False where there is none past the piece's start.
bool cutAtLastStart(Chain &chain, Slot &slot) {
    const BlockMark *mark = lastStartToCutAt(chain, slot);
    if (mark == nullptr) {
        return false;
    }
    endAtBlock(slot, *mark);
    return true;
}

// A guess that began at the chunk's true start and failed ahead, past a block of its own: met as
// well, and then cut short at its last block, so this thread decodes on from there and not from
// the chunk's start.
bool failedFrom(Chain &chain, Slot &guess, uint64_t boundary) {
    const Engine &engine = chain.engine;
    return engine.input.growth == nullptr && engine.poolTried && guess.done.load(std::memory_order_acquire) != 0 &&
           guess.result.end == PIECE_FAILED && foundAt(chain, guess, boundary) &&
           lastStartToCutAt(chain, guess) != nullptr;
}

} // namespace

MemberOutcome decodeMember(Chain &chain, uint64_t start, Writer &writer, uint8_t *history) {
    Engine &engine = chain.engine;
    const ParallelInput &input = engine.input;
    const uint32_t ahead = engine.ahead;
    chain.first = start * 8;
    chain.chunkBits = engine.settings.chunkSize * 8;
    chain.secondStart = start + engine.settings.chunkSize;
    // An input still arriving has chunks to its end, wherever that will be; a guess past it finds no start.
    chain.chunks = input.growth != nullptr ? NO_STOP / chain.chunkBits : chunksOf(chain);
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
    chain.confirmed = 0;
    chain.base = writer.positional != nullptr ? writer.positional->end(writer.positional->context) : 0;
    chain.missesInRow = 0;
    chain.guessing = true;
    chain.passed = 0;
    chain.at = 0;
    chain.abandonedSpares = 0;
    MemberOutcome outcome{false, false, false, true, 0, 0, 0, 0, MEMBERS_OK};
    std::memset(history, 0, HISTORY_SIZE);
    writer.carried = 0;
    writer.written = 0;
    writer.refusedAt = NO_REFUSAL;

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
    if (!judging) {
        launchGuesses(chain);
    }

    uint64_t chunk = 0;
    Slot *current = &slotOf(chain, 0);
    uint64_t currentStart = chain.first; // the block boundary the current piece began at, or NO_STOP
    bool judged = false;                 // the first piece says threads gain: guesses go out after its next piece
    for (;;) {
        awaitSlot(chain, *current, chunk);
        if (stopRequested(engine)) { // asked once a piece here too: the tasks may all be done
            outcome.stopped = true;
            break;
        }
        // A judged first piece that failed before any thread started leaves the member to the
        // members loop.
        const bool failed = current->result.end == PIECE_FAILED ||
                            (current->result.end == PIECE_MEMBER_END && endUnsure(input, current->result.endBit));
        // Cut or damaged ahead: this thread decodes from the last block of the piece it can start
        // at as the members loop would, and so writes and reports what it would, without decoding
        // the member again. The piece's output before that block is taken in as a piece that
        // ended there; the pieces before it are written first: giving up gives back the pages of
        // every slot whose task has ended, the queued ones' too.
        const bool cutShort = failed && input.growth == nullptr && engine.poolTried && cutAtLastStart(chain, *current);
        if (cutShort) {
            ++engine.counts.cutShort;
            currentStart = current->result.endBit;
            queuePiece(chain, *current, confirmPiece(chain, *current, history, writer, chunk), chunk);
        }
        if (failed && currentStart != NO_STOP && input.growth == nullptr && engine.poolTried &&
            (cutShort || laneCanStartAt(input, currentStart, currentStart == chain.first))) {
            chain.guessing = false;
            while (chain.queueLength != 0) {
                writeHead(chain, writer);
            }
            giveUp(chain);
            uint64_t from = currentStart;
            runStretch(chain, writer, history, from, NO_STOP, chunk, outcome);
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
            judged = true;
            sizeChunks(chain, *current);
        }
        const bool resolving = confirmPiece(chain, *current, history, writer, chunk);
        if (judged) {
            // The writer waits for the piece after a full first one: it goes before the guesses,
            // which would keep every thread busy for a piece's time.
            judged = false;
            if (current->result.end == PIECE_FULL) {
                current->continuation = &takeSpare(chain, writer);
                launchKnown(chain, *current->continuation, current->result.resume, current->request.stopBit, history,
                            current);
            }
            launchGuesses(chain);
        }
        queuePiece(chain, *current, resolving, chunk);
        // Writing frees slots for new guesses, this one's too: what follows is taken first.
        const PieceResult result = current->result;
        const uint64_t stop = current->request.stopBit;
        while (chain.queueLength != 0 && chain.queue[chain.queueHead]->done.load(std::memory_order_acquire) != 0) {
            writeHead(chain, writer);
        }
        if (result.end == PIECE_MEMBER_END) {
            finishMember(chain, writer, result.endBit, chunk, outcome, false);
            break;
        }
        if (writer.failed) {
            outcome.writeFailed = true;
            break;
        }
        if (result.end == PIECE_FULL) {
            ++engine.counts.full;
            Slot *next = current->continuation;
            current->continuation = nullptr;
            if (next == nullptr) {
                next = &takeSpare(chain, writer);
                launchKnown(chain, *next, result.resume, stop, history, current);
            }
            // Inside one long block the chain meets no chunk's start for a while: what the pieces
            // have read goes back as they go, not only at the next chunk. The next piece has its
            // block's header in a copy; a guess still running that was not halted keeps what it reads.
            haltPassedGuesses(chain, chunk, result.resume.bit);
            if (input.release != nullptr) {
                awaitHaltedBelow(chain, result.resume.bit / 8);
                input.release(input.context, firstKept(chain, result.resume.bit / 8));
            }
            current = next;
            currentStart = NO_STOP; // inside a block
            continue;
        }
        // At a block boundary past the next chunk's search start: that chunk's true start. Where
        // its guess missed, this thread goes on alone to the chunk after it, and so on.
        uint64_t boundary = result.endBit;
        Slot *met = nullptr;
        bool ended = false;
        while (met == nullptr && !ended) {
            ++chunk;
            chain.at = chunk;
            while (chain.launched <= chunk && chain.queueLength != 0) {
                writeHead(chain, writer);
            }
            launchGuesses(chain);
            if (input.release != nullptr && chunk >= 2) {
                input.release(input.context, firstKept(chain, searchStart(chain, chunk - 1) / 8));
            }
            Slot *guess = chunk < chain.launched ? &slotOf(chain, chunk) : nullptr;
            if (guess != nullptr && meets(chain, *guess, boundary, chunk)) {
                ++engine.counts.hits;
                chain.missesInRow = 0;
                met = guess;
                break;
            }
            if (guess != nullptr && failedFrom(chain, *guess, boundary)) {
                met = guess;
                break;
            }
            if (guess != nullptr) {
                ++engine.counts.misses;
                chain.guessing = ++chain.missesInRow < engine.settings.missesBeforeGivingUp;
            }
            // Without guesses the chain meets no chunk's start: on to the member's end.
            const uint64_t stopAt = chain.guessing ? stopOf(chain, chunk) : NO_STOP;
            // An input still arriving goes piece by piece.
            if (input.growth != nullptr || !laneCanStartAt(input, boundary, false)) {
                Slot *slot = guess;
                if (slot == nullptr) {
                    slot = &takeSpare(chain, writer);
                } else {
                    awaitSlot(chain, *slot, chunk);
                    dropContinuations(chain, *slot);
                }
                launchKnown(chain, *slot, ResumePoint{boundary, boundary, 0, RESUME_AT_BLOCK, 0}, stopAt, history);
                met = slot;
                break;
            }
            // The slots before this chunk's are passed on first: the guesses go to them in order.
            while (chain.queueLength != 0) {
                writeHead(chain, writer);
            }
            if (guess != nullptr) {
                abandon(chain, *guess);
                passSlotOn(chain);
            }
            if (!chain.guessing) {
                giveUp(chain);
            }
            ended = !runStretch(chain, writer, history, boundary, stopAt, chunk, outcome);
        }
        if (met != nullptr) {
            current = met;
            currentStart = boundary;
            continue;
        }
        break;
    }
    drain(chain);
    if (!chain.guessing) {
        // The guesses that were running when guessing was given up: their pages too, side by side.
        emptyEndedSlots(chain);
        drain(chain);
    }
    releaseLane(chain.lane);
    outcome.written = writer.written;
    outcome.put = chain.length;
    outcome.putCrc = chain.crc;
    return outcome;
}

} // namespace qxungz
