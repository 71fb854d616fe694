// SPDX-License-Identifier: MIT
// The member threads' face, beside the parallel engine's. Every member of a gzip input held whole in memory, on several
// threads: runs of whole members are decoded side by side, each checked against its trailer, and written in order; a
// large member goes to the parallel engine, which shares one member out in chunks. The report, and the bytes the sink
// receives, are those of the sequential members loop on the same input.
#pragma once

#include <cstdint>

#include "qxungzMembers.h"
#include "qxungzParallel.h"

namespace qxungz {

// What the runs met, for tests and tuning; counted by the writer.
struct MemberThreadsCounts {
    uint64_t runs;      // runs of members decoded on a thread and written
    uint64_t members;   // the members in them
    uint64_t streamed;  // members decoded on the writer's thread as they were written
    uint64_t dropped;   // runs begun at a guess that proved not to be a member's start
    uint64_t delegated; // 1 when the rest of the input went to the parallel engine
    uint64_t heldMost;  // the most the slots' output buffers held together
};

struct MemberThreadsSettings {
    ParallelSettings parallel;   // the threads; smallestMember: compressed bytes from which a member is
                                 // left to the parallel engine; stop: asked before each member
    uint64_t runOutput;          // output of a run of members, as they are planned
    uint64_t runBound;           // output a run of several members may hold
    uint64_t memberBound;        // output of one member that a run is given room for, when the trailer
                                 // before the next member's header names it; a member beyond both
                                 // bounds is decoded as it is written
    uint64_t heldBound;          // the runs' output buffers together, at most
    uint32_t runsAhead;          // runs decoded or waiting ahead of the writer
    uint64_t inputAhead;         // compressed bytes past the writer from which no run begins while others wait
    MemberThreadsCounts *counts; // added to when not null
};

// What the tool uses for this many threads.
MemberThreadsSettings defaultMemberThreadsSettings(uint32_t threads);

// When stopped, the report is MEMBERS_TRUNCATED at the member that was not begun. Where no thread
// can be started, the members are decoded on the calling thread, as the members loop does.
MembersReport decodeMembersOnThreads(const ParallelInput &input, const OutputSink &sink,
                                     const MemberThreadsSettings &settings);

} // namespace qxungz
