// SPDX-License-Identifier: MIT
#include "threadedDecode.h"

#include <decodeParallel.h>
#include <sys/mman.h>
#include <unistd.h>

namespace ungz {

namespace {

struct Mapping {
    uint8_t *base; // page-aligned
    uint64_t lead; // bytes of the first page before the input's start
    uint64_t released;
    uint64_t pageSize;
    ProgressBar *progress;
};

// The workers are past these bytes: their pages leave the process (the file keeps them).
void releaseBelow(void *context, uint64_t offset) {
    Mapping &mapping = *static_cast<Mapping *>(context);
    const uint64_t end = (mapping.lead + offset) / mapping.pageSize * mapping.pageSize;
    if (end > mapping.released) {
        madvise(mapping.base + mapping.released, end - mapping.released, MADV_DONTNEED);
        mapping.released = end;
    }
    if (mapping.progress != nullptr) {
        mapping.progress->noteRead(offset);
    }
}

} // namespace

uint32_t defaultThreads(uint64_t total) {
    if (total < THREADED_MINIMUM) {
        return 1;
    }
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 1 ? static_cast<uint32_t>(online) : 1;
}

qxungz::MembersReport decodeThreaded(int fd, bool regular, uint64_t start, uint64_t total, uint32_t threads,
                                     InputSource *source, const qxungz::OutputSink &sink, ProgressBar *progress) {
    if (threads == 0) {
        threads = regular ? defaultThreads(total) : 1;
    }
    if (threads <= 1 || !regular || total == 0) {
        return qxungz::decodeMembers(source, sink);
    }
    const uint64_t pageSize = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    const uint64_t lead = start % pageSize;
    void *mapped = mmap(nullptr, lead + total, PROT_READ, MAP_PRIVATE, fd, static_cast<off_t>(start - lead));
    if (mapped == MAP_FAILED) {
        return qxungz::decodeMembers(source, sink);
    }
    Mapping mapping{static_cast<uint8_t *>(mapped), lead, 0, pageSize, progress};
    const qxungz::ParallelInput input{mapping.base + lead, total, releaseBelow, &mapping};
    const qxungz::MembersReport report =
        qxungz::decodeMembersParallel(input, sink, qxungz::defaultParallelSettings(threads));
    munmap(mapped, lead + total);
    if (progress != nullptr) {
        progress->noteRead(total);
    }
    return report;
}

} // namespace ungz
