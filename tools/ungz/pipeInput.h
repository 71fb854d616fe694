// SPDX-License-Identifier: MIT
// An input that cannot be mapped (a pipe, FIFO, socket or device) decoded on threads: read ahead
// into an unlinked spool file in TMPDIR, which the engine maps as it grows.
#pragma once

#include "fileSource.h"
#include "progressBar.h"

#include <cstdint>
#include <qxungzMembers.h>
#include <qxungzParallel.h>

namespace ungz {

// On threads where the first THREADS_SMALLEST_INPUT bytes came and start a gzip member;
// otherwise, or where the spool, its mapping or the reading thread cannot be had, on this thread
// from what was read and then the rest of source, as without threads. missing: threads asked for
// that could not be started or given memory.
// positional: as for decodeThreaded.
qxungz::MembersReport decodePipeThreaded(FileSource &source, uint32_t threads, const qxungz::OutputSink &sink,
                                         const qxungz::PositionalSink *positional, ProgressBar *progress,
                                         uint32_t &missing);

} // namespace ungz
