// SPDX-License-Identifier: MIT
#include "parallel/memberFrame.h"

#include <initializer_list>

#include "entry/gzipFraming.h"

namespace qxungz {

uint64_t compressedStart(const uint8_t *data, uint64_t size, uint64_t offset) {
    if (size - offset < 10 || data[offset] != 0x1F || data[offset + 1] != 0x8B || data[offset + 2] != 8 ||
        (data[offset + 3] & FLAGS_REFUSED) != 0) {
        return 0;
    }
    const uint32_t flags = data[offset + 3];
    uint64_t at = offset + 10;
    if (flags & FLAG_EXTRA) {
        if (size - at < 2) {
            return 0;
        }
        at += 2 + (data[at] | uint32_t{data[at + 1]} << 8);
    }
    for (uint32_t field : {FLAG_NAME, FLAG_COMMENT}) {
        if (flags & field) {
            while (at < size && data[at] != 0) {
                ++at;
            }
            ++at;
        }
    }
    return at < size ? at : 0;
}

bool readTrailer(const uint8_t *data, uint64_t size, uint64_t offset, MemberTrailer &trailer) {
    if (offset > size || size - offset < 8) {
        return false;
    }
    const uint8_t *bytes = data + offset;
    trailer.crc = bytes[0] | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
    trailer.length = bytes[4] | uint32_t{bytes[5]} << 8 | uint32_t{bytes[6]} << 16 | uint32_t{bytes[7]} << 24;
    return true;
}

MembersReport afterMember(const uint8_t *data, uint64_t size, uint64_t offset, uint32_t members) {
    if (offset == size) {
        return MembersReport{MEMBERS_OK, members, offset, 0};
    }
    uint64_t zeros = 0;
    while (offset + zeros < size && data[offset + zeros] == 0) {
        ++zeros;
    }
    if (offset + zeros == size) {
        return MembersReport{MEMBERS_TRAILING_ZEROS, members, offset, zeros};
    }
    if (zeros != 0 || size - offset < 2 || data[offset] != 0x1F || data[offset + 1] != 0x8B) {
        return MembersReport{MEMBERS_TRAILING_GARBAGE, members, offset, 0};
    }
    return MembersReport{-1, members, offset, 0};
}

} // namespace qxungz
