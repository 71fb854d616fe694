// SPDX-License-Identifier: MIT
#include "memberThreads/memberCandidates.h"

#include <cstring>
#include <initializer_list>

#include "entry/gzipFraming.h"
#include "parallel/findBlockStart.h"

namespace qxungz {

namespace {

constexpr uint64_t FIXED_PART = 10;

uint32_t read16(const uint8_t *bytes) { return bytes[0] | uint32_t{bytes[1]} << 8; }

// Where the compressed data begin after the header at offset, or 0 when the header runs past the input.
uint64_t dataStart(const uint8_t *data, uint64_t size, uint64_t offset) {
    const uint32_t flags = data[offset + 3];
    uint64_t at = offset + FIXED_PART;
    if ((flags & FLAG_EXTRA) != 0) {
        if (size - at < 2) {
            return 0;
        }
        at += 2 + read16(data + at);
    }
    for (const uint32_t field : {FLAG_NAME, FLAG_COMMENT}) {
        if ((flags & field) == 0) {
            continue;
        }
        if (at >= size) {
            return 0;
        }
        const void *end = std::memchr(data + at, 0, size - at);
        if (end == nullptr) {
            return 0;
        }
        at = static_cast<uint64_t>(static_cast<const uint8_t *>(end) - data) + 1;
    }
    if ((flags & FLAG_HEADER_CRC) != 0) {
        at += 2;
    }
    return at < size ? at : 0;
}

} // namespace

bool mayStartMember(const uint8_t *data, uint64_t size, uint64_t offset, bool judgeBlock) {
    if (offset >= size || size - offset < FIXED_PART + 1 || data[offset] != 0x1F || data[offset + 1] != 0x8B ||
        data[offset + 2] != 8 || (data[offset + 3] & FLAGS_RESERVED) != 0) {
        return false;
    }
    const uint64_t start = dataStart(data, size, offset);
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
    return findBlockStart(data, size, start * 8, start * 8 + 1).bit == start * 8;
}

uint64_t findMemberStart(const uint8_t *data, uint64_t size, uint64_t from, uint64_t until) {
    if (until > size) {
        until = size;
    }
    while (from < until) {
        const void *found = std::memchr(data + from, 0x1F, until - from);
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
    const uint64_t fields = offset + FIXED_PART + 2;
    const uint64_t end = fields + read16(data + offset + FIXED_PART);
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
