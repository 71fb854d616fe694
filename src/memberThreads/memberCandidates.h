// SPDX-License-Identifier: MIT
// Where members may begin in an input held in memory: bytes that look like a member's header.
// A find is only a guess, taken as a member's start once the member before it ends there.
#pragma once

#include <cstdint>

namespace qxungz {

constexpr uint64_t NO_MEMBER = ~uint64_t{0};

// Whether a member's header may begin at offset: the magic bytes, deflate, no reserved flag, the
// optional fields inside the input. For a start found by searching, judgeBlock also asks for a
// first block whose header is sound: a stored block's lengths agree, any other as the block
// finder judges one.
bool mayStartMember(const uint8_t *data, uint64_t size, uint64_t offset, bool judgeBlock);

// Whether the member at offset, which passed mayStartMember, is stored blocks from its first to a
// final one, or to one that begins at or past until: incompressible data, whose decoding copies
// bytes as fast as memory allows.
bool storedThroughout(const uint8_t *data, uint64_t size, uint64_t offset, uint64_t until);

// The first offset in [from, until) where mayStartMember holds with judgeBlock, or NO_MEMBER.
uint64_t findMemberStart(const uint8_t *data, uint64_t size, uint64_t from, uint64_t until);

struct SizedMember {
    uint64_t size;   // of the whole member, header to trailer, as its header names it; 0 if it names none
    uint32_t output; // its trailer's length
};

// The size an extra field names in the header at offset (subfield "BC", as BGZF writes), and the
// output length in the trailer that size points at. The header has passed mayStartMember.
SizedMember sizedMember(const uint8_t *data, uint64_t size, uint64_t offset);

} // namespace qxungz
