// SPDX-License-Identifier: MIT
#include "parallel/decodeSequentialFrom.h"

#include "output/crc32.h"
#include "parallel/memorySource.h"

namespace qxungz {

namespace {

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
    MemorySource source{};
    openMemorySource(source, input, stop, offset);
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
