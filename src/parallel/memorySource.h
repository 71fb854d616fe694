// SPDX-License-Identifier: MIT
// The engine's input as a host source for the sequential decoder: bytes copied from memory, the
// input behind the reads released as they go, and no byte once the stop input says so.
#pragma once

#include <cstdint>

#include "qxungz.h"
#include "qxungzParallel.h"

namespace qxungz {

struct MemorySource {
    InputSource record; // first, so the decoder's pointer is also ours
    const ParallelInput *input;
    const StopInput *stop;
    uint64_t next; // offset in the input
    uint64_t released;
};

// A source that reads the input from offset on.
void openMemorySource(MemorySource &source, const ParallelInput &input, const StopInput &stop, uint64_t offset);

} // namespace qxungz
