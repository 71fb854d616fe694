// SPDX-License-Identifier: MIT
// The rules of what starts a member and what may follow one, over any source of bytes (see
// passOptionalFields): the members loop reads them from its stream, the engines on threads from
// memory, and they say the same of the same bytes.
#pragma once

#include <cstdint>

#include "entry/gzipFraming.h"
#include "members/qxungzMembers.h"
#include "output/crc32.h"

namespace qxungz {

// What lies at the start of the input (first) or after a member: MEMBERS_OK once the magic
// bytes were read, the source then at the method; MEMBERS_OK with the source ended where the
// input ends after a member; else the outcome that ends the run. zeros: how many zero bytes
// MEMBERS_TRAILING_ZEROS counted.
template <class Bytes> int32_t readMemberStart(Bytes &bytes, bool first, uint64_t &zeros) {
    const uint32_t id1 = bytes.next();
    if (bytes.ended()) {
        return first ? MEMBERS_EMPTY : MEMBERS_OK;
    }
    if (!first && id1 == 0) {
        uint64_t count = 1;
        while (bytes.next() == 0 && !bytes.ended()) {
            ++count;
        }
        if (bytes.ended()) {
            zeros = count;
            return MEMBERS_TRAILING_ZEROS;
        }
        return MEMBERS_TRAILING_GARBAGE;
    }
    const uint32_t id2 = bytes.next();
    if (id1 != GZIP_ID1 || id2 != GZIP_ID2 || bytes.ended()) {
        return first ? MEMBERS_NOT_GZIP : MEMBERS_TRAILING_GARBAGE;
    }
    return MEMBERS_OK;
}

// A source that also keeps the CRC-32 register of every byte it hands out, for FHCRC.
template <class Bytes> struct CrcBytes {
    Bytes &bytes;
    uint32_t crc;

    uint32_t next() {
        const uint32_t byte = bytes.next();
        if (!bytes.ended()) {
            const auto value = static_cast<uint8_t>(byte);
            updateCrc(crc, &value, 1);
        }
        return byte;
    }
    bool ended() const { return bytes.ended(); }
    void skip(uint32_t count) {
        while (count != 0 && !bytes.ended()) {
            next();
            --count;
        }
    }
    void skipField() {
        while (next() != 0) {
        }
    }
};

// The rest of a header whose magic bytes readMemberStart read: MEMBERS_OK with the source at
// the compressed data, or MEMBERS_TRUNCATED, MEMBERS_BAD_HEADER, MEMBERS_RESERVED_FLAGS or
// MEMBERS_HEADER_CRC_MISMATCH. A header CRC is checked only with checkCrc (else passed over).
template <class Bytes> int32_t readHeaderRest(Bytes &bytes, bool checkCrc) {
    // Kept for the header CRC: ID1, ID2, CM, FLG, MTIME, XFL, OS.
    uint8_t fixed[FIXED_HEADER_SIZE] = {GZIP_ID1, GZIP_ID2};
    for (uint32_t at = 2; at < FIXED_HEADER_SIZE; ++at) {
        fixed[at] = static_cast<uint8_t>(bytes.next());
    }
    if (bytes.ended()) {
        return MEMBERS_TRUNCATED;
    }
    const uint32_t flags = fixed[3];
    if (fixed[2] != METHOD_DEFLATE) {
        return MEMBERS_BAD_HEADER;
    }
    if ((flags & FLAGS_RESERVED) != 0) {
        return MEMBERS_RESERVED_FLAGS;
    }
    if ((flags & FLAG_HEADER_CRC) == 0 || !checkCrc) {
        passOptionalFields(bytes, flags);
        if ((flags & FLAG_HEADER_CRC) != 0) {
            bytes.skip(2);
        }
        return bytes.ended() ? MEMBERS_TRUNCATED : MEMBERS_OK;
    }
    // The low 16 bits of the CRC-32 of every header byte before the CRC-16 itself.
    CrcBytes<Bytes> counted{bytes, 0};
    updateCrc(counted.crc, nullptr, 0);
    updateCrc(counted.crc, fixed, sizeof fixed);
    passOptionalFields(counted, flags);
    const uint32_t low = bytes.next();
    const uint32_t stored = low | bytes.next() << 8;
    if (bytes.ended()) {
        return MEMBERS_TRUNCATED;
    }
    return (updateCrc(counted.crc, fixed, 0) & 0xFFFFu) == stored ? MEMBERS_OK : MEMBERS_HEADER_CRC_MISMATCH;
}

} // namespace qxungz
