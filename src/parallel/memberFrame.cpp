// SPDX-License-Identifier: MIT
#include "parallel/memberFrame.h"

#include <cstring>

#include "members/memberHeader.h"

namespace qxungz {

namespace {

// Memory as a source of bytes for the framing's rules: past the end, zeros and ended.
struct SpanBytes {
    const uint8_t *data;
    uint64_t size;
    uint64_t at;
    // Set only by a read or skip that needs bytes past the end: taking the last byte leaves it
    // false, so a header that ends exactly at size still counts as whole.
    bool over = false;

    uint32_t next() {
        if (at < size) {
            return data[at++];
        }
        over = true;
        return 0;
    }
    bool ended() const { return over; }
    void skip(uint32_t count) {
        // Compared with what is left, as at never passes size and the subtraction cannot wrap.
        // With 2 bytes left, a skip of 2 lands on size without ending; a skip of 3 ends.
        if (size - at < count) {
            at = size;
            over = true;
        } else {
            at += count;
        }
    }
    void skipField() {
        // The field runs through its zero byte, hence the 1 added below; without one before size,
        // the input ended inside the field.
        const void *zero = at < size ? std::memchr(data + at, 0, size - at) : nullptr;
        if (zero == nullptr) {
            at = size;
            over = true;
        } else {
            at = static_cast<uint64_t>(static_cast<const uint8_t *>(zero) - data) + 1;
        }
    }
};

} // namespace

int32_t headerAt(const uint8_t *data, uint64_t size, uint64_t offset, bool checkCrc, uint64_t &dataStart) {
    SpanBytes bytes{data, size, offset};
    uint64_t zeros = 0;
    int32_t status = readMemberStart(bytes, true, zeros);
    if (status == MEMBERS_OK) {
        status = readHeaderRest(bytes, checkCrc);
    }
    dataStart = bytes.at;
    return status;
}

uint64_t dataStartAt(const uint8_t *data, uint64_t size, uint64_t offset, bool checkCrc) {
    uint64_t start = 0;
    if (offset >= size || headerAt(data, size, offset, checkCrc, start) != MEMBERS_OK) {
        return 0;
    }
    // headerAt accepts a header that ends at size; here that gives 0, as no compressed byte
    // follows.
    return start < size ? start : 0;
}

bool readTrailer(const uint8_t *data, uint64_t size, uint64_t offset, MemberTrailer &trailer) {
    // The offset is checked first, or size - offset could wrap to a huge value.
    if (offset > size || size - offset < TRAILER_SIZE) {
        return false;
    }
    trailer = trailerOf(data + offset);
    return true;
}

MembersReport afterMember(const uint8_t *data, uint64_t size, uint64_t offset, uint32_t members) {
    SpanBytes bytes{data, size, offset};
    MembersReport report{MEMBERS_OK, members, offset, 0};
    const int32_t start = readMemberStart(bytes, false, report.trailingLength);
    // MEMBERS_OK alone does not tell a next member from the input's end; only a read that ran past
    // the end does.
    if (start == MEMBERS_OK && !bytes.ended()) {
        report.status = -1;
    } else {
        report.status = start;
    }
    return report;
}

} // namespace qxungz
