// SPDX-License-Identifier: MIT
// The bytes of the input the engine may read now: all of an input held whole, or, for one still
// arriving, what has come, waiting for more where a decision needs it.
#pragma once

#include <cstdint>

#include "qxungzParallel.h"

namespace qxungz {

// At least wanted bytes, or fewer where the input ended or cannot grow yet; ended says whether
// they are the whole input. An input held whole gives its size at once.
uint64_t bytesHeld(const ParallelInput &input, uint64_t wanted, bool &ended);
uint64_t bytesHeld(const ParallelInput &input, uint64_t wanted);

// What follows a member that ended at offset, as afterMember says it, once enough of the input
// has come to decide; a run of zeros is released as it is passed. FOLLOWS_UNSEEN where the
// input stopped growing before that (a stop, or no room for more of it).
constexpr int32_t FOLLOWS_UNSEEN = -2;
MembersReport whatFollowsMember(const ParallelInput &input, uint64_t offset, uint32_t members);

// A member ended at offset: an input still arriving may drop what lies before it.
void memberSettled(const ParallelInput &input, uint64_t offset);

} // namespace qxungz
