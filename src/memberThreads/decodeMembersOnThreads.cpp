// SPDX-License-Identifier: MIT
#include "members/qxungzMemberThreads.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>

#include "entry/decoderState.h"
#include "entry/stateBuffers.h"
#include "memberThreads/memberCandidates.h"
#include "members/membersLoop.h"
#include "parallel/decodeSequentialFrom.h"
#include "parallel/heldInput.h"
#include "parallel/memberFrame.h"
#include "parallel/workerPool.h"
#include "platform/platform.h"

namespace qxungz {

namespace {

constexpr uint64_t SMALLEST_MEMBER = 20; // header, an empty final block, trailer
// Members a run holds at most: every member between two starts the planning spaces a sixteenth of
// the tool's 4 MiB run apart, even when each is the smallest there is (500,000 empty members are
// decoded on the threads, not one by one on the writer's). A slot's records of them are touched
// only as far as its runs fill them.
constexpr uint32_t RUN_MEMBERS = 16384;
static_assert(RUN_MEMBERS > ((uint64_t{4} << 20) / 16 + 1) / SMALLEST_MEMBER + 1,
              "a run's records hold every member between two planned starts");

struct Writer;

// The input from an offset on, as the decoder's source.
struct SliceSource {
    InputSource record; // first, so the decoder's pointer is also ours
    const uint8_t *data;
    uint64_t size;
    uint64_t next;
    // The writer's, for an input still arriving: its slice waits for more at its end, and unseen
    // says that the input stopped growing before it ended (a stop, or no room for more of it).
    Writer *growing;
    bool unseen;
};
static_assert(offsetof(SliceSource, record) == 0, "the decoder's source pointer must convert back");

int32_t QXUNGZ_CALL beginSlice(InputSource *) { return 1; }

void growSlice(SliceSource &source, uint32_t wanted);

int32_t QXUNGZ_CALL readSlice(InputSource *record, uint8_t *buffer, uint32_t size) {
    auto &source = *reinterpret_cast<SliceSource *>(record);
    if (source.next == source.size && source.growing != nullptr) {
        growSlice(source, size);
    }
    const uint64_t left = source.size - source.next;
    const uint32_t count = left < size ? static_cast<uint32_t>(left) : size;
    if (count == 0) {
        return 0; // an empty input may have no address
    }
    std::memcpy(buffer, source.data + source.next, count);
    source.next += count;
    return static_cast<int32_t>(count);
}

void QXUNGZ_CALL finishSlice(InputSource *) {}

void openSlice(SliceSource &source, const uint8_t *data, uint64_t size, uint64_t from) {
    source.record.begin = beginSlice;
    source.record.read = readSlice;
    source.record.finish = finishSlice;
    source.data = data;
    source.size = size;
    source.next = from;
    source.growing = nullptr;
    source.unseen = false;
}

// Why a run ended.
constexpr uint32_t RUN_REACHED = 0; // a member ended at or past where the run was to stop, or all planned were decoded
constexpr uint32_t RUN_FULL = 1;    // the next member did not fit in what was left of the slot's output
constexpr uint32_t RUN_STOPPED = 2; // the next member failed, or no member followed: the writer finds out which

struct Engine;

// A run of members decoded on a thread into the slot's output.
struct RunSlot {
    // Written by the writer before the task is submitted, read by the task.
    Engine *engine;
    uint64_t start;
    uint64_t stopAt;
    uint32_t planned;  // members at most
    uint64_t capacity; // of output, allocated at output
    uint64_t size;     // of the input the run may read: what had come when it was planned
    // Written by the task, read by the writer once done is set.
    uint32_t members;
    uint32_t ending;
    uint64_t ends[RUN_MEMBERS];    // where each member's trailer ended
    uint32_t lengths[RUN_MEMBERS]; // each member's output
    std::atomic<uint32_t> done;
    // The task's own while it runs; the writer's otherwise.
    DecoderState *state;
    SliceSource source;
    uint8_t *output;
    uint64_t filled;
    bool launched; // the writer's
};

struct Engine {
    const ParallelInput &input;
    const MemberThreadsSettings &settings;
    WorkerPool pool;
};

uint32_t fillSlot(void *context, const uint8_t *data, uint32_t length) {
    RunSlot &slot = *static_cast<RunSlot *>(context);
    if (length > slot.capacity - slot.filled) {
        return 1;
    }
    std::memcpy(slot.output + slot.filled, data, length);
    slot.filled += length;
    return 0;
}

void runMembers(void *context) {
    RunSlot &slot = *static_cast<RunSlot *>(context);
    slot.members = 0;
    slot.ending = RUN_REACHED;
    slot.filled = 0;
    openSlice(slot.source, slot.engine->input.data, slot.size, slot.start);
    restartState(*slot.state, &slot.source.record, OutputSink{fillSlot, &slot});
    MembersReport report{MEMBERS_OK, 0, 0, 0};
    while (slot.members < slot.planned) {
        const uint64_t before = slot.filled;
        runMembersLoop(*slot.state, report, slot.members + 1);
        if (report.status != MEMBERS_OK || report.members != slot.members + 1) {
            slot.ending = report.status == MEMBERS_WRITE_FAILED ? RUN_FULL : RUN_STOPPED;
            break;
        }
        slot.lengths[slot.members] = static_cast<uint32_t>(slot.filled - before);
        slot.ends[slot.members] = slot.start + report.offset;
        ++slot.members;
        if (slot.ends[slot.members - 1] >= slot.stopAt) {
            break;
        }
    }
    slot.done.store(1, std::memory_order_release);
}

bool allocateState(DecoderState *&state) {
    state = static_cast<DecoderState *>(heapAllocateZeroed(sizeof(DecoderState)));
    if (state != nullptr && !allocateBuffers(*state)) {
        releaseBuffers(*state);
        heapRelease(state);
        state = nullptr;
    }
    return state != nullptr;
}

void releaseState(DecoderState *state) {
    if (state != nullptr) {
        releaseBuffers(*state);
        heapRelease(state);
    }
}

// The parallel engine over the input from offset on, its report counted from the input's start.
struct ShiftedInput {
    const ParallelInput *input;
    uint64_t by;
    InputGrowth growth;
};

uint64_t awaitShifted(void *context, uint64_t wanted, bool *ended) {
    const ShiftedInput &shifted = *static_cast<ShiftedInput *>(context);
    const uint64_t held = shifted.input->growth->await(shifted.input->context, shifted.by + wanted, ended);
    return held > shifted.by ? held - shifted.by : 0;
}

void settledShifted(void *context, uint64_t offset) {
    const ShiftedInput &shifted = *static_cast<ShiftedInput *>(context);
    memberSettled(*shifted.input, shifted.by + offset);
}

void releaseShifted(void *context, uint64_t offset) {
    const ShiftedInput &shifted = *static_cast<ShiftedInput *>(context);
    shifted.input->release(shifted.input->context, shifted.by + offset);
}

MembersReport decodeRestShifted(void *context, uint64_t offset, const OutputSink &sink) {
    const ShiftedInput &shifted = *static_cast<ShiftedInput *>(context);
    return shifted.input->decodeRest(shifted.input->context, shifted.by + offset, sink);
}

MembersReport decodeRestInParallel(const ParallelInput &input, uint64_t offset, uint32_t members,
                                   const OutputSink &sink, const ParallelSettings &settings) {
    if (offset == 0) {
        return decodeMembersParallel(input, sink, settings);
    }
    ShiftedInput shifted{&input, offset, InputGrowth{awaitShifted, settledShifted}};
    const uint64_t held = bytesHeld(input, offset);
    const ParallelInput rest{input.data + offset,
                             held - offset,
                             input.release != nullptr ? releaseShifted : nullptr,
                             input.decodeRest != nullptr ? decodeRestShifted : nullptr,
                             &shifted,
                             input.growth != nullptr ? &shifted.growth : nullptr,
                             input.readsFrom + offset};
    MembersReport report = decodeMembersParallel(rest, sink, settings);
    report.offset += offset;
    report.members += members;
    return report;
}

// A run as it is planned, before it has a slot.
struct RunPlan {
    uint64_t start;
    uint64_t stopAt;
    uint32_t planned;
    uint64_t need; // output the run is given room for
};

// Wider fields first: the record is laid out without padding between them.
struct Writer {
    Engine &engine;
    const OutputSink &sink;
    RunSlot *slots;
    RunSlot **ring; // launched runs in the order of their starts
    RunSlot **free;
    uint64_t planFrom;  // where the next run is looked for
    uint64_t held;      // the slots' output buffers together
    uint64_t blockedAt; // a run planned to the input's end began here, or no start was found from here
    uint64_t sequence;
    DecoderState *state; // for the members decoded as they are written
    // The input as far as the writer has seen it: all of it unless it is still arriving.
    uint64_t size;
    uint64_t written; // output of the member the writer decodes itself, so far
    RunPlan pending;  // planned, waiting for room in the slots' buffers
    MemberThreadsCounts counts;
    SliceSource source;
    uint32_t slotCount;
    uint32_t ringHead;
    uint32_t ringLength;
    uint32_t freeCount;
    bool hasPending;
    bool planBlocked; // no run is planned until the writer is past blockedAt
    bool poolRefused; // a thread could not be started: the pool keeps the ones it has
    bool ended;
};

RunSlot *ringAt(const Writer &writer, uint32_t index) {
    return writer.ring[(writer.ringHead + index) % writer.slotCount];
}

// A run holds at most runBound bytes of output, so it ends soon whatever the stop input says.
void waitForRun(Writer &writer, RunSlot &slot) {
    if (slot.launched) {
        while (!waitForTask(writer.engine.pool, slot.done, std::chrono::milliseconds(10))) {
        }
        slot.launched = false;
    }
}

void dropHead(Writer &writer) {
    RunSlot *slot = ringAt(writer, 0);
    waitForRun(writer, *slot);
    writer.ringHead = (writer.ringHead + 1) % writer.slotCount;
    --writer.ringLength;
    writer.free[writer.freeCount++] = slot;
}

// How far past a member's start the next one is looked for: as far as the compressed data of a
// member that a run is given room for commonly reach (twice as much output as compressed bytes).
uint64_t memberReach(const MemberThreadsSettings &settings) {
    const uint64_t reach = settings.memberBound / 2;
    return reach > settings.parallel.smallestMember ? reach : settings.parallel.smallestMember;
}

uint32_t read32(const uint8_t *bytes) {
    return bytes[0] | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
}

// Room for a run: the bound of a run of several members, or more for a member that alone
// outgrows it but not memberBound, in steps of a quarter of runBound so that slots are reused
// as they are; never more than all the buffers may hold.
uint64_t roomFor(const MemberThreadsSettings &settings, uint64_t output) {
    const uint64_t step = settings.runBound / 4 != 0 ? settings.runBound / 4 : 1;
    uint64_t need = settings.runBound;
    if (output > need && output <= settings.memberBound) {
        need = (output + step - 1) / step * step;
    }
    return need < settings.heldBound ? need : settings.heldBound;
}

// Plans the next run from planFrom: members whose headers name their sizes up to the planned
// output, or the members before the next possible start past the spacing. planFrom is where a
// run or a member ended, or a start found: a header there is taken without judging its block.
bool planRun(Writer &writer, RunPlan &plan) {
    const ParallelInput &input = writer.engine.input;
    const MemberThreadsSettings &settings = writer.engine.settings;
    const uint64_t large = settings.parallel.smallestMember;
    const uint64_t start = mayStartMember(input.data, writer.size, writer.planFrom, false)
                               ? writer.planFrom
                               : findMemberStart(input.data, writer.size, writer.planFrom + 1, writer.planFrom + large);
    if (start == NO_MEMBER) {
        writer.planBlocked = true;
        writer.blockedAt = writer.planFrom;
        return false;
    }
    uint64_t at = start;
    uint32_t planned = 0;
    uint64_t output = 0;
    while (planned < RUN_MEMBERS) {
        const SizedMember sized = sizedMember(input.data, writer.size, at);
        if (sized.size == 0 || (planned != 0 && output + sized.output > settings.runOutput)) {
            break;
        }
        output += sized.output;
        at += sized.size;
        ++planned;
        if (!mayStartMember(input.data, writer.size, at, false)) {
            break;
        }
    }
    plan.start = start;
    if (planned != 0) {
        plan.stopAt = at;
        plan.planned = planned;
        plan.need = roomFor(settings, output);
        writer.planFrom = at;
        return true;
    }
    // Members that do not name their size: the next run is looked for a sixteenth of the planned
    // output past this one's start (about the compressed size of a quarter of it, leaving room in
    // the slot for the member that crosses that point), so that small members go several to a task.
    const uint64_t spaced = start + 1 + settings.runOutput / 16;
    const uint64_t next = findMemberStart(input.data, writer.size, spaced, start + memberReach(settings));
    plan.planned = RUN_MEMBERS;
    plan.need = settings.runBound;
    // The trailer of the member that ends there, if one does, names the room it needs.
    const uint64_t end = next == NO_MEMBER ? writer.size : next;
    plan.stopAt = end;
    if (end - start >= SMALLEST_MEMBER && end - start <= memberReach(settings)) {
        plan.need = roomFor(settings, read32(input.data + end - 4));
    }
    if (next == NO_MEMBER) {
        // Perhaps a large member: nothing is planned past it before the writer knows.
        writer.planBlocked = true;
        writer.blockedAt = start;
    } else {
        writer.planFrom = next;
    }
    return true;
}

// A free slot with room for need bytes of output: one that has it, else the largest, grown by
// giving back the buffers of other free slots while all of them would hold more than heldBound.
// Null while the runs in flight hold too much, or where memory is short.
RunSlot *takeSlot(Writer &writer, uint64_t need) {
    if (writer.freeCount == 0) {
        return nullptr;
    }
    // Among equals the one freed last, as a stack gives them: its pages are the likeliest in use.
    uint32_t fit = writer.freeCount; // the smallest that has the room
    uint32_t largest = writer.freeCount - 1;
    for (uint32_t i = writer.freeCount; i-- != 0;) {
        const uint64_t capacity = writer.free[i]->capacity;
        if (capacity >= need && (fit == writer.freeCount || capacity < writer.free[fit]->capacity)) {
            fit = i;
        }
        if (capacity > writer.free[largest]->capacity) {
            largest = i;
        }
    }
    const uint32_t chosen = fit != writer.freeCount ? fit : largest;
    RunSlot &slot = *writer.free[chosen];
    if (slot.capacity < need) {
        for (uint32_t i = 0;
             i < writer.freeCount && writer.held - slot.capacity + need > writer.engine.settings.heldBound; ++i) {
            RunSlot &other = *writer.free[i];
            if (&other != &slot && other.capacity != 0) {
                heapRelease(other.output);
                other.output = nullptr;
                writer.held -= other.capacity;
                other.capacity = 0;
            }
        }
        if (writer.held - slot.capacity + need > writer.engine.settings.heldBound) {
            return nullptr;
        }
        heapRelease(slot.output);
        writer.held -= slot.capacity;
        slot.capacity = 0;
        slot.output = static_cast<uint8_t *>(heapAllocate(need));
        if (slot.output == nullptr) {
            return nullptr;
        }
        slot.capacity = need;
        writer.held += need;
        if (writer.held > writer.counts.heldMost) {
            writer.counts.heldMost = writer.held;
        }
    }
    writer.free[chosen] = writer.free[--writer.freeCount];
    return &slot;
}

// An input still arriving: whether a run may be planned from planFrom on what has come, which the
// writer never waits for here. A plan looks as far as a member's reach; while runs are in flight
// it is made once that much has come. With none in flight it is made on what has come, so that
// the members there are written while the input pauses, as one thread writes them.
bool mayPlan(Writer &writer) {
    const ParallelInput &input = writer.engine.input;
    if (input.growth == nullptr || writer.ended) {
        return true;
    }
    const uint64_t wanted = writer.planFrom + memberReach(writer.engine.settings) + 1;
    writer.size = bytesHeld(input, 0, writer.ended);
    return writer.ended || writer.size >= wanted || writer.ringLength == 0;
}

// The writer's slice of an input still arriving is at what has come: the runs that read below its
// end are done before bytes are given back (the room ahead follows the writer), then it waits
// for more.
void growSlice(SliceSource &source, uint32_t wanted) {
    Writer &writer = *source.growing;
    const ParallelInput &input = writer.engine.input;
    if (writer.ended) {
        return;
    }
    for (uint32_t i = 0; i < writer.ringLength; ++i) {
        RunSlot &slot = *ringAt(writer, i);
        if (slot.start < source.next) {
            waitForRun(writer, slot);
        }
    }
    // The member ends no earlier than where the decoder's buffer of input began: what follows it
    // is read again from there.
    if (input.release != nullptr && source.next > INPUT_CAPACITY) {
        input.release(input.context, source.next - INPUT_CAPACITY);
    }
    writer.size = bytesHeld(input, source.next + wanted, writer.ended);
    source.size = writer.size;
    source.unseen = source.size == source.next && !writer.ended;
}

// A thread for the run about to be launched, while the runs in flight outnumber the threads and
// fewer than asked for run: a few members start no more threads than they keep busy. Whether a
// thread runs.
bool threadFor(Writer &writer) {
    WorkerPool &pool = writer.engine.pool;
    const uint32_t asked = writer.engine.settings.parallel.threads;
    if (!writer.poolRefused && pool.started < asked && pool.started <= writer.ringLength) {
        const uint32_t had = pool.started;
        if (startPool(pool, 1) == had) {
            writer.poolRefused = true;
            if (writer.engine.settings.parallel.counts != nullptr) {
                writer.engine.settings.parallel.counts->fewerThreads += asked - had;
            }
        }
    }
    return pool.started != 0;
}

// Where no thread could be started, nothing is launched: the writer decodes every member itself.
// Runs begin no further than inputAhead past the writer: the input they read stays in memory
// until the writer passes it.
void launchRuns(Writer &writer, uint64_t at) {
    while (writer.freeCount != 0 &&
           (writer.hasPending || (!writer.planBlocked && (writer.planFrom < writer.size || !writer.ended))) &&
           (writer.ringLength == 0 || writer.planFrom - at < writer.engine.settings.inputAhead) && threadFor(writer)) {
        if (!writer.hasPending &&
            (!mayPlan(writer) || writer.planFrom >= writer.size || !planRun(writer, writer.pending))) {
            return;
        }
        writer.hasPending = true;
        RunSlot *taken = takeSlot(writer, writer.pending.need);
        if (taken == nullptr) {
            return;
        }
        if (taken->state == nullptr && !allocateState(taken->state)) {
            writer.free[writer.freeCount++] = taken; // short of memory: the runs in flight, or the writer, go on
            return;
        }
        RunSlot &slot = *taken;
        writer.hasPending = false;
        slot.start = writer.pending.start;
        slot.stopAt = writer.pending.stopAt;
        slot.planned = writer.pending.planned;
        slot.size = writer.size;
        slot.done.store(0, std::memory_order_relaxed);
        slot.launched = true;
        writer.ring[(writer.ringHead + writer.ringLength) % writer.slotCount] = &slot;
        ++writer.ringLength;
        submitTask(writer.engine.pool, runMembers, &slot, writer.sequence++);
    }
}

// Writes one member's output a window at a time, as the members loop flushes it; where the output
// takes bytes at their offsets, in one call after what it holds.
bool writeMember(const OutputSink &sink, const PositionalSink *positional, const uint8_t *data, uint64_t length) {
    if (positional != nullptr) {
        const uint64_t end = positional->end(positional->context);
        const uint64_t stored = length != 0 ? positional->writeAt(positional->context, data, length, end) : 0;
        // Refused: the windows before the refused byte count as written, as the loop writes them.
        positional->advance(positional->context,
                            end + (stored == length ? length : stored / WINDOW_SIZE * WINDOW_SIZE));
        return stored == length;
    }
    for (uint64_t done = 0; done < length;) {
        const uint32_t step = length - done < WINDOW_SIZE ? static_cast<uint32_t>(length - done) : WINDOW_SIZE;
        if (sink.write(sink.context, data + done, step) != 0) {
            return false;
        }
        done += step;
    }
    return true;
}

// Every run ended, the threads joined and the slots' memory given back, for the parallel engine.
void releaseSlots(Writer &writer) {
    while (writer.ringLength != 0) {
        dropHead(writer);
    }
    stopPool(writer.engine.pool);
    for (uint32_t i = 0; i < writer.slotCount; ++i) {
        heapRelease(writer.slots[i].output);
        releaseState(writer.slots[i].state);
        writer.slots[i].output = nullptr;
        writer.slots[i].capacity = 0;
        writer.slots[i].state = nullptr;
    }
    writer.held = 0;
    writer.freeCount = 0;
    writer.hasPending = false;
}

bool stopped(const MemberThreadsSettings &settings) {
    const StopInput &stop = settings.parallel.stop;
    return stop.requested != nullptr && stop.requested(stop.context);
}

// The writer's own decoding of an input still arriving counts what it wrote of the member.
uint32_t countWritten(void *context, const uint8_t *data, uint32_t length) {
    Writer &writer = *static_cast<Writer *>(context);
    const uint32_t status = writer.sink.write(writer.sink.context, data, length);
    writer.written += status == 0 ? length : 0;
    return status;
}

// What lies past all an arriving input can hold: the one-thread loop reads on from the member at
// from, leaving out the written bytes of it that were written already, and says what it finds.
MembersReport decodeRestSequentially(Writer &writer, uint64_t from, uint32_t members, uint64_t written) {
    const MemberThreadsSettings &settings = writer.engine.settings;
    if (stopped(settings)) {
        return MembersReport{MEMBERS_TRUNCATED, members, from, 0};
    }
    releaseSlots(writer);
    return decodeSequentialFrom(writer.engine.input, from, members, MadeSoFar{written, 0, 0}, writer.sink,
                                settings.parallel.stop);
}

MembersReport writeRuns(Writer &writer) {
    const ParallelInput &input = writer.engine.input;
    const MemberThreadsSettings &settings = writer.engine.settings;
    const bool growing = input.growth != nullptr;
    uint64_t at = 0;
    uint32_t members = 0;
    // The last member passed: where it began, and its output.
    uint64_t lastStart = 0;
    uint64_t lastLength = 0;
    for (;;) {
        if (stopped(settings)) {
            return MembersReport{MEMBERS_TRUNCATED, members, at, 0};
        }
        // Runs begun before here began at a guess that proved wrong, or were passed by.
        while (writer.ringLength != 0 && ringAt(writer, 0)->start < at) {
            ++writer.counts.dropped;
            dropHead(writer);
        }
        // An arriving input gives back what it held only once no run reads it.
        if (growing && input.release != nullptr) {
            input.release(input.context, at);
        }
        if (members != 0) {
            const MembersReport after = whatFollowsMember(input, at, members);
            if (after.status == FOLLOWS_UNSEEN) {
                return decodeRestSequentially(writer, lastStart, members - 1, lastLength);
            }
            if (after.status != -1) {
                return after;
            }
        }
        if (writer.hasPending && writer.pending.start < at) {
            writer.hasPending = false;
        }
        if (writer.planBlocked && at > writer.blockedAt) {
            writer.planBlocked = false;
        }
        if (writer.planFrom < at) {
            writer.planFrom = at;
        }
        launchRuns(writer, at);
        RunSlot *head = writer.ringLength != 0 ? ringAt(writer, 0) : nullptr;
        bool full = false;
        if (head != nullptr && head->start == at) {
            waitForRun(writer, *head);
            if (head->members != 0) {
                uint64_t from = 0;
                for (uint32_t i = 0; i < head->members; ++i) {
                    if (!writeMember(writer.sink, settings.parallel.positional, head->output + from,
                                     head->lengths[i])) {
                        dropHead(writer);
                        return MembersReport{MEMBERS_WRITE_FAILED, members, at, 0};
                    }
                    from += head->lengths[i];
                    lastStart = at;
                    lastLength = head->lengths[i];
                    at = head->ends[i];
                    ++members;
                }
                ++writer.counts.runs;
                writer.counts.members += head->members;
                dropHead(writer);
                if (input.release != nullptr && !growing) {
                    input.release(input.context, at);
                }
                memberSettled(input, lastStart);
                continue;
            }
            full = head->ending == RUN_FULL;
        }
        if (full) {
            // Alone larger than a slot holds: decoded here if a member follows it soon, else by the
            // parallel engine with the rest.
            const uint32_t index = head != nullptr && head->start == at ? 1 : 0;
            RunSlot *next = writer.ringLength > index ? ringAt(writer, index) : nullptr;
            if (next != nullptr) {
                waitForRun(writer, *next);
            }
            if (next == nullptr || next->members == 0) {
                releaseSlots(writer);
                ++writer.counts.delegated;
                return decodeRestInParallel(input, at, members, writer.sink, settings.parallel);
            }
        }
        // Nothing decoded ahead begins here, or what did failed: as the members loop does it.
        openSlice(writer.source, input.data, writer.size, at);
        writer.source.growing = growing ? &writer : nullptr;
        writer.written = 0;
        restartState(*writer.state, &writer.source.record, growing ? OutputSink{countWritten, &writer} : writer.sink);
        MembersReport one{MEMBERS_OK, 0, 0, 0};
        runMembersLoop(*writer.state, one, 1);
        if (one.status != MEMBERS_OK || one.members != 1) {
            if (writer.source.unseen && one.status != MEMBERS_WRITE_FAILED) {
                return decodeRestSequentially(writer, at, members, writer.written);
            }
            one.offset += at;
            one.members += members;
            return one;
        }
        ++writer.counts.streamed;
        lastStart = at;
        lastLength = writer.written;
        at += one.offset;
        ++members;
        memberSettled(input, lastStart);
    }
}

void addCounts(MemberThreadsCounts *to, const MemberThreadsCounts &from) {
    if (to != nullptr) {
        to->runs += from.runs;
        to->members += from.members;
        to->streamed += from.streamed;
        to->dropped += from.dropped;
        to->delegated += from.delegated;
        to->heldMost = from.heldMost > to->heldMost ? from.heldMost : to->heldMost;
    }
}

// Whether the first member may end right before offset: the length its trailer would give fits the
// room a run is given and the compressed bytes before it (DEFLATE gives at most 1,032 bytes out of one).
bool firstMemberEndsAt(const ParallelInput &input, const MemberThreadsSettings &settings, uint64_t offset) {
    if (offset < SMALLEST_MEMBER) {
        return false;
    }
    const uint64_t output = read32(input.data + offset - 4);
    return (output <= settings.runBound || output <= settings.memberBound) && output <= 1032 * offset;
}

// Whether the first run would hold every member: members that name their sizes up to a run's
// planned output, or an input no longer than the planning spaces runs apart. An input still
// arriving may hold more than has come.
bool oneRunHoldsAll(const ParallelInput &input, const MemberThreadsSettings &settings) {
    if (input.growth != nullptr) {
        return false;
    }
    if (sizedMember(input.data, input.size, 0).size == 0) {
        return input.size <= 1 + settings.runOutput / 16;
    }
    uint64_t at = 0;
    uint64_t output = 0;
    for (uint32_t planned = 0; planned < RUN_MEMBERS && at < input.size; ++planned) {
        const SizedMember sized =
            mayStartMember(input.data, input.size, at, false) ? sizedMember(input.data, input.size, at) : SizedMember{};
        if (sized.size == 0 || (planned != 0 && output + sized.output > settings.runOutput)) {
            return false;
        }
        output += sized.output;
        at += sized.size;
    }
    return at >= input.size;
}

// Whether the input looks like more than one member within reach of the first, and more than one
// run of them, and the first member is not stored data alone (which one thread copies as fast as
// memory allows, and threads only add their copies and faults to): otherwise the parallel engine
// takes it whole, which leaves to one thread what threads cannot speed up. A header found inside
// the first member's data (a gzip file stored in it) rarely follows bytes that read as its trailer.
bool manyMembers(const ParallelInput &input, const MemberThreadsSettings &settings) {
    if (settings.parallel.threads <= 1 || !mayStartMember(input.data, input.size, 0, false) ||
        oneRunHoldsAll(input, settings) || storedThroughout(input.data, input.size, 0, memberReach(settings))) {
        return false;
    }
    if (sizedMember(input.data, input.size, 0).size != 0) {
        return true;
    }
    const uint64_t until = memberReach(settings);
    for (uint64_t at = findMemberStart(input.data, input.size, 1, until); at != NO_MEMBER;
         at = findMemberStart(input.data, input.size, at + 1, until)) {
        if (firstMemberEndsAt(input, settings, at)) {
            return true;
        }
    }
    return false;
}

} // namespace

MemberThreadsSettings defaultMemberThreadsSettings(uint32_t threads) {
    MemberThreadsSettings settings{};
    settings.parallel = defaultParallelSettings(threads);
    settings.runOutput = uint64_t{4} << 20;
    settings.runBound = uint64_t{8} << 20;
    settings.memberBound = uint64_t{32} << 20;
    settings.inputAhead = (uint64_t{4} << 20) * threads;
    // Half as many again as threads, as the parallel engine keeps chunks: each thread has a run to
    // decode while others wait to be written. No more than the pool may have waiting.
    const uint64_t ahead = uint64_t{threads} + threads / 2 + 2;
    settings.runsAhead = ahead < POOL_QUEUE_CAPACITY / 2 ? static_cast<uint32_t>(ahead) : POOL_QUEUE_CAPACITY / 2;
    // What the slots held when each had a run's bound: a member that needs more borrows it from
    // the others, so fewer of them are in flight.
    settings.heldBound = settings.runsAhead * settings.runBound;
    return settings;
}

MembersReport decodeMembersOnThreads(const ParallelInput &input, const OutputSink &sink,
                                     const MemberThreadsSettings &settings) {
    if (input.size == 0 && input.growth == nullptr) {
        SliceSource source{};
        openSlice(source, input.data, 0, 0);
        return decodeMembers(&source.record, sink);
    }
    // An input still arriving is judged on what has come, without waiting for more: a first member
    // that ends past it is the parallel engine's, which takes the members after it one by one.
    ParallelInput seen = input;
    bool ended = true;
    if (input.growth != nullptr) {
        seen.size = bytesHeld(input, 0, ended);
    }
    if (!manyMembers(seen, settings)) {
        return decodeMembersParallel(input, sink, settings.parallel);
    }
    const uint32_t count = settings.runsAhead;
    auto *slots = static_cast<RunSlot *>(heapAllocateZeroed(sizeof(RunSlot) * count));
    auto **ring =
        static_cast<RunSlot **>(heapAllocate(sizeof(RunSlot *) * count)); // NOLINT(bugprone-sizeof-expression)
    auto **free =
        static_cast<RunSlot **>(heapAllocate(sizeof(RunSlot *) * count)); // NOLINT(bugprone-sizeof-expression)
    Engine engine{input, settings, {}};
    Writer writer{.engine = engine,
                  .sink = sink,
                  .slots = slots,
                  .ring = ring,
                  .free = free,
                  .planFrom = 0,
                  .held = 0,
                  .blockedAt = 0,
                  .sequence = 0,
                  .state = nullptr,
                  .size = seen.size,
                  .written = 0,
                  .pending = {},
                  .counts = {},
                  .source = {},
                  .slotCount = 0,
                  .ringHead = 0,
                  .ringLength = 0,
                  .freeCount = 0,
                  .hasPending = false,
                  .planBlocked = false,
                  .poolRefused = false,
                  .ended = ended};
    // Without the writer's state, the parallel engine, which falls back further. The slots' states
    // and output buffers are had as runs need them: a few members cost what they use.
    if (slots != nullptr && ring != nullptr && free != nullptr && allocateState(writer.state)) {
        for (uint32_t i = 0; i < count; ++i) {
            slots[i].engine = &engine;
            free[writer.freeCount++] = &slots[i];
        }
        writer.slotCount = count;
    }
    MembersReport report{};
    if (writer.slotCount == 0) {
        report = decodeMembersParallel(input, sink, settings.parallel);
    } else {
        report = writeRuns(writer);
        releaseSlots(writer);
        addCounts(settings.counts, writer.counts);
    }
    for (uint32_t i = 0; slots != nullptr && i < count; ++i) {
        heapRelease(slots[i].output);
        releaseState(slots[i].state);
    }
    releaseState(writer.state);
    heapRelease(slots);
    heapRelease(ring);
    heapRelease(free);
    return report;
}

} // namespace qxungz
