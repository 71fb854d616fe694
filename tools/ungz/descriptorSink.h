// SPDX-License-Identifier: MIT
// The library's output sink over a file descriptor, or over nothing for -t.
#pragma once

#include "progressBar.h"

#include <cstdint>
#include <qxungzMembers.h>

namespace ungz {

struct DescriptorSink {
    int fd = -1; // -1: the bytes are counted and dropped
    uint64_t written = 0;
    int error = 0; // errno of the failed write; EINTR when a signal ended it
    ProgressBar *progress = nullptr;
};

qxungz::OutputSink sinkFor(DescriptorSink &sink);

} // namespace ungz
