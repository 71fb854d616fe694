// SPDX-License-Identifier: MIT
// The gzip framing of members held in memory: where a member's compressed data begin, what its
// trailer says, and what follows it, as the members loop reads them.
#pragma once

#include <cstdint>

#include "qxungzMembers.h"

namespace qxungz {

// Where the compressed data of a member at offset begin; 0 when its header is not one the
// parallel path takes (the sequential loop then says what is wrong).
uint64_t compressedStart(const uint8_t *data, uint64_t size, uint64_t offset);

struct MemberTrailer {
    uint32_t crc;
    uint32_t length; // of the output, modulo 2^32
};

// The trailer at byte offset; false when the input ends before its eight bytes.
bool readTrailer(const uint8_t *data, uint64_t size, uint64_t offset, MemberTrailer &trailer);

// What the input after a member says, as the members loop would say it; status -1 where
// another member starts there.
MembersReport afterMember(const uint8_t *data, uint64_t size, uint64_t offset, uint32_t members);

} // namespace qxungz
