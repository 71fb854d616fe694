// SPDX-License-Identifier: MIT
// Whether threads gain on a member, judged before any of it is decoded: from its size and its
// first block. The first piece has its say in the chain.
#pragma once

#include <cstdint>

#include "qxungzParallel.h"

namespace qxungz {

// A member of one final block has no block start for a guess to meet: its first chunk would
// decode all of it, so it goes to one thread before any decoding.
bool oneFinalBlock(const ParallelSettings &settings, const uint8_t *data, uint64_t start);

// Fewer compressed bytes than the smallest member the threads gain on, or than two chunks.
bool tooSmall(const ParallelSettings &settings, uint64_t compressed);

} // namespace qxungz
