// SPDX-License-Identifier: MIT
// The rest of an input held in memory, from a member's start, by the sequential members loop.
#pragma once

#include <cstdint>

#include "parallel/decodeParallel.h"
#include "qxungzMembers.h"

namespace qxungz {

// What the threads made of a member before they left it: its first `length` bytes, of which the
// sink took the first `written`, and their CRC.
struct MadeSoFar {
    uint64_t written;
    uint64_t length;
    uint32_t crc;
};

// Decodes the input from offset on as the members after `members` members already decoded; the
// first made.written bytes of output are not given to the sink (they were written already), and
// the first made.length must have made.crc: otherwise the report is MEMBERS_THREADS_DIFFER at
// offset, as what was written is not what one thread decodes. The report's offsets count from the
// start of the input; what has been read is released as it goes. Through input.decodeRest where
// the input has one; otherwise the reads fail once stop says so.
MembersReport decodeSequentialFrom(const ParallelInput &input, uint64_t offset, uint32_t members, const MadeSoFar &made,
                                   const OutputSink &sink, const StopInput &stop);

} // namespace qxungz
