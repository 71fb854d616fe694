// SPDX-License-Identifier: MIT
#include "pipeInput.h"

#include "interrupts.h"

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <qxungzMemberThreads.h>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ungz {

namespace {

// A read of the pipe by the reading thread, and of the spool when it is decoded again.
constexpr uint64_t READ_STEP = uint64_t{1} << 20;
// How long a wait lasts before it looks at the signals again.
constexpr long POLL_MILLISECONDS = 10;
// The threads start where the first THREADS_SMALLEST_INPUT bytes come within this time: a pipe
// that delivers them more slowly gains little from more than one thread (one decodes 300 MB of
// compressed data a second), and what a writer sends before it pauses is decoded as it comes.
// Generous, for a busy machine, where the writer may wait long for a processor.
constexpr long JUDGING_MILLISECONDS = 500;
// A pipe's buffer while it is judged and read ahead: its writer is woken less often (refused
// beyond the user's limit: the pipe stays as it was).
constexpr int PIPE_BUFFER = 1 << 20;
// Pages given back at once, per thread, as for a mapped file.
constexpr uint64_t RELEASE_STEP_PER_THREAD = uint64_t{1} << 20;
// The spool's address space: the largest the platform gives, down to the smallest worth it.
constexpr uint64_t LARGEST_RESERVATION = sizeof(void *) >= 8 ? uint64_t{1} << 40 : uint64_t{1} << 30;
constexpr uint64_t SMALLEST_RESERVATION = uint64_t{64} << 20;
// What a thread of the engine takes of the address space (its stack, its buffers, an allocator's
// arena), and what the engine takes besides, as the spool leaves them under a cap.
constexpr uint64_t THREAD_ADDRESS_SPACE = uint64_t{32} << 20;
constexpr uint64_t ENGINE_ADDRESS_SPACE = uint64_t{64} << 20;

// The compressed bytes in a file of our own, so that what the engine gives back leaves the
// process and a member left to one thread can be read again from its start.
//
// The reading thread writes filled, ended, full, readError, pipeRead and carried (under lock)
// and the spool file below filled; it reads limit and quit. The calling thread writes limit and
// quit (under lock), and released and punched alone. Every thread of the engine reads filled
// and ended (under lock) and the mapping below filled.
struct Spool {
    FileSource *source;
    int fd = -1;
    uint8_t *base = nullptr;
    uint64_t reserved = 0;
    uint64_t budget = 0; // bytes read ahead of what the engine gave back
    uint64_t pageSize = 4096;
    uint64_t releaseStep = 0;
    ProgressBar *progress = nullptr;
    uint64_t released = 0; // pages below it given back
    uint64_t punched = 0;  // spool bytes below it given back to the file system
    uint8_t *bounce = nullptr;
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t changed;
    uint64_t filled = 0;
    uint64_t limit = 0;
    bool ended = false; // the pipe ended (readError: failed) at filled
    bool full = false;  // the spool took no more: the carried bytes of bounce follow filled
    bool quit = false;
    int readError = 0;
    uint64_t pipeRead = 0;
    uint64_t carried = 0;
    pthread_t reader{};
    bool readerRunning = false;
    bool splicing = false; // the reader's: the input is a pipe that splice(2) moves from
};

timespec deadlineAfter(long milliseconds) {
    timespec at{};
    clock_gettime(CLOCK_MONOTONIC, &at);
    at.tv_sec += milliseconds / 1000;
    at.tv_nsec += (milliseconds % 1000) * 1000000L;
    if (at.tv_nsec >= 1000000000L) {
        at.tv_sec += 1;
        at.tv_nsec -= 1000000000L;
    }
    return at;
}

// Whether fd has bytes (or its end) to read before the deadline; false too at a signal.
bool arrivesBefore(int fd, const timespec &deadline) {
    while (interruptSignal == 0) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const long left = (deadline.tv_sec - now.tv_sec) * 1000L + (deadline.tv_nsec - now.tv_nsec) / 1000000L;
        pollfd ready{fd, POLLIN, 0};
        const int found = poll(&ready, 1, left > 0 ? static_cast<int>(left) : 0);
        if (found > 0) {
            return true;
        }
        if (found == 0) {
            return false;
        }
    }
    return false;
}

void waitChanged(Spool &spool) {
    const timespec deadline = deadlineAfter(POLL_MILLISECONDS);
    pthread_cond_timedwait(&spool.changed, &spool.lock, &deadline);
}

bool writeAllAt(int fd, const uint8_t *data, uint64_t length, uint64_t offset) {
    while (length != 0) {
        const size_t step = length < READ_STEP ? length : READ_STEP; // at most READ_STEP: fits a size_t
        const ssize_t wrote = pwrite(fd, data, step, static_cast<off_t>(offset));
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            return false;
        }
        data += wrote;
        length -= static_cast<uint64_t>(wrote);
        offset += static_cast<uint64_t>(wrote);
    }
    return true;
}

// Waits until fd has bytes (or its end) to read, or a signal came; false for the signal.
bool readable(int fd) {
    while (interruptSignal == 0) {
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, static_cast<int>(POLL_MILLISECONDS)) != 0) {
            return true; // ready, or an error that the read reports
        }
    }
    return false;
}

// The reading thread: the pipe into the spool, as far ahead as the limit lets it.
void *readAhead(void *context) {
    Spool &spool = *static_cast<Spool *>(context);
    for (;;) {
        pthread_mutex_lock(&spool.lock);
        while (!spool.quit && spool.filled >= spool.limit && interruptSignal == 0) {
            waitChanged(spool);
        }
        const bool quit = spool.quit || interruptSignal != 0;
        const uint64_t at = spool.filled;
        const uint64_t room = spool.limit - spool.filled < READ_STEP ? spool.limit - spool.filled : READ_STEP;
        pthread_mutex_unlock(&spool.lock);
        if (quit || !readable(spool.source->fd)) {
            break;
        }
        if (spool.splicing) {
            // From a pipe the kernel moves the bytes into the spool itself, a copy fewer. What it
            // cannot write stays in the pipe; the next round reads it and says why.
            loff_t to = static_cast<loff_t>(at);
            const ssize_t moved = splice(spool.source->fd, nullptr, spool.fd, &to, room, 0);
            if (moved < 0 && (errno == EINTR || errno == EAGAIN)) {
                continue;
            }
            spool.splicing = moved > 0;
            if (moved > 0) {
                pthread_mutex_lock(&spool.lock);
                spool.pipeRead += static_cast<uint64_t>(moved);
                spool.filled += static_cast<uint64_t>(moved);
                pthread_cond_broadcast(&spool.changed);
                pthread_mutex_unlock(&spool.lock);
            }
            continue;
        }
        const ssize_t got = read(spool.source->fd, spool.bounce, room);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        const int error = got < 0 ? errno : 0;
        const bool kept = got > 0 && writeAllAt(spool.fd, spool.bounce, static_cast<uint64_t>(got), at);
        pthread_mutex_lock(&spool.lock);
        if (got <= 0) {
            spool.ended = true;
            spool.readError = error;
        } else {
            spool.pipeRead += static_cast<uint64_t>(got);
            if (kept) {
                spool.filled += static_cast<uint64_t>(got);
            } else {
                spool.full = true;
                spool.carried = static_cast<uint64_t>(got);
            }
        }
        const bool last = got <= 0 || !kept;
        pthread_cond_broadcast(&spool.changed);
        pthread_mutex_unlock(&spool.lock);
        if (last) {
            break;
        }
    }
    return nullptr;
}

uint64_t awaitBytes(void *context, uint64_t wanted, bool *ended) {
    Spool &spool = *static_cast<Spool *>(context);
    pthread_mutex_lock(&spool.lock);
    // At the limit the reader waits for the engine, which may be waiting here: no wait then.
    while (spool.filled < wanted && spool.filled < spool.limit && !spool.ended && !spool.full && !spool.quit &&
           interruptSignal == 0) {
        waitChanged(spool);
    }
    const uint64_t held = spool.filled;
    *ended = spool.ended;
    pthread_mutex_unlock(&spool.lock);
    return held;
}

// The engine is past these bytes: their pages leave the process, and the reader may go on.
void releaseSpool(void *context, uint64_t offset) {
    Spool &spool = *static_cast<Spool *>(context);
    const uint64_t end = offset / spool.pageSize * spool.pageSize;
    if (end >= spool.released + spool.releaseStep) {
        madvise(spool.base + spool.released, end - spool.released, MADV_DONTNEED);
        spool.released = end;
    }
    pthread_mutex_lock(&spool.lock);
    const uint64_t limit = offset + spool.budget < spool.reserved ? offset + spool.budget : spool.reserved;
    if (limit > spool.limit) {
        spool.limit = limit;
        pthread_cond_broadcast(&spool.changed);
    }
    pthread_mutex_unlock(&spool.lock);
    if (spool.progress != nullptr) {
        spool.progress->noteRead(offset);
    }
}

// The members before offset are decoded and checked: their bytes leave the spool's file system.
void settleSpool(void *context, uint64_t offset) {
    Spool &spool = *static_cast<Spool *>(context);
    const uint64_t end = offset / spool.pageSize * spool.pageSize;
    if (end > spool.punched &&
        fallocate(spool.fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(spool.punched),
                  static_cast<off_t>(end - spool.punched)) == 0) {
        spool.punched = end;
    }
}

void stopReader(Spool &spool) {
    if (!spool.readerRunning) {
        return;
    }
    pthread_mutex_lock(&spool.lock);
    spool.quit = true;
    pthread_cond_broadcast(&spool.changed);
    pthread_mutex_unlock(&spool.lock);
    pthread_join(spool.reader, nullptr);
    spool.readerRunning = false;
}

// What the spool holds from an offset on, then what the reader read and could not keep, then
// the rest of the pipe: the input as one thread would have read it. The reader has stopped.
struct ReplaySource {
    InputSource record; // first, so the library's pointer is also ours
    Spool *spool;
    uint64_t next; // offset in the input
};
static_assert(offsetof(ReplaySource, record) == 0, "the library's InputSource pointer must convert back");

int32_t QXUNGZ_CALL beginReplay(InputSource *) { return 1; }

int32_t QXUNGZ_CALL readReplay(InputSource *record, uint8_t *buffer, uint32_t size) {
    ReplaySource &replay = *reinterpret_cast<ReplaySource *>(record);
    FileSource &source = *replay.spool->source;
    const uint32_t wanted = size < READ_STEP ? size : static_cast<uint32_t>(READ_STEP);
    Spool *spool = replay.spool;
    if (replay.next < spool->filled) {
        const uint64_t left = spool->filled - replay.next;
        const uint32_t count = left < wanted ? static_cast<uint32_t>(left) : wanted;
        ssize_t got;
        do {
            got = pread(spool->fd, buffer, count, static_cast<off_t>(replay.next));
        } while (got < 0 && errno == EINTR);
        if (got <= 0) {
            source.readError = got < 0 ? errno : EIO;
            return -1;
        }
        replay.next += static_cast<uint64_t>(got);
        return static_cast<int32_t>(got);
    }
    if (replay.next < spool->filled + spool->carried) {
        const uint64_t left = spool->filled + spool->carried - replay.next;
        const uint32_t count = left < wanted ? static_cast<uint32_t>(left) : wanted;
        std::memcpy(buffer, spool->bounce + (replay.next - spool->filled), count);
        replay.next += count;
        return static_cast<int32_t>(count);
    }
    if (spool->ended) {
        source.readError = spool->readError;
        source.ended = spool->readError == 0;
        return spool->readError != 0 ? -1 : 0;
    }
    // The pipe itself. Threads of the engine may still be there to take a signal, so the read
    // waits for bytes in steps that look at it.
    if (!source.ended && source.readError == 0 && !readable(source.fd)) {
        source.interrupted = true;
        return -1;
    }
    return source.record.read(&source.record, buffer, size);
}

qxungz::MembersReport decodeFromSpool(void *context, uint64_t offset, const qxungz::OutputSink &sink) {
    Spool &spool = *static_cast<Spool *>(context);
    stopReader(spool);
    ReplaySource replay{InputSource{}, &spool, offset};
    replay.record.begin = beginReplay;
    replay.record.read = readReplay;
    return qxungz::decodeMembers(&replay.record, sink);
}

// The address space the process holds now, from /proc; 0 where that cannot be read.
uint64_t addressSpaceInUse() {
    const int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    char text[64] = {};
    const ssize_t got = read(fd, text, sizeof text - 1);
    close(fd);
    return got > 0 ? std::strtoull(text, nullptr, 10) * static_cast<uint64_t>(sysconf(_SC_PAGESIZE)) : 0;
}

// Under a cap on the address space (ulimit -v), the spool leaves the threads' stacks and buffers
// their room: a reservation of the largest power of two the cap takes would leave them none just
// above each power of two, and every pipe would go to one thread.
uint64_t largestReservation(uint32_t threads) {
    rlimit space{};
    if (getrlimit(RLIMIT_AS, &space) != 0 || space.rlim_cur == RLIM_INFINITY) {
        return LARGEST_RESERVATION;
    }
    const uint64_t cap = space.rlim_cur;
    const uint64_t kept = addressSpaceInUse() + uint64_t{threads} * THREAD_ADDRESS_SPACE + ENGINE_ADDRESS_SPACE;
    const uint64_t room = cap > kept ? cap - kept : 0;
    uint64_t largest = LARGEST_RESERVATION;
    while (largest > room && largest > SMALLEST_RESERVATION) {
        largest /= 2;
    }
    return largest;
}

bool openSpool(Spool &spool, uint32_t threads) {
    const char *directory = std::getenv("TMPDIR");
    if (directory == nullptr || directory[0] != '/') {
        directory = "/tmp";
    }
    spool.fd = open(directory, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (spool.fd < 0) {
        std::string name = std::string(directory) + "/.ungz-spool-XXXXXX";
        spool.fd = mkostemp(name.data(), O_CLOEXEC);
        if (spool.fd < 0) {
            return false;
        }
        unlink(name.c_str());
    }
    for (uint64_t size = largestReservation(threads); size >= SMALLEST_RESERVATION; size /= 2) {
        if (ftruncate(spool.fd, static_cast<off_t>(size)) != 0) {
            continue;
        }
        void *mapped = mmap(nullptr, size, PROT_READ, MAP_SHARED, spool.fd, 0);
        if (mapped != MAP_FAILED) {
            spool.base = static_cast<uint8_t *>(mapped);
            spool.reserved = size;
            break;
        }
    }
    spool.bounce = static_cast<uint8_t *>(std::malloc(READ_STEP));
    return spool.base != nullptr && spool.bounce != nullptr;
}

bool startReader(Spool &spool) {
    pthread_condattr_t attributes;
    if (pthread_condattr_init(&attributes) != 0) {
        return false;
    }
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    const bool condition = pthread_cond_init(&spool.changed, &attributes) == 0;
    pthread_condattr_destroy(&attributes);
    if (!condition) {
        return false;
    }
    // The signals go to the other threads: this one looks at the flag between its reads.
    sigset_t before;
    pthread_sigmask(SIG_SETMASK, nullptr, &before);
    holdInterrupts();
    spool.readerRunning = pthread_create(&spool.reader, nullptr, readAhead, &spool) == 0;
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (!spool.readerRunning) {
        pthread_cond_destroy(&spool.changed);
    }
    return spool.readerRunning;
}

void closeSpool(Spool &spool, bool reader) {
    stopReader(spool);
    if (reader) {
        pthread_cond_destroy(&spool.changed);
    }
    if (spool.base != nullptr) {
        munmap(spool.base, spool.reserved);
    }
    if (spool.fd >= 0) {
        close(spool.fd);
    }
    std::free(spool.bounce);
}

// The first bytes of the pipe, as far as judged, straight into the spool: from a pipe the kernel
// moves them (no copy here, no pages of our own to fault in), from anything else through the
// bounce buffer. Stops early where bytes come slowly, at the end, an error or a signal, or where
// the input is not gzip (one thread says so at once); false then. The spool holds filled bytes,
// and carried more in bounce where it took no more.
bool readHead(Spool &spool, bool fromPipe, uint64_t judged) {
    FileSource &source = *spool.source;
    const timespec deadline = deadlineAfter(JUDGING_MILLISECONDS);
    bool splicing = fromPipe;
    while (spool.filled < judged) {
        // Bytes that come slowly are decoded as they come, as one thread decodes them.
        if (!arrivesBefore(source.fd, deadline)) {
            return false;
        }
        const uint64_t at = spool.filled;
        const uint64_t step = judged - at < READ_STEP ? judged - at : READ_STEP;
        if (splicing) {
            loff_t to = static_cast<loff_t>(at);
            const ssize_t moved = splice(source.fd, nullptr, spool.fd, &to, step, 0);
            if (moved < 0 && (errno == EINTR || errno == EAGAIN)) {
                continue;
            }
            if (moved == 0) {
                source.ended = true;
                return false;
            }
            if (moved < 0) {
                // The spool's file system does not take it, or it is full: a plain read says which.
                splicing = false;
                continue;
            }
            spool.filled += static_cast<uint64_t>(moved);
            source.bytesRead += static_cast<uint64_t>(moved);
            if (source.progress != nullptr) {
                source.progress->noteRead(source.bytesRead);
            }
            // What a read of the source would have kept (-l takes a pipe's header fields from it).
            if (source.head != nullptr && source.head->size() < source.headLimit) {
                const uint64_t wanted = source.headLimit - source.head->size();
                const uint64_t end = spool.filled < at + wanted ? spool.filled : at + wanted;
                source.head->insert(source.head->end(), spool.base + at, spool.base + end);
            }
        } else {
            const int32_t got = source.record.read(&source.record, spool.bounce, static_cast<uint32_t>(step));
            if (got <= 0) {
                return false;
            }
            if (!writeAllAt(spool.fd, spool.bounce, static_cast<uint64_t>(got), at)) {
                spool.carried = static_cast<uint64_t>(got);
                return false;
            }
            spool.filled += static_cast<uint64_t>(got);
        }
        if (spool.filled >= 2 && (spool.base[0] != 0x1F || spool.base[1] != 0x8B)) {
            return false;
        }
    }
    return true;
}

} // namespace

qxungz::MembersReport decodePipeThreaded(FileSource &source, uint32_t threads, const qxungz::OutputSink &sink,
                                         const qxungz::PositionalSink *positional, ProgressBar *progress,
                                         uint32_t &missing) {
    constexpr uint64_t judged = qxungz::THREADS_SMALLEST_INPUT;
    Spool spool{};
    spool.source = &source;
    if (!openSpool(spool, threads)) {
        closeSpool(spool, false);
        return qxungz::decodeMembers(&source.record, sink);
    }
    struct stat input {};
    const bool fromPipe = fstat(source.fd, &input) == 0 && S_ISFIFO(input.st_mode);
    if (fromPipe) {
        fcntl(source.fd, F_SETPIPE_SZ, PIPE_BUFFER);
    }
    if (!readHead(spool, fromPipe, judged)) {
        // What the spool holds, then the rest of the pipe, on this thread.
        const qxungz::MembersReport report = decodeFromSpool(&spool, 0, sink);
        closeSpool(spool, false);
        return report;
    }
    const uint64_t got = spool.filled;
    qxungz::MemberThreadsSettings settings = qxungz::defaultMemberThreadsSettings(threads);
    const qxungz::ParallelSettings &parallel = settings.parallel;
    spool.pageSize = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    spool.releaseStep = RELEASE_STEP_PER_THREAD * threads;
    // What the engine reads ahead of what it gave back: its chunks ahead, a piece's bound
    // twice over, and the pages it gives back at once.
    spool.budget =
        (uint64_t{parallel.chunksAhead} + 8) * parallel.chunkSize + 2 * parallel.outputBound + spool.releaseStep;
    // The member threads plan runs as far as inputAhead past their writer, and look a member's reach
    // past the last planned.
    const uint64_t members =
        settings.inputAhead + settings.memberBound / 2 + 2 * parallel.outputBound + spool.releaseStep;
    spool.budget = spool.budget > members ? spool.budget : members;
    spool.budget = spool.budget > judged ? spool.budget : judged;
    spool.limit = spool.budget < spool.reserved ? spool.budget : spool.reserved;
    spool.progress = progress;
    spool.splicing = fromPipe;
    qxungz::MembersReport report{};
    const bool reader = startReader(spool);
    if (!reader) {
        spool.ended = false;
        report = decodeFromSpool(&spool, 0, sink);
    } else {
        const qxungz::InputGrowth growth{awaitBytes, settleSpool};
        const qxungz::ParallelInput input{spool.base, got, releaseSpool, decodeFromSpool, &spool, &growth};
        settings.parallel.stop = qxungz::StopInput{[](void *) { return interruptSignal != 0; }, nullptr};
        settings.parallel.positional = positional;
        qxungz::ParallelCounts counts{};
        settings.parallel.counts = &counts;
        report = qxungz::decodeMembersOnThreads(input, sink, settings);
        missing = static_cast<uint32_t>(counts.fewerThreads < threads ? counts.fewerThreads : threads);
    }
    stopReader(spool);
    source.bytesRead += spool.pipeRead;
    if (spool.readError != 0 && source.readError == 0) {
        source.readError = spool.readError;
    }
    closeSpool(spool, reader);
    return report;
}

} // namespace ungz
