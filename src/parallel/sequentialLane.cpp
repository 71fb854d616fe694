// SPDX-License-Identifier: MIT
#include "parallel/sequentialLane.h"

#include <cstring>

#include "entry/stateBuffers.h"
#include "inflate/blockDecoders.h"
#include "inflate/blockStatus.h"
#include "inflate/fastDecode.h"
#include "inflate/fillBits.h"
#include "output/crc32.h"
#include "parallel/combineCrc.h"
#include "parallel/decodePiece.h"
#include "parallel/engineSlots.h"
#include "platform/platform.h"

namespace qxungz {

namespace {

static_assert(HISTORY_SIZE == WINDOW_SIZE, "the chain's history is the window's");
static_assert(CARRY_SIZE >= WINDOW_SIZE + WINDOW_SLACK, "the writer holds a pending window");

// Bytes the one-thread decoder may take past a block's end before the next block's header is
// read: the widest code it peeks at. Far fewer than this.
constexpr uint64_t INPUT_AFTER_BOUNDARY = 64;
// The shortest dynamic header past its 3 bits: counts (14), four code-length lengths (12), and
// two codes of zeros with their 7 extra bits for the 258 lengths at least. Read a byte at a time,
// it takes more than the loop could hold, so from its end on both hold the same.
constexpr uint64_t SHORTEST_DYNAMIC_HEADER_BITS = 14 + 12 + 2 * (1 + 7);
static_assert(SHORTEST_DYNAMIC_HEADER_BITS > 16 + 7);

uint32_t crcOf(const uint8_t *data, uint32_t length) {
    uint32_t crc = 0;
    updateCrc(crc, nullptr, 0);
    return updateCrc(crc, data, length);
}

uint32_t countingWrite(void *context, const uint8_t *data, uint32_t length) {
    auto &lane = *static_cast<Lane *>(context);
    const uint32_t refused = lane.sink.write(lane.sink.context, data, length);
    lane.written += refused == 0 ? length : 0;
    return refused;
}

void gatedRelease(void *context, uint64_t offset) {
    const Lane &lane = *static_cast<const Lane *>(context);
    lane.outer->release(lane.outer->context, lane.gate.firstKept(lane.gate.context, offset));
}

// The bit of the stream the decoder reads next.
uint64_t lanePosition(const Lane &lane) {
    const DecoderState &state = *lane.state;
    const uint64_t unused = state.inputPos < state.inputLength ? state.inputLength - state.inputPos : 0;
    return (lane.source.next - unused) * 8 - state.bitCount;
}

// A block a guess can start at: stored or dynamic, and not final.
bool findableAt(const ParallelInput &input, uint64_t bit) {
    const uint64_t byte = bit / 8;
    if (byte + 1 >= input.size) {
        return false;
    }
    const uint32_t header = ((input.data[byte] | uint32_t{input.data[byte + 1]} << 8) >> (bit % 8)) & 7;
    return header == 0 || header == 4;
}

bool makeState(Lane &lane) {
    if (lane.state != nullptr) {
        return true;
    }
    lane.state = static_cast<DecoderState *>(heapAllocateZeroed(sizeof(DecoderState)));
    if (lane.state != nullptr && !allocateBuffers(*lane.state)) {
        releaseBuffers(*lane.state);
        heapRelease(lane.state);
        lane.state = nullptr;
    }
    return lane.state != nullptr;
}

// The windows the one-thread decoder has written by the end of length bytes: each that the
// writer still holds whole, or, stored by the threads already, counts as written unless it holds
// a byte the sink refused. Its pending part stays in the carry, or stored.
bool writeWholeWindows(Writer &writer, uint64_t length, uint64_t base) {
    const uint64_t whole = length / WINDOW_SIZE * WINDOW_SIZE;
    if (writer.positional != nullptr) {
        if (writer.refusedAt < whole) {
            writer.written = writer.refusedAt / WINDOW_SIZE * WINDOW_SIZE;
            writer.failed = true;
            return false;
        }
        writer.written = whole;
        writer.carried = static_cast<uint32_t>(length - whole);
        writer.positional->advance(writer.positional->context, base + whole);
        return true;
    }
    uint32_t done = 0;
    while (writer.written < whole) {
        if (writer.sink.write(writer.sink.context, writer.carry + done, WINDOW_SIZE) != 0) {
            writer.failed = true;
            return false;
        }
        writer.written += WINDOW_SIZE;
        done += WINDOW_SIZE;
    }
    writer.carried -= done;
    std::memmove(writer.carry, writer.carry + done, writer.carried);
    return true;
}

// Where the members loop's fill that holds the byte before taken begins, in the input (not
// before its start), and where it ends: its fills are INPUT_CAPACITY bytes from its reads' start.
uint64_t fillStartOf(const ParallelInput &input, uint64_t taken) {
    const uint64_t inReads = input.readsFrom + (taken != 0 ? taken - 1 : 0);
    const uint64_t start = inReads / INPUT_CAPACITY * INPUT_CAPACITY;
    return start > input.readsFrom ? start - input.readsFrom : 0;
}

uint64_t fillEndOf(const ParallelInput &input, uint64_t fillStart) {
    const uint64_t inReads = input.readsFrom + fillStart;
    const uint64_t end = (inReads / INPUT_CAPACITY + 1) * INPUT_CAPACITY - input.readsFrom;
    return end < input.size ? end : input.size;
}

// The window as the one-thread decoder has it at the boundary: the pending bytes and the
// history before them, both the last of the chain's history.
void enter(Lane &lane, const StopInput &stop, uint64_t from, const LaneMember &member, uint32_t pending) {
    DecoderState &state = *lane.state;
    std::memcpy(state.window + pending - WINDOW_SIZE, member.history, WINDOW_SIZE);
    state.windowFill = pending;
    state.outputTotal = static_cast<uint32_t>(member.length - pending);
    const uint64_t byte = from / 8;
    const uint32_t skipped = static_cast<uint32_t>(from % 8);
    // The fill the members loop is in with these bytes taken, as far as it lies in the input.
    const uint64_t taken = skipped != 0 ? byte + 1 : byte;
    const uint64_t fill = fillStartOf(lane.input, taken);
    openMemorySource(lane.source, lane.input, stop, fill);
    state.source = &lane.source.record;
    state.outputFd = -1;
    state.sink = OutputSink{countingWrite, &lane};
    state.inputEnded = 0;
    state.stop = STOP_NONE;
    const uint64_t end = fillEndOf(lane.input, fill);
    const int32_t got = lane.source.record.read(&lane.source.record, state.input, static_cast<uint32_t>(end - fill));
    state.inputLength = got > 0 ? static_cast<uint32_t>(got) : 0;
    state.inputPos = static_cast<uint32_t>(taken - fill);
    if (state.inputPos > state.inputLength) { // stopped: the next byte finds the end
        state.inputPos = state.inputLength;
    }
    state.inputTaken = state.inputLength;
    state.bitBuffer = skipped != 0 ? uint32_t{lane.input.data[byte]} >> skipped : 0;
    state.bitCount = skipped != 0 ? 8 - skipped : 0;
    state.fastTables.usable = false;
    updateCrc(state.crc, nullptr, 0);
    lane.written = 0;
}

// The chain's record brought to the end of the stretch; the pending window goes to the writer.
void leave(Lane &lane, Writer &writer, LaneMember &member, uint32_t enteredPending, uint32_t enteredCrc) {
    DecoderState &state = *lane.state;
    const uint32_t fill = state.windowFill;
    // The state's CRC runs from the pending bytes it was given; the member's from its start.
    const uint32_t since = combineCrc(updateCrc(state.crc, state.window, 0), crcOf(state.window, fill), fill);
    const uint64_t added = lane.written + fill - enteredPending;
    const uint32_t addedCrc = combineCrc(enteredCrc, since, added);
    member.crc = combineCrc(member.crc, addedCrc, added);
    member.length += added;
    std::memcpy(member.history, state.window + fill - WINDOW_SIZE, WINDOW_SIZE);
    writer.written += lane.written;
    writer.carried = fill;
    if (writer.positional == nullptr) {
        std::memcpy(writer.carry, state.window, fill);
        return;
    }
    const uint64_t at = member.length - fill;
    const PositionalSink &sink = *writer.positional;
    const uint64_t stored = fill != 0 ? sink.writeAt(sink.context, state.window, fill, member.base + at) : 0;
    if (stored < fill && at + stored < writer.refusedAt) {
        writer.refusedAt = at + stored;
    }
}

} // namespace

bool laneCanStartAt(const ParallelInput &input, uint64_t boundary, bool memberStart) {
    const uint64_t byte = boundary / 8;
    if (byte >= input.size || input.size - byte <= INPUT_AFTER_BOUNDARY) {
        return false;
    }
    const uint32_t type = ((input.data[byte] | uint32_t{input.data[byte + 1]} << 8) >> (boundary % 8 + 1)) & 3;
    if (memberStart || type == 0) {
        return true; // the header was read a byte at a time; a stored block's length is taken bytewise
    }
    if (type != 2) {
        return false;
    }
    if (fastLoopChoice() == FAST_LOOP_OFF) {
        return true; // every header read a byte at a time
    }
    // Both in one fill, and either both have room there for the whole header, read a word at a
    // time, or neither has: read a byte at a time, it takes more bytes than the loop held.
    const uint64_t taken = (boundary + 3 + 7) / 8;
    const uint64_t end = fillEndOf(input, fillStartOf(input, taken));
    if (end < taken + LOOP_HOLDS_AT_MOST) {
        return false;
    }
    return end - taken >= LOOP_HOLDS_AT_MOST + FILL_BITS_MARGIN || end - taken < FILL_BITS_MARGIN;
}

int32_t runLane(Lane &lane, const ParallelInput &input, const StopInput &stop, const ReleaseGate &gate, uint64_t from,
                uint64_t stopBit, Writer &writer, LaneMember &member, uint64_t &endBit) {
    lane.failure = MEMBERS_OK;
    if (!makeState(lane)) {
        return LANE_FAILED;
    }
    if (!writeWholeWindows(writer, member.length, member.base)) {
        return LANE_WRITE_FAILED;
    }
    lane.input = input;
    lane.outer = &input;
    lane.gate = gate;
    lane.sink = writer.sink;
    if (input.release != nullptr) {
        lane.input.release = gatedRelease;
        lane.input.context = &lane;
    }
    const uint32_t pending = static_cast<uint32_t>(member.length % WINDOW_SIZE);
    const uint32_t pendingCrc = crcOf(member.history + WINDOW_SIZE - pending, pending);
    enter(lane, stop, from, member, pending);
    DecoderState &state = *lane.state;
    for (;;) {
        const uint64_t bit = lanePosition(lane);
        if (bit >= stopBit && findableAt(input, bit)) {
            endBit = bit;
            leave(lane, writer, member, pending, pendingCrc);
            return PIECE_AT_BOUNDARY;
        }
        uint32_t lastBlock = 0;
        const int32_t status = decodeBlock(state, lastBlock);
        if (status != STATUS_OK || state.inputEnded) {
            writer.written += lane.written;
            if (state.stop == STOP_WRITE_FAILED && state.inputEnded == 0) {
                return LANE_WRITE_FAILED;
            }
            lane.failure = state.inputEnded != 0        ? MEMBERS_TRUNCATED
                           : status == STATUS_NO_MEMORY ? MEMBERS_OK
                                                        : MEMBERS_BAD_BLOCK;
            return LANE_FAILED;
        }
        if (lastBlock != 0) {
            endBit = lanePosition(lane);
            leave(lane, writer, member, pending, pendingCrc);
            return PIECE_MEMBER_END;
        }
    }
}

void releaseLane(Lane &lane) {
    if (lane.state != nullptr) {
        releaseBuffers(*lane.state);
        heapRelease(lane.state);
        lane.state = nullptr;
    }
}

} // namespace qxungz
