// SPDX-License-Identifier: MIT
// The InputSource ungz hands to the library: a file descriptor read with read(2).
#pragma once

#include "progressBar.h"

#include <csignal>
#include <cstdint>
#include <qxungz.h>

namespace ungz {

struct FileSource {
    InputSource record; // first, so the library's pointer is also ours
    int fd = -1;
    uint64_t bytesRead = 0;
    bool ended = false;
    int readError = 0; // errno of a failed read
    bool interrupted = false;
    uint8_t head[2] = {0, 0}; // the first bytes, to tell "not gzip" from damaged gzip
    uint32_t headLength = 0;
    unsigned delayMilliseconds = 0;
    ProgressBar *progress = nullptr;
};

// Sets begin, read and finish; the rest of the record stays zero.
void initFileSource(FileSource &source, int fd, ProgressBar *progress, unsigned delayMilliseconds);

// Set by the handler for SIGINT, SIGTERM and SIGHUP; a pending read then fails so the library
// removes its partial output.
extern volatile std::sig_atomic_t interruptSignal;
void installInterruptHandlers();

} // namespace ungz
