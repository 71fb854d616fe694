// SPDX-License-Identifier: MIT
#include "fileSource.h"

#include "interrupts.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <ctime>
#include <type_traits>
#include <unistd.h>

namespace ungz {

// Feeds the library from a file descriptor through callbacks. initFileSource fills the record, and
// readSource gets from the record's address back to the enclosing FileSource, which holds only
// while record sits at offset 0. End, error and interruption are latched there, so later calls
// leave the descriptor alone and the caller can tell why reading stopped.
static_assert(std::is_standard_layout_v<FileSource> && offsetof(FileSource, record) == 0,
              "the library's InputSource pointer must convert back to the FileSource");

namespace {

FileSource &owner(InputSource *record) { return *reinterpret_cast<FileSource *>(record); }

int32_t QXUNGZ_CALL beginSource(InputSource *) { return 1; }

void pause(unsigned milliseconds) {
    // 1500 ms becomes 1 s and 500000000 ns. nanosleep writes the time left back into delay, so a
    // signal that is not noted only resumes the rest.
    timespec delay{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&delay, &delay) != 0 && errno == EINTR && interruptSignal == 0) {
    }
}

int32_t QXUNGZ_CALL readSource(InputSource *record, uint8_t *buffer, uint32_t size) {
    FileSource &source = owner(record);
    if (size == 0) {
        return 0; // not an end: there was no room to read into
    }
    if (source.ended || source.readError != 0 || source.interrupted) {
        return source.ended ? 0 : -1;
    }
    if (source.delayMilliseconds != 0) {
        pause(source.delayMilliseconds);
    }
    // The count goes back as an int32_t, so a request is capped at what that type holds.
    const size_t wanted = size > 0x7FFFFFFFu ? 0x7FFFFFFFu : size;
    ssize_t got;
    for (;;) {
        // Tested again after each EINTR, so a noted signal ends the loop instead of restarting the
        // read.
        if (interruptSignal != 0) {
            source.interrupted = true;
            return -1;
        }
        got = read(source.fd, buffer, wanted);
        if (got >= 0 || errno != EINTR) {
            break;
        }
    }
    if (got < 0) {
        source.readError = errno;
        return -1;
    }
    if (got == 0) {
        // A terminal or pipe could deliver more after an end; the library has had its end.
        source.ended = true;
        return 0;
    }
    if (source.head != nullptr && source.head->size() < source.headLimit) {
        // With a headLimit of 100 and 90 bytes held, a read of 50 adds 10.
        const size_t kept = std::min(static_cast<size_t>(got), source.headLimit - source.head->size());
        source.head->insert(source.head->end(), buffer, buffer + kept);
    }
    source.bytesRead += static_cast<uint64_t>(got);
    if (source.progress != nullptr) {
        source.progress->noteRead(source.bytesRead);
    }
    return static_cast<int32_t>(got);
}

} // namespace

// Leaves the latches, bytesRead and head as they are, so it expects a freshly made FileSource.
void initFileSource(FileSource &source, int fd, ProgressBar *progress, unsigned delayMilliseconds) {
    source.record = InputSource{};
    source.record.begin = beginSource;
    source.record.read = readSource;
    source.record.finish = nullptr;
    source.fd = fd;
    source.progress = progress;
    source.delayMilliseconds = delayMilliseconds;
}

} // namespace ungz
