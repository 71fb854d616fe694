// SPDX-License-Identifier: MIT
#include "members/qxungzMembers.h"

#include "members/membersLoop.h"

#include "entry/gzipFraming.h"
#include "entry/stateBuffers.h"
#include "entry/streamBytes.h"
#include "members/memberHeader.h"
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
    report.offset = inputOffset(state);
    StreamBytes bytes{state};
    const int32_t start = readMemberStart(bytes, report.members == 0, report.trailingLength);
    if (start != MEMBERS_OK || bytes.ended()) {
        return start;
    }
    return readHeaderRest(bytes, true);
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
