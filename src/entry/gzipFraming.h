// SPDX-License-Identifier: MIT
// The gzip member around the compressed data.
#pragma once

#include <cstdint>

#include "entry/decoderState.h"

namespace qxungz {

constexpr uint32_t GZIP_ID1 = 0x1F;
constexpr uint32_t GZIP_ID2 = 0x8B;
constexpr uint32_t METHOD_DEFLATE = 8;
// ID1, ID2, CM, FLG, MTIME, XFL, OS.
constexpr uint32_t FIXED_HEADER_SIZE = 10;
constexpr uint32_t TRAILER_SIZE = 8;

// Header flags that are passed over, and those that are refused: header CRC and the reserved bits.
constexpr uint32_t FLAG_HEADER_CRC = 0x02;
constexpr uint32_t FLAG_EXTRA = 0x04;
constexpr uint32_t FLAG_NAME = 0x08;
constexpr uint32_t FLAG_COMMENT = 0x10;
constexpr uint32_t FLAGS_RESERVED = 0xE0;
constexpr uint32_t FLAGS_REFUSED = FLAGS_RESERVED | FLAG_HEADER_CRC;
constexpr uint32_t FLAGS_FIELDS = FLAG_EXTRA | FLAG_NAME | FLAG_COMMENT;

// The header bytes qxUnGz refuses a member for: a method other than deflate, a header CRC, a
// reserved flag. (The members loop checks a header CRC instead.)
inline bool refusedHeader(uint32_t method, uint32_t flags) {
    return method != METHOD_DEFLATE || (flags & FLAGS_REFUSED) != 0;
}

// The optional fields in the order RFC 1952 lays them out, over any source of bytes:
//   uint32_t next()            the next byte, or 0 once the input has ended
//   bool ended() const         whether a byte was asked for past the input's end
//   void skip(uint32_t count)  passes over count bytes, or up to the input's end
//   void skipField()           passes over a zero-terminated field, its zero included
// Past the end the source gives zeros, which end every field.
template <class Bytes> void passOptionalFields(Bytes &bytes, uint32_t flags) {
    if ((flags & FLAG_EXTRA) != 0) {
        const uint32_t low = bytes.next();
        bytes.skip(low | bytes.next() << 8);
    }
    if ((flags & FLAG_NAME) != 0) {
        bytes.skipField();
    }
    if ((flags & FLAG_COMMENT) != 0) {
        bytes.skipField();
    }
}

struct MemberTrailer {
    uint32_t crc;
    uint32_t length; // of the output, modulo 2^32
};

// The eight trailer bytes, each field least significant byte first.
inline MemberTrailer trailerOf(const uint8_t *bytes) {
    return MemberTrailer{bytes[0] | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24,
                         bytes[4] | uint32_t{bytes[5]} << 8 | uint32_t{bytes[6]} << 16 | uint32_t{bytes[7]} << 24};
}

// Tests the header in the first fill and leaves inputPos at the compressed data.
bool acceptHeader(DecoderState &state);

// Decodes the blocks, flushes, checks the trailer. Returns the call's result 0..3.
int32_t decodeMember(DecoderState &state);

} // namespace qxungz
