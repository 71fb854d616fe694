// SPDX-License-Identifier: MIT
#include "members/qxungzMembers.h"

#include "members/membersLoop.h"

#include "entry/gzipFraming.h"
#include "entry/nextByte.h"
#include "entry/stateBuffers.h"
#include "output/crc32.h"
#include "platform/invariant.h"
#include "platform/platform.h"

namespace qxungz {

namespace {

// Offset in the input of the next byte that nextByte hands out.
uint64_t inputOffset(const DecoderState &state) {
    const uint32_t unused = state.inputPos < state.inputLength ? state.inputLength - state.inputPos : 0;
    return state.inputTaken - unused;
}

// What follows a member (or the start of the input) up to its compressed data. Returns
// MEMBERS_OK with the state at the compressed data, or the outcome that ends the run.
int32_t readHeader(DecoderState &state, MembersReport &report) {
    const bool first = report.members == 0;
    report.offset = inputOffset(state);
    const uint32_t id1 = nextByte(state);
    if (state.inputEnded) {
        return first ? MEMBERS_EMPTY : MEMBERS_OK;
    }
    if (!first && id1 == 0) {
        uint64_t zeros = 1;
        while (nextByte(state) == 0 && !state.inputEnded) {
            ++zeros;
        }
        if (state.inputEnded) {
            report.trailingLength = zeros;
            return MEMBERS_TRAILING_ZEROS;
        }
        return MEMBERS_TRAILING_GARBAGE;
    }
    const uint32_t id2 = nextByte(state);
    if (id1 != 0x1F || id2 != 0x8B || state.inputEnded) {
        return first ? MEMBERS_NOT_GZIP : MEMBERS_TRAILING_GARBAGE;
    }
    // The fixed part, kept for the header CRC: ID1, ID2, CM, FLG, MTIME, XFL, OS.
    uint8_t fixed[10] = {0x1F, 0x8B};
    for (uint32_t at = 2; at < 10; ++at) {
        fixed[at] = static_cast<uint8_t>(nextByte(state));
    }
    if (state.inputEnded) {
        return MEMBERS_TRUNCATED;
    }
    const uint32_t flags = fixed[3];
    if (fixed[2] != 8) {
        return MEMBERS_BAD_HEADER;
    }
    if ((flags & FLAGS_RESERVED) != 0) {
        return MEMBERS_RESERVED_FLAGS;
    }
    if ((flags & FLAG_HEADER_CRC) == 0) {
        skipOptionalFields(state, flags);
        return state.inputEnded ? MEMBERS_TRUNCATED : MEMBERS_OK;
    }
    // The low 16 bits of the CRC-32 of every header byte before the CRC-16 itself.
    uint32_t crc = 0;
    updateCrc(crc, nullptr, 0);
    updateCrc(crc, fixed, sizeof fixed);
    skipOptionalFields(state, flags, &crc);
    const uint32_t low = nextByte(state);
    const uint32_t stored = low | nextByte(state) << 8;
    if (state.inputEnded) {
        return MEMBERS_TRUNCATED;
    }
    return (updateCrc(crc, fixed, 0) & 0xFFFFu) == stored ? MEMBERS_OK : MEMBERS_HEADER_CRC_MISMATCH;
}

// Each reason is recorded once, where it is found. Only a truncation can meet another: bytes
// decoded past it are never written, but the zeros taken for data may still fail a block.
int32_t memberOutcome(const DecoderState &state, int32_t result) {
    constexpr int32_t BY_STOP[] = {MEMBERS_OK, MEMBERS_WRITE_FAILED, MEMBERS_CRC_MISMATCH, MEMBERS_LENGTH_MISMATCH};
    constexpr int32_t BY_RESULT[] = {MEMBERS_OK, MEMBERS_WRITE_FAILED, MEMBERS_NO_MEMORY, MEMBERS_BAD_BLOCK};
    static_assert(STOP_WRITE_FAILED == 1 && STOP_CRC_MISMATCH == 2 && STOP_LENGTH_MISMATCH == 3);
    static_assert(QXUNGZ_ERROR_OUTPUT == 1 && QXUNGZ_ERROR_RESOURCE == 2 && QXUNGZ_ERROR_DATA == 3);
    if (state.inputEnded) {
        return MEMBERS_TRUNCATED;
    }
    return state.stop != STOP_NONE ? BY_STOP[state.stop] : BY_RESULT[result];
}

} // namespace

void runMembersLoop(DecoderState &state, MembersReport &report, uint32_t limit) {
    for (;;) {
        const int32_t header = readHeader(state, report);
        if (header != MEMBERS_OK || state.inputEnded) {
            report.status = header;
            return;
        }
        if (report.members != 0) {
            clearWindow(state); // a copy from before the member's start sees zeros, as in a call
        }
        const int32_t outcome = memberOutcome(state, decodeMember(state));
        if (outcome != MEMBERS_OK) {
            report.status = outcome;
            return;
        }
        ++report.members;
        if (report.members == limit) {
            report.status = MEMBERS_OK;
            report.offset = inputOffset(state);
            return;
        }
    }
}

// The fast tables are built anew for every block, so only the fields before them are reset.
void restartState(DecoderState &state, InputSource *source, const OutputSink &sink) {
    clearWindow(state);
    state.inputLength = 0;
    state.inputPos = 0;
    state.windowFill = 0;
    state.outputTotal = 0;
    state.source = source;
    state.outputFd = -1;
    state.bitBuffer = 0;
    state.bitCount = 0;
    state.inputEnded = 0;
    state.sink = sink;
    state.stop = STOP_NONE;
    state.crc = 0;
    state.inputTaken = 0;
    state.fastTables.usable = false;
}

MembersReport decodeMembers(InputSource *source, const OutputSink &sink) {
    checkInvariant(sink.write != nullptr);
    MembersReport report{MEMBERS_NO_MEMORY, 0, 0, 0};
    auto *state = static_cast<DecoderState *>(heapAllocateZeroed(sizeof(DecoderState)));
    if (state == nullptr) {
        return report;
    }
    state->source = source;
    state->outputFd = -1;
    state->sink = sink;
    // begin is called only once both buffers exist; finish once the state exists, as qxUnGz does.
    if (allocateBuffers(*state)) {
        if (source->begin(source) == 0) {
            report.status = MEMBERS_BEGIN_FAILED;
        } else {
            runMembersLoop(*state, report, 0);
        }
    }
    if (source->finish != nullptr) {
        source->finish(source);
    }
    releaseBuffers(*state);
    heapRelease(state);
    return report;
}

} // namespace qxungz
