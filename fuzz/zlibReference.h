// SPDX-License-Identifier: MIT
// The reference for the differential fuzz target: what a call must produce for a member, made
// from zlib's raw inflate as a black box plus this library's own documented choices, which
// zlib's gzip wrapper does not share:
//   - a first fill shorter than 8 bytes is refused; XFL and OS are never looked at;
//   - FHCRC (0x02) and the reserved flags (0xE0) are refused;
//   - the optional fields are passed over as RFC 1952 lays them out, wherever they end;
//   - a distance before the start of the output reads zero bytes: the raw stream is primed
//     with a dictionary of 32 KiB of zeros;
//   - only the first member counts and nothing after its trailer is looked at.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace qxfuzz {

constexpr size_t HISTORY = 32768;
// Outputs beyond this are not compared (the case is passed over): memory and speed of the run.
constexpr size_t LARGEST_OUTPUT = size_t{16} << 20;

enum Verdict : uint8_t { VERDICT_DECODED, VERDICT_CORRUPT, VERDICT_TOO_LARGE };

struct Reference {
    Verdict verdict = VERDICT_CORRUPT;
    std::vector<uint8_t> output;
    size_t dataStart = 0;    // first byte of the compressed data
    size_t trailerStart = 0; // first byte after the compressed data (when they ended)
    bool dataEnded = false;  // the final block ended inside the input
};

// Index of the first byte after the header, or 0 when the header is refused or cut short.
inline size_t headerEnd(const uint8_t *member, size_t size, size_t firstFill) {
    constexpr uint8_t FLAG_EXTRA = 0x04, FLAG_NAME = 0x08, FLAG_COMMENT = 0x10, REFUSED = 0xE2;
    if (firstFill < 8 || size < 10 || member[0] != 0x1F || member[1] != 0x8B || member[2] != 8 ||
        (member[3] & REFUSED) != 0) {
        return 0;
    }
    size_t at = 10;
    if ((member[3] & FLAG_EXTRA) != 0) {
        if (at + 2 > size) {
            return 0;
        }
        at += 2 + (size_t{member[at]} | size_t{member[at + 1]} << 8);
        if (at > size) {
            return 0;
        }
    }
    for (const uint8_t flag : {FLAG_NAME, FLAG_COMMENT}) {
        if ((member[3] & flag) != 0) {
            const void *zero = at < size ? std::memchr(member + at, 0, size - at) : nullptr;
            if (zero == nullptr) {
                return 0;
            }
            at = static_cast<size_t>(static_cast<const uint8_t *>(zero) - member) + 1;
        }
    }
    return at;
}

// Decodes the compressed data with zlib; the trailer is not checked here.
inline Reference inflateReference(const uint8_t *member, size_t size, size_t firstFill) {
    Reference reference;
    reference.dataStart = headerEnd(member, size, firstFill);
    if (reference.dataStart == 0) {
        return reference;
    }
    z_stream stream{};
    if (inflateInit2(&stream, -15) != Z_OK) {
        return reference;
    }
    static const std::vector<uint8_t> zeros(HISTORY, 0);
    int status = inflateSetDictionary(&stream, zeros.data(), static_cast<uInt>(zeros.size()));
    stream.next_in = const_cast<uint8_t *>(member + reference.dataStart);
    stream.avail_in = static_cast<uInt>(size - reference.dataStart);
    uint8_t chunk[65536];
    while (status == Z_OK) {
        stream.next_out = chunk;
        stream.avail_out = sizeof chunk;
        status = inflate(&stream, Z_NO_FLUSH);
        reference.output.insert(reference.output.end(), chunk, chunk + (sizeof chunk - stream.avail_out));
        if (reference.output.size() > LARGEST_OUTPUT) {
            reference.verdict = VERDICT_TOO_LARGE;
            inflateEnd(&stream);
            return reference;
        }
        if (status == Z_BUF_ERROR || (status == Z_OK && stream.avail_in == 0 && stream.avail_out != 0)) {
            break; // the input ended inside the compressed data
        }
    }
    if (status == Z_STREAM_END) {
        reference.dataEnded = true;
        reference.trailerStart = size - stream.avail_in;
    }
    inflateEnd(&stream);
    return reference;
}

inline uint32_t zlibCrc(const std::vector<uint8_t> &bytes) {
    return static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0), bytes.data(), static_cast<uInt>(bytes.size())));
}

inline void putTrailer(uint8_t *at, uint32_t crc, uint32_t length) {
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<uint8_t>(crc >> (8 * i));
        at[4 + i] = static_cast<uint8_t>(length >> (8 * i));
    }
}

// The member's verdict in full: decoded only when the data ended and the trailer that follows
// them matches zlib's output.
inline void checkTrailer(Reference &reference, const uint8_t *member, size_t size) {
    if (reference.verdict == VERDICT_TOO_LARGE) {
        return;
    }
    reference.verdict = VERDICT_CORRUPT;
    if (!reference.dataEnded || size - reference.trailerStart < 8) {
        return;
    }
    uint8_t expected[8];
    putTrailer(expected, zlibCrc(reference.output), static_cast<uint32_t>(reference.output.size()));
    if (std::memcmp(member + reference.trailerStart, expected, 8) == 0) {
        reference.verdict = VERDICT_DECODED;
    }
}

} // namespace qxfuzz
