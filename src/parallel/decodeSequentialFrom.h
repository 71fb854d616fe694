// SPDX-License-Identifier: MIT
// The rest of an input held in memory, from a member's start, by the sequential members loop.
#pragma once

#include <cstdint>

#include "qxungzMembers.h"

namespace qxungz {

// Decodes data[offset, size) as the members after `members` members already decoded; the first
// `skip` bytes of output are not given to the sink (they were written already). The report's
// offsets count from the start of data.
MembersReport decodeSequentialFrom(const uint8_t *data, uint64_t size, uint64_t offset, uint32_t members, uint64_t skip,
                                   const OutputSink &sink);

} // namespace qxungz
