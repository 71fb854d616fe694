// SPDX-License-Identifier: MIT
#include "parallel/decodeSequentialFrom.h"

#include <cstddef>
#include <cstring>

#include "output/crc32.h"

namespace qxungz {

namespace {

// Bytes read between two releases of the input behind the reads.
constexpr uint64_t RELEASE_STEP = uint64_t{8} << 20;

struct MemorySource {
    InputSource record; // first, so the decoder's pointer is also ours
    const ParallelInput *input;
    const StopInput *stop;
    uint64_t next; // offset in the input
    uint64_t released;
};
static_assert(offsetof(MemorySource, record) == 0, "the decoder's source pointer must convert back");

int32_t QXUNGZ_CALL beginMemory(InputSource *) { return 1; }

int32_t QXUNGZ_CALL readMemory(InputSource *record, uint8_t *buffer, uint32_t size) {
    auto &source = *reinterpret_cast<MemorySource *>(record);
    const ParallelInput &input = *source.input;
    if (source.stop->requested != nullptr && source.stop->requested(source.stop->context)) {
        return -1;
    }
    const uint64_t left = input.size - source.next;
    const uint32_t count = left < size ? static_cast<uint32_t>(left) : size;
    if (count != 0) { // an empty input may have no memory at all
        std::memcpy(buffer, input.data + source.next, count);
    }
    source.next += count;
    if (input.release != nullptr && source.next - source.released >= RELEASE_STEP) {
        input.release(input.context, source.next);
        source.released = source.next;
    }
    return static_cast<int32_t>(count);
}

void QXUNGZ_CALL finishMemory(InputSource *) {}

// Leaves out what the threads wrote, and checks what they made against what this thread decodes:
// a piece of theirs that went wrong must not pass for a member that checked out.
struct SkippingSink {
    OutputSink inner;
    uint64_t skip;
    uint64_t toCheck; // bytes of the threads' still to compare
    uint32_t crcRegister;
    uint32_t expected;
    bool differs;
};

uint32_t skippingWrite(void *context, const uint8_t *data, uint32_t length) {
    auto &sink = *static_cast<SkippingSink *>(context);
    if (sink.toCheck != 0) {
        const uint32_t part = sink.toCheck < length ? static_cast<uint32_t>(sink.toCheck) : length;
        const uint32_t crc = updateCrc(sink.crcRegister, data, part);
        sink.toCheck -= part;
        if (sink.toCheck == 0 && crc != sink.expected) {
            sink.differs = true;
            return 1; // nothing more to the sink: the output is not what it should be
        }
    }
    if (sink.skip >= length) {
        sink.skip -= length;
        return 0;
    }
    const uint32_t skipped = static_cast<uint32_t>(sink.skip);
    sink.skip = 0;
    return sink.inner.write(sink.inner.context, data + skipped, length - skipped);
}

} // namespace

MembersReport decodeSequentialFrom(const ParallelInput &input, uint64_t offset, uint32_t members, const MadeSoFar &made,
                                   const OutputSink &sink, const StopInput &stop) {
    MemorySource source{InputSource{}, &input, &stop, offset, offset};
    source.record.begin = beginMemory;
    source.record.read = readMemory;
    source.record.finish = finishMemory;
    SkippingSink skipping{sink, made.written, made.length, 0, made.crc, false};
    updateCrc(skipping.crcRegister, nullptr, 0);
    const OutputSink skippingSink{skippingWrite, &skipping};
    MembersReport report = input.decodeRest != nullptr ? input.decodeRest(input.context, offset, skippingSink)
                                                       : decodeMembers(&source.record, skippingSink);
    // All of the input decoded, and fewer bytes than the threads made: they made too many.
    const bool kept = report.status == MEMBERS_OK || report.status == MEMBERS_TRAILING_ZEROS ||
                      report.status == MEMBERS_TRAILING_GARBAGE;
    if (skipping.differs || (kept && skipping.toCheck != 0)) {
        return MembersReport{MEMBERS_THREADS_DIFFER, members, offset, 0};
    }
    report.offset += offset;
    report.members += members;
    return report;
}

} // namespace qxungz
