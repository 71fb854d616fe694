// SPDX-License-Identifier: MIT
// The gzip framing of members held in memory: where a member's compressed data begin, what its
// trailer says, and what follows it, by the members loop's own rules (members/memberHeader.h).
#pragma once

#include <cstdint>

#include "entry/gzipFraming.h"
#include "qxungzMembers.h"

namespace qxungz {

// What the members loop says of a member's header at offset, read from memory: MEMBERS_OK
// with dataStart where its compressed data begin, or the outcome (MEMBERS_TRUNCATED where the
// input ends inside it). A header CRC is checked only with checkCrc, else passed over.
int32_t headerAt(const uint8_t *data, uint64_t size, uint64_t offset, bool checkCrc, uint64_t &dataStart);

// Where the compressed data of the member whose header is at offset begin; 0 unless the header
// is sound and at least one byte of compressed data follows it in the input.
uint64_t dataStartAt(const uint8_t *data, uint64_t size, uint64_t offset, bool checkCrc);

// Where the compressed data of a member at offset begin; 0 when its header is not one the
// parallel path takes (the sequential loop then says what is wrong).
inline uint64_t compressedStart(const uint8_t *data, uint64_t size, uint64_t offset) {
    return dataStartAt(data, size, offset, true);
}

// The trailer at byte offset; false when the input ends before its eight bytes.
bool readTrailer(const uint8_t *data, uint64_t size, uint64_t offset, MemberTrailer &trailer);

// What the input after a member says, as the members loop would say it; status -1 where
// another member starts there.
MembersReport afterMember(const uint8_t *data, uint64_t size, uint64_t offset, uint32_t members);

} // namespace qxungz
