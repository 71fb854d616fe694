// SPDX-License-Identifier: MIT
// Which engine decodes an input: the members loop on this thread, or, for a regular file large
// enough to gain and more than one thread, the parallel engine over a mapping of the file.
#pragma once

#include "fileSource.h"
#include "progressBar.h"

#include <cstdint>
#include <qxungzMembers.h>

namespace ungz {

// How many threads a decode was given, and how many of them could not be started or given their
// buffers (the output is the same on fewer).
struct ThreadsUsed {
    uint32_t asked;
    uint32_t missing;
};

// threads: 0 for the default. start is where the input's unread bytes begin in the file, total
// their count; regular is false for pipes and devices, which the members loop reads from source.
// Members left to one thread are read from source too, from their offset. positional, where not
// null, is the same output as sink, which the threads then store their pieces in themselves.
qxungz::MembersReport decodeThreaded(int fd, bool regular, uint64_t start, uint64_t total, uint32_t threads,
                                     FileSource &source, const qxungz::OutputSink &sink,
                                     const qxungz::PositionalSink *positional, ProgressBar *progress,
                                     ThreadsUsed &used);

// The threads the default gives an input of this many compressed bytes: every processor this
// process may run on, where the engine says they are worth it.
uint32_t defaultThreads(uint64_t total);

} // namespace ungz
