// SPDX-License-Identifier: MIT
// The rest of an input held in memory, from a member's start, by the sequential members loop.
#pragma once

#include <cstdint>

#include "parallel/decodeParallel.h"
#include "qxungzMembers.h"

namespace qxungz {

// Decodes the input from offset on as the members after `members` members already decoded; the
// first `skip` bytes of output are not given to the sink (they were written already). The
// report's offsets count from the start of the input; what has been read is released as it goes.
// Through input.decodeRest where the input has one; otherwise the reads fail once stop says so.
MembersReport decodeSequentialFrom(const ParallelInput &input, uint64_t offset, uint32_t members, uint64_t skip,
                                   const OutputSink &sink, const StopInput &stop);

} // namespace qxungz
