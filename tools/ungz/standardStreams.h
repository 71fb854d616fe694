// SPDX-License-Identifier: MIT
// Standard input, output and error as ungz finds and leaves them.
#pragma once

namespace ungz {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, before any other file is
// opened, so that no output can take their numbers (and a warning land in it). Returns a
// mask of those that were closed (1: input, 2: output, 4: error), or -1 when /dev/null
// cannot be opened.
int fillStandardStreams();

// Whether descriptor 0, 1 or 2 was closed when ungz started (and holds /dev/null since).
bool closedAtStart(int fd);

// Flushes and closes standard output, where an error of a full disk, NFS or a quota may come
// out only at the end. Returns 0, or 1 with the line said. A closed pipe ends ungz by SIGPIPE,
// as a write into it does, unless SIGPIPE was ignored at the start: then it is a write error.
int closeStandardOutput();

} // namespace ungz
