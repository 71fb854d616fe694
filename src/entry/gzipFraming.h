// SPDX-License-Identifier: MIT
// The gzip member around the compressed data.
#pragma once

#include <cstdint>

#include "entry/decoderState.h"

namespace qxungz {

// Header flags that are passed over, and those that are refused: header CRC and the reserved bits.
constexpr uint32_t FLAG_EXTRA = 0x04;
constexpr uint32_t FLAG_NAME = 0x08;
constexpr uint32_t FLAG_COMMENT = 0x10;
constexpr uint32_t FLAGS_REFUSED = 0xE2;

// The header bytes a member is refused for, wherever it starts: a method other than deflate, a
// header CRC, a reserved flag.
inline bool refusedHeader(uint32_t method, uint32_t flags) { return method != 8 || (flags & FLAGS_REFUSED) != 0; }

// Tests the header in the first fill and leaves inputPos at the compressed data.
bool acceptHeader(DecoderState &state);

// Passes over FEXTRA, FNAME and FCOMMENT as the flags announce them.
void skipOptionalFields(DecoderState &state, uint32_t flags);

// Decodes the blocks, flushes, checks the trailer. Returns the call's result 0..3.
int32_t decodeMember(DecoderState &state);

} // namespace qxungz
