// SPDX-License-Identifier: MIT
#include "threadedDecode.h"

#include "interrupts.h"
#include "pipeInput.h"

#include <cerrno>
#include <qxungzMemberThreads.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

namespace ungz {

namespace {

struct Mapping {
    FileSource *source; // reads the file from its current position
    uint64_t start;     // where the input begins in the file
    uint8_t *base;      // page-aligned
    uint64_t lead;      // bytes of the first page before the input's start
    uint64_t released;
    uint64_t pageSize;
    uint64_t releaseStep;
    ProgressBar *progress;
};

// Pages given back at once, per thread: each call stops every thread of the process to flush
// its address translations, and on 15 threads a call per chunk cost the calling thread a
// quarter of its time. What stays mapped grows with the threads, as the engine's memory does.
constexpr uint64_t RELEASE_STEP_PER_THREAD = uint64_t{1} << 20;

// The workers are past these bytes: their pages leave the process (the file keeps them).
void releaseBelow(void *context, uint64_t offset) {
    Mapping &mapping = *static_cast<Mapping *>(context);
    const uint64_t end = (mapping.lead + offset) / mapping.pageSize * mapping.pageSize;
    if (end >= mapping.released + mapping.releaseStep) {
        madvise(mapping.base + mapping.released, end - mapping.released, MADV_DONTNEED);
        mapping.released = end;
    }
    if (mapping.progress != nullptr) {
        mapping.progress->noteRead(offset);
    }
}

// What the engine leaves to one thread is read from the file, as without threads: read(2) copies
// from the page cache faster than the loop copies from the mapping, and an error is a read error.
qxungz::MembersReport decodeRest(void *context, uint64_t offset, const qxungz::OutputSink &sink) {
    Mapping &mapping = *static_cast<Mapping *>(context);
    FileSource &source = *mapping.source;
    if (lseek(source.fd, static_cast<off_t>(mapping.start + offset), SEEK_SET) < 0) {
        source.readError = errno;
        return qxungz::MembersReport{qxungz::MEMBERS_TRUNCATED, 0, 0, 0};
    }
    source.bytesRead = offset; // the progress bar counts from the input's start
    return qxungz::decodeMembers(&source.record, sink);
}

// A signal ends the threads' work as it ends the reads and writes of one thread.
bool interrupted(void *) { return interruptSignal != 0; }

} // namespace

uint32_t defaultThreads(uint64_t total) {
    // The processors this process may run on (taskset, a container's CPU set), as nproc counts.
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0 &&
        CPU_COUNT(&allowed) < online) {
        online = CPU_COUNT(&allowed);
    }
    const uint32_t processors = online > 0 ? static_cast<uint32_t>(online) : 1;
    return qxungz::threadsWorthUsing(total, processors);
}

qxungz::MembersReport decodeThreaded(int fd, bool regular, uint64_t start, uint64_t total, uint32_t threads,
                                     FileSource &source, const qxungz::OutputSink &sink,
                                     const qxungz::PositionalSink *positional, ProgressBar *progress,
                                     ThreadsUsed &used) {
    if (threads == 0) {
        // A pipe's size is not known: what arrives first decides.
        threads = defaultThreads(regular ? total : qxungz::THREADS_SMALLEST_INPUT);
    }
    used = ThreadsUsed{threads, 0};
    if (threads > 1 && !regular) {
        return decodePipeThreaded(source, threads, sink, positional, progress, used.missing);
    }
    if (threads <= 1 || total == 0) {
        return qxungz::decodeMembers(&source.record, sink);
    }
    const uint64_t pageSize = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    const uint64_t lead = start % pageSize;
    void *mapped = mmap(nullptr, lead + total, PROT_READ, MAP_PRIVATE, fd, static_cast<off_t>(start - lead));
    if (mapped == MAP_FAILED) {
        return qxungz::decodeMembers(&source.record, sink);
    }
    Mapping mapping{&source, start,    static_cast<uint8_t *>(mapped),    lead,
                    0,       pageSize, RELEASE_STEP_PER_THREAD * threads, progress};
    const qxungz::ParallelInput input{mapping.base + lead, total, releaseBelow, decodeRest, &mapping};
    qxungz::MemberThreadsSettings settings = qxungz::defaultMemberThreadsSettings(threads);
    settings.parallel.stop = qxungz::StopInput{interrupted, nullptr};
    settings.parallel.positional = positional;
    qxungz::ParallelCounts counts{};
    settings.parallel.counts = &counts;
    const qxungz::MembersReport report = qxungz::decodeMembersOnThreads(input, sink, settings);
    // Summed over the members that went to threads: as many as were asked for, at most.
    used.missing = static_cast<uint32_t>(counts.fewerThreads < threads ? counts.fewerThreads : threads);
    munmap(mapped, lead + total);
    if (progress != nullptr) {
        progress->noteRead(total);
    }
    return report;
}

} // namespace ungz
