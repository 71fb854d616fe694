// SPDX-License-Identifier: MIT
#include "memberThreads/memberCandidates.h"

#include <cstring>

#include "entry/gzipFraming.h"
#include "parallel/findBlockStart.h"
#include "parallel/memberFrame.h"

namespace qxungz {

namespace {

uint32_t read16(const uint8_t *bytes) { return bytes[0] | uint32_t{bytes[1]} << 8; }

} // namespace

bool mayStartMember(const uint8_t *data, uint64_t size, uint64_t offset, bool judgeBlock) {
    // A guess: its header CRC is checked by the members loop once a member ends here.
    const uint64_t start = dataStartAt(data, size, offset, false);
    if (start == 0) {
        return false;
    }
    if (!judgeBlock) {
        return true;
    }
    // A final first block, or one of fixed codes, carries too little to be judged.
    const uint32_t first = data[start] & 7;
    if ((first & 1) != 0 || first >> 1 == 1) {
        return true;
    }
    if (first >> 1 == 3) {
        return false;
    }
    // A stored block is judged by its length and the length's complement, from the next byte on
    // (a member of incompressible data begins with one).
    if (first >> 1 == 0) {
        return size - start >= 5 && (read16(data + start + 1) ^ read16(data + start + 3)) == 0xFFFF;
    }
    return findBlockStart(data, size, start * 8, start * 8 + 1).bit == start * 8;
}

bool storedThroughout(const uint8_t *data, uint64_t size, uint64_t offset, uint64_t until) {
    uint64_t at = dataStartAt(data, size, offset, false);
    if (at == 0) {
        return false;
    }
    // A stored block's data end on a byte: the next block's header begins the byte after them.
    while (size - at >= 5 && (data[at] & 6) == 0 && (read16(data + at + 1) ^ read16(data + at + 3)) == 0xFFFF) {
        if ((data[at] & 1) != 0) {
            return true;
        }
        at += 5 + uint64_t{read16(data + at + 1)};
        if (at >= size) {
            return false;
        }
        if (at >= until) {
            return true;
        }
    }
    return false;
}

uint64_t findMemberStart(const uint8_t *data, uint64_t size, uint64_t from, uint64_t until) {
    if (until > size) {
        until = size;
    }
    while (from < until) {
        const void *found = std::memchr(data + from, GZIP_ID1, until - from);
        if (found == nullptr) {
            return NO_MEMBER;
        }
        const uint64_t at = static_cast<uint64_t>(static_cast<const uint8_t *>(found) - data);
        if (mayStartMember(data, size, at, true)) {
            return at;
        }
        from = at + 1;
    }
    return NO_MEMBER;
}

SizedMember sizedMember(const uint8_t *data, uint64_t size, uint64_t offset) {
    if ((data[offset + 3] & FLAG_EXTRA) == 0) {
        return SizedMember{0, 0};
    }
    const uint64_t fields = offset + FIXED_HEADER_SIZE + 2;
    const uint64_t end = fields + read16(data + offset + FIXED_HEADER_SIZE);
    for (uint64_t at = fields; at + 4 <= end && end <= size;) {
        const uint32_t length = read16(data + at + 2);
        if (data[at] == 'B' && data[at + 1] == 'C' && length == 2 && at + 6 <= end) {
            const uint64_t member = uint64_t{read16(data + at + 4)} + 1;
            if (member < end - offset + 8 || size - offset < member) {
                return SizedMember{0, 0};
            }
            const uint8_t *trailer = data + offset + member - 4;
            return SizedMember{member, read16(trailer) | read16(trailer + 2) << 16};
        }
        at += 4 + length;
    }
    return SizedMember{0, 0};
}

} // namespace qxungz
