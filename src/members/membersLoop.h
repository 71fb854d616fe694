// SPDX-License-Identifier: MIT
// The members loop over a state the caller keeps, for engines that decode many members, one at a
// time, with the same buffers.
#pragma once

#include <cstdint>

#include "entry/decoderState.h"
#include "members/qxungzMembers.h"

namespace qxungz {

// Decodes members from the state's source as decodeMembers does, report.members counting from
// what it holds. With limit not 0, stops once report.members reaches it: MEMBERS_OK, the offset
// where that member's trailer ended. The state's buffers exist and its source has begun.
void runMembersLoop(DecoderState &state, MembersReport &report, uint32_t limit);

// A state whose buffers exist, made as new for a source read from its start: the window's
// history zero, nothing read, nothing decoded.
void restartState(DecoderState &state, InputSource *source, const OutputSink &sink);

} // namespace qxungz
