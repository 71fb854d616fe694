// SPDX-License-Identifier: MIT
// The gzip member around the compressed data.
#pragma once

#include <cstdint>

#include "entry/decoderState.h"

namespace qxungz {

// Header flags that are passed over, and those that are refused: header CRC and the reserved bits.
constexpr uint32_t FLAG_HEADER_CRC = 0x02;
constexpr uint32_t FLAG_EXTRA = 0x04;
constexpr uint32_t FLAG_NAME = 0x08;
constexpr uint32_t FLAG_COMMENT = 0x10;
constexpr uint32_t FLAGS_RESERVED = 0xE0;
constexpr uint32_t FLAGS_REFUSED = FLAGS_RESERVED | FLAG_HEADER_CRC;

// The header bytes qxUnGz refuses a member for: a method other than deflate, a header CRC, a
// reserved flag. (The members loop checks a header CRC instead.)
inline bool refusedHeader(uint32_t method, uint32_t flags) { return method != 8 || (flags & FLAGS_REFUSED) != 0; }

// Tests the header in the first fill and leaves inputPos at the compressed data.
bool acceptHeader(DecoderState &state);

// Passes over FEXTRA, FNAME and FCOMMENT as the flags announce them. headerCrc, when not null,
// is a CRC register (see updateCrc) advanced over every byte passed.
void skipOptionalFields(DecoderState &state, uint32_t flags, uint32_t *headerCrc = nullptr);

// Decodes the blocks, flushes, checks the trailer. Returns the call's result 0..3.
int32_t decodeMember(DecoderState &state);

} // namespace qxungz
