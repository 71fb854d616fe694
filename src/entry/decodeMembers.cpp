// SPDX-License-Identifier: MIT
#include "entry/decodeMembers.h"

#include <cstddef>

#include "entry/gzipFraming.h"
#include "entry/nextByte.h"
#include "entry/stateBuffers.h"
#include "output/writeStatus.h"
#include "platform/invariant.h"
#include "platform/platform.h"

namespace qxungz {

namespace {

// Between the decoder and the caller's source: counts what is delivered, for offsets.
struct CountingSource {
    InputSource record; // first, so the decoder's pointer is also ours
    InputSource *inner;
    uint64_t delivered;
};
static_assert(offsetof(CountingSource, record) == 0, "the decoder's source pointer must convert back");

CountingSource &counter(InputSource *record) { return *reinterpret_cast<CountingSource *>(record); }

int32_t QXUNGZ_CALL countingRead(InputSource *record, uint8_t *buffer, uint32_t size) {
    CountingSource &source = counter(record);
    const int32_t got = source.inner->read(source.inner, buffer, size);
    // Only what refillInput keeps.
    if (got > 0 && static_cast<uint32_t>(got) <= size) {
        source.delivered += static_cast<uint32_t>(got);
    }
    return got;
}

// Between the decoder and the caller's sink: remembers a refusal, which the block decoders
// pass up as bad data.
struct GuardedSink {
    OutputSink inner;
    uint32_t failed;
};

uint32_t guardedWrite(void *context, const uint8_t *data, uint32_t length) {
    auto &sink = *static_cast<GuardedSink *>(context);
    if (sink.inner.write(sink.inner.context, data, length) != 0) {
        sink.failed = 1;
        return WRITE_FAILED;
    }
    return WRITE_DONE;
}

struct Run {
    DecoderState &state;
    CountingSource &source;
    GuardedSink &sink;
};

// Offset in the input of the next byte that nextByte hands out.
uint64_t inputOffset(const Run &run) {
    const DecoderState &state = run.state;
    const uint32_t unused = state.inputPos < state.inputLength ? state.inputLength - state.inputPos : 0;
    return run.source.delivered - unused;
}

// What follows a member (or the start of the input) up to its compressed data. Returns
// MEMBERS_OK with the state at the compressed data, or the outcome that ends the run.
int32_t readHeader(Run &run, MembersReport &report) {
    DecoderState &state = run.state;
    const bool first = report.members == 0;
    report.offset = inputOffset(run);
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
    const uint32_t method = nextByte(state);
    const uint32_t flags = nextByte(state);
    for (uint32_t skipped = 4; skipped < 10; ++skipped) {
        nextByte(state);
    }
    if (state.inputEnded) {
        return MEMBERS_TRUNCATED;
    }
    if (method != 8 || (flags & FLAGS_REFUSED) != 0) {
        return MEMBERS_BAD_HEADER;
    }
    skipOptionalFields(state, flags);
    return state.inputEnded ? MEMBERS_TRUNCATED : MEMBERS_OK;
}

int32_t memberOutcome(const Run &run, int32_t result) {
    const DecoderState &state = run.state;
    if (result == QXUNGZ_OK) {
        return MEMBERS_OK;
    }
    if (result == QXUNGZ_ERROR_RESOURCE) {
        return MEMBERS_NO_MEMORY;
    }
    // Bytes decoded past a truncation are never written, so the end comes first.
    if (state.inputEnded) {
        return MEMBERS_TRUNCATED;
    }
    if (run.sink.failed || result == QXUNGZ_ERROR_OUTPUT) {
        return MEMBERS_WRITE_FAILED;
    }
    if (state.trailerMismatch & TRAILER_CRC_MISMATCH) {
        return MEMBERS_CRC_MISMATCH;
    }
    if (state.trailerMismatch & TRAILER_LENGTH_MISMATCH) {
        return MEMBERS_LENGTH_MISMATCH;
    }
    return MEMBERS_BAD_BLOCK;
}

void decodeAll(Run &run, MembersReport &report) {
    DecoderState &state = run.state;
    for (;;) {
        const int32_t header = readHeader(run, report);
        if (header != MEMBERS_OK || state.inputEnded) {
            report.status = header;
            return;
        }
        if (report.members != 0) {
            clearWindow(state); // a copy from before the member's start sees zeros, as in a call
        }
        const int32_t outcome = memberOutcome(run, decodeMember(state));
        if (outcome != MEMBERS_OK) {
            report.status = outcome;
            return;
        }
        ++report.members;
    }
}

} // namespace

MembersReport decodeMembers(InputSource *source, const OutputSink &sink) {
    checkInvariant(sink.write != nullptr);
    MembersReport report{MEMBERS_NO_MEMORY, 0, 0, 0};
    CountingSource counting{InputSource{}, source, 0};
    counting.record.read = countingRead; // the only slot the decoder calls
    GuardedSink guarded{sink, 0};

    auto *state = static_cast<DecoderState *>(heapAllocateZeroed(sizeof(DecoderState)));
    if (state == nullptr) {
        return report;
    }
    state->source = &counting.record;
    state->outputFd = -1;
    state->sink = OutputSink{guardedWrite, &guarded};
    // begin is called only once both buffers exist; finish once the state exists, as qxUnGz does.
    if (allocateBuffers(*state)) {
        if (source->begin(source) == 0) {
            report.status = MEMBERS_BEGIN_FAILED;
        } else {
            Run run{*state, counting, guarded};
            decodeAll(run, report);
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
