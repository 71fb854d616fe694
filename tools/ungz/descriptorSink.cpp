// SPDX-License-Identifier: MIT
#include "descriptorSink.h"

#include "interrupts.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ungz {

namespace {

// Keeps the error of the failure at the lowest offset: the output in order stops there.
void noteFailure(DescriptorSink &sink, int error, uint64_t offset) {
    pthread_mutex_lock(&sink.lock);
    // failedOffset starts at the largest value, so the first failure is taken. After one at 8 MiB,
    // one at 3 MiB replaces it and one at 5 MiB is then ignored.
    if (offset < sink.failedOffset) {
        sink.failedOffset = offset;
        sink.error = error;
    }
    pthread_mutex_unlock(&sink.lock);
}

// Bytes stored from offset on (all of length unless a write failed, its error noted); at the
// file's position when not positional.
uint64_t store(DescriptorSink &sink, const uint8_t *data, uint64_t length, uint64_t offset) {
    uint64_t done = 0;
    while (done < length) {
        // Checked before each step, so a write cut short by a signal comes back here after its
        // EINTR and stops if interruptSignal is set, instead of being retried.
        if (interruptSignal != 0) {
            noteFailure(sink, EINTR, offset + done);
            return done;
        }
        const uint64_t left = length - done;
        // Caps one call at 1 GiB, within what a single write can transfer: 2.5 GiB takes at least
        // three steps. A short write simply leaves more for the next round.
        const size_t step = left > 0x40000000u ? 0x40000000u : static_cast<size_t>(left);
        const ssize_t written = sink.positional ? pwrite(sink.fd, data + done, step, static_cast<off_t>(offset + done))
                                                : write(sink.fd, data + done, step);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        // A write of 0 bytes sets no errno, so it is noted as EIO; retrying it could loop forever.
        if (written <= 0) {
            noteFailure(sink, written < 0 ? errno : EIO, offset + done);
            return done;
        }
        done += static_cast<uint64_t>(written);
        sink.stored.fetch_add(static_cast<uint64_t>(written), std::memory_order_relaxed);
    }
    return done;
}

uint32_t writeDescriptor(void *context, const uint8_t *data, uint32_t length) {
    DescriptorSink &sink = *static_cast<DescriptorSink *>(context);
    // With no descriptor the store is skipped and the bytes are only counted. On failure written
    // stays where it was, and the 1 tells the decoder to stop.
    if (sink.fd >= 0 && store(sink, data, length, sink.written) != length) {
        return 1;
    }
    sink.written += length;
    if (sink.progress != nullptr) {
        sink.progress->noteDecoded(sink.written);
    }
    return 0;
}

uint64_t writeAtOffset(void *context, const uint8_t *data, uint64_t length, uint64_t offset) {
    DescriptorSink &sink = *static_cast<DescriptorSink *>(context);
    pthread_mutex_lock(&sink.writing);
    const uint64_t stored = store(sink, data, length, offset);
    pthread_mutex_unlock(&sink.writing);
    return stored;
}

uint64_t outputEnd(void *context) { return static_cast<DescriptorSink *>(context)->written; }

// Writes nothing: it moves the in-order end over bytes already stored at their offsets, so that
// the next in-order write goes after them.
void advanceOutput(void *context, uint64_t end) {
    DescriptorSink &sink = *static_cast<DescriptorSink *>(context);
    sink.written = end;
    if (sink.progress != nullptr) {
        sink.progress->noteDecoded(sink.written);
    }
}

} // namespace

void widenPipe(int fd) {
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISFIFO(info.st_mode)) {
        return;
    }
    const int size = fcntl(fd, F_GETPIPE_SZ);
    // A pipe already larger is left alone, and a failed query, which gives -1, changes nothing.
    if (size >= 0 && size < PIPE_BUFFER) {
        fcntl(fd, F_SETPIPE_SZ, PIPE_BUFFER); // refused beyond the user's limit: the pipe stays as it was
    }
}

qxungz::OutputSink sinkFor(DescriptorSink &sink) { return qxungz::OutputSink{writeDescriptor, &sink}; }

qxungz::PositionalSink positionalSinkFor(DescriptorSink &sink) {
    return qxungz::PositionalSink{writeAtOffset, outputEnd, advanceOutput, &sink};
}

} // namespace ungz
