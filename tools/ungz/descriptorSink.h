// SPDX-License-Identifier: MIT
// The library's output sink over a file descriptor, or over nothing for -t; over a regular file
// also a positional one, which the threads store their pieces through.
#pragma once

#include "progressBar.h"

#include <atomic>
#include <cstdint>
#include <pthread.h>
#include <qxungzMembers.h>

namespace ungz {

constexpr uint64_t NO_FAILED_OFFSET = ~uint64_t{0};

struct DescriptorSink {
    int fd = -1; // -1: the bytes are counted and dropped
    // The calling thread's: bytes of the output in order; positional: where the next write goes.
    uint64_t written = 0;
    // errno of the failed write; EINTR when a signal ended it. With positional writes, the error of
    // the one at the lowest offset, which is the one an in-order writer meets first.
    int error = 0;
    ProgressBar *progress = nullptr;
    // A regular file, written with pwrite at the offsets: the sink's write at written, and any
    // thread's through positionalSinkFor. The calling thread sets it before decoding.
    bool positional = false;
    // Any thread, under lock: error, and the offset of the failure it came from.
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    uint64_t failedOffset = NO_FAILED_OFFSET;
    // Any thread: bytes stored so far by either way, for the progress bar while a member's pieces
    // are stored ahead of written.
    std::atomic<uint64_t> stored{0};
    // Under lock: one positional write at a time. The kernel takes a file's own lock for each
    // write, and 15 threads contending for it stored 1 GiB on tmpfs in 0.41 s against one
    // writer's 0.32 s; waiting here in turn, 0.33 s.
    pthread_mutex_t writing = PTHREAD_MUTEX_INITIALIZER;
};

qxungz::OutputSink sinkFor(DescriptorSink &sink);

// A pipe as output gets a buffer of PIPE_BUFFER bytes, where the system allows it: with the
// default 64 KiB the reader wakes for every 64 KiB, and 1 GiB through `| cat` took 0.53 s
// against 0.29 s. Never shrinks one.
constexpr int PIPE_BUFFER = 1 << 20;
void widenPipe(int fd);
// For a positional sink: its writes at offsets.
qxungz::PositionalSink positionalSinkFor(DescriptorSink &sink);

} // namespace ungz
