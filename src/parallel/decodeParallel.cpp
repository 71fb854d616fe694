// SPDX-License-Identifier: MIT
#include "parallel/decodeParallel.h"

#include "parallel/decodeSequentialFrom.h"
#include "parallel/heldInput.h"
#include "parallel/memberChain.h"
#include "parallel/memberFrame.h"
#include "parallel/threadsPolicy.h"
#include "platform/platform.h"

namespace qxungz {

namespace {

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
    to.pieces += from.pieces;
    to.again += from.again;
    to.cutShort += from.cutShort;
}

// A header's optional fields are looked for within this much of an input still arriving.
constexpr uint64_t HEADER_REACH = uint64_t{64} << 10;

// Whether the member whose compressed data begin at start is too small for threads: an input
// still arriving is waited for until it holds enough to tell.
bool tooSmallFrom(const ParallelInput &input, const ParallelSettings &settings, uint64_t start) {
    const uint64_t twoChunks = 2 * settings.chunkSize;
    const uint64_t smallest = settings.smallestMember > twoChunks ? settings.smallestMember : twoChunks;
    return tooSmall(settings, bytesHeld(input, start + smallest) - start);
}

// Where the sequential loop takes over: the rest of the input from a member's start.
struct SequentialRest {
    bool wanted;
    uint64_t offset;
    uint32_t members;
    MadeSoFar made;
};

// The members from the first on, each through the chain; where threads cannot gain, or a member
// failed on them, rest says where the sequential loop takes the rest of the input. It runs only
// once the engine gave back its threads and buffers: under a capped address space it must find
// what -p 1 finds.
MembersReport runMembers(Engine &engine, Chain &chain, Writer &writer, uint8_t *history, SequentialRest &rest) {
    const ParallelInput &input = engine.input;
    const ParallelSettings &settings = engine.settings;
    const uint8_t *data = input.data;
    uint64_t offset = 0;
    uint32_t members = 0;
    bool parallel = true;
    // The last member decoded: where it began, and all it made.
    uint64_t lastStart = 0;
    MadeSoFar lastMade{};
    for (;;) {
        if (members != 0) {
            const MembersReport tail = whatFollowsMember(input, offset, members);
            if (tail.status == FOLLOWS_UNSEEN && !stopRequested(engine)) {
                // What follows lies past all the input can hold: the one-thread loop reads it, and
                // says what it is, from the last member on, as it would have.
                rest = SequentialRest{true, lastStart, members - 1, lastMade};
                return MembersReport{};
            }
            if (tail.status == FOLLOWS_UNSEEN) {
                return MembersReport{MEMBERS_TRUNCATED, members, offset, 0};
            }
            if (tail.status != -1) {
                return tail;
            }
        }
        if (stopRequested(engine)) {
            return MembersReport{MEMBERS_TRUNCATED, members, offset, 0};
        }
        const uint64_t start = compressedStart(data, bytesHeld(input, offset + HEADER_REACH), offset);
        const bool oneBlock = oneFinalBlock(settings, data, start);
        if (start == 0 || !parallel || tooSmallFrom(input, settings, start) || oneBlock) {
            engine.counts.declined += oneBlock ? 1 : 0;
            rest = SequentialRest{true, offset, members, MadeSoFar{}};
            return MembersReport{};
        }
        const MemberOutcome outcome = decodeMember(chain, start, writer, history);
        // What counts as written of the member, stored by the threads: the output in order ends
        // there, as the sequential loop's would, and the sink goes on after it.
        const PositionalSink *positional = settings.positional;
        if (positional != nullptr) {
            positional->advance(positional->context, chain.base + (outcome.decoded ? outcome.put : outcome.written));
        }
        if (outcome.stopped) {
            return MembersReport{MEMBERS_TRUNCATED, members, offset, 0};
        }
        if (outcome.writeFailed) {
            return MembersReport{MEMBERS_WRITE_FAILED, members, offset, 0};
        }
        if (outcome.failure != MEMBERS_OK) {
            return MembersReport{outcome.failure, members, offset, 0};
        }
        if (!outcome.decoded) {
            engine.counts.again += outcome.put != 0 ? 1 : 0;
            rest = SequentialRest{true, offset, members, MadeSoFar{outcome.written, outcome.put, outcome.putCrc}};
            return MembersReport{};
        }
        ++members;
        // Up to where this member began: the one-thread loop may read it again, for what follows.
        memberSettled(input, offset);
        lastStart = offset;
        lastMade = MadeSoFar{outcome.put, outcome.put, outcome.putCrc};
        offset = outcome.end;
        // After a member too small for threads, judged by its own compressed size, one thread
        // does as well without the guesses: the members after it likely are small too.
        parallel = !outcome.oneChunk && !tooSmall(settings, outcome.end - start);
    }
}

} // namespace

ParallelSettings defaultParallelSettings(uint32_t threads) {
    ParallelSettings settings{};
    settings.threads = threads;
    settings.chunkSize = uint64_t{1} << 19;
    // Chunks of 1 MiB on the tars (3:1) take a tenth off the time of 512 KiB; text (5:1) keeps
    // about 512 KiB, where 1 MiB would fill the bound and wait for spares.
    settings.largestChunk = uint64_t{1} << 20;
    settings.finderDistance = uint64_t{1} << 19;
    settings.outputBound = uint64_t{4} << 20;
    settings.judgedBound = uint64_t{1} << 20;
    // Half as many again as threads: pieces waiting to be resolved and written still leave each
    // thread a chunk to decode (15 threads: 10 % faster than threads + 2, 250 MiB resident).
    settings.chunksAhead = threads + threads / 2 + 2;
    settings.leaveWhatCannotGain = true;
    settings.missesBeforeGivingUp = 3;
    // Under 4 MiB the threads' start and the first chunks' markers cost more than they gain.
    settings.smallestMember = uint64_t{4} << 20;
    return settings;
}

MembersReport decodeMembersParallel(const ParallelInput &input, const OutputSink &sink,
                                    const ParallelSettings &settings) {
    // Too small to gain, or a first member of one block: no threads, no buffers.
    const uint64_t start = compressedStart(input.data, bytesHeld(input, HEADER_REACH), 0);
    const bool oneBlock = oneFinalBlock(settings, input.data, start);
    if (tooSmallFrom(input, settings, 0) || oneBlock || settings.threads == 0) {
        if (oneBlock && settings.counts != nullptr) {
            ++settings.counts->declined;
        }
        return decodeSequentialFrom(input, 0, 0, MadeSoFar{}, sink, settings.stop);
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
        return decodeSequentialFrom(input, 0, 0, MadeSoFar{}, sink, settings.stop);
    }
    // Short of slots: as many fewer threads as chunks ahead, at least one.
    const uint32_t ahead = memory.slotCount - SPARE_SLOTS;
    const uint32_t missing = askedAhead - ahead;
    const uint32_t workers = threads > missing ? threads - missing : 1;
    Slot *slots = memory.slots;
    MembersReport report{MEMBERS_NO_MEMORY, 0, 0, 0};
    SequentialRest rest{false, 0, 0, MadeSoFar{}};
    {
        Engine engine{input, settings, workers, ahead, false, {}, {}, {0}, {0}};
        engine.counts.fewerThreads = settings.threads - workers;
        for (uint32_t i = 0; i < memory.slotCount; ++i) {
            slots[i].engine = &engine;
        }
        Chain chain{engine, slots, {}, 0, 0,   settings.chunkSize * 8, 0, 0, memory.queue, memory.slotCount, 0, 0, 0,
                    0,      0,     0,  0, true};
        for (uint32_t i = 0; i < SPARE_SLOTS; ++i) {
            chain.spares[i] = &slots[ahead + i];
        }
        Writer writer{sink, memory.carry, 0, 0, false, settings.positional, NO_REFUSAL};
        report = runMembers(engine, chain, writer, memory.history, rest);
        stopPool(engine.pool);
        engine.counts.pieces = engine.pieces.load(std::memory_order_relaxed);
        if (settings.counts != nullptr) {
            addCounts(*settings.counts, engine.counts);
        }
    }
    releaseEngineMemory(memory, memory.slotCount);
    if (rest.wanted) {
        report = decodeSequentialFrom(input, rest.offset, rest.members, rest.made, sink, settings.stop);
    }
    return report;
}

} // namespace qxungz
