// SPDX-License-Identifier: MIT
// The InputSource ungz hands to the library: a file descriptor read with read(2).
#pragma once

#include "progressBar.h"

#include <cstddef>
#include <cstdint>
#include <qxungz.h>
#include <vector>

namespace ungz {

struct FileSource {
    InputSource record; // first, so the library's pointer is also ours
    int fd = -1;
    uint64_t bytesRead = 0;
    bool ended = false;
    int readError = 0; // errno of a failed read
    bool interrupted = false;
    unsigned delayMilliseconds = 0;
    ProgressBar *progress = nullptr;
    // When set, the first headLimit bytes read are kept here (-l reads a pipe's header so).
    std::vector<uint8_t> *head = nullptr;
    size_t headLimit = 0;
};

// Sets begin, read and finish; the rest of the record stays zero.
void initFileSource(FileSource &source, int fd, ProgressBar *progress, unsigned delayMilliseconds);

} // namespace ungz
