// SPDX-License-Identifier: MIT
#include "gzipHeader.h"

#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace ungz {

namespace {

// Takes gzip header and trailer fields straight from the bytes, without inflating.
// readHeaderFields fetches a bounded block and hands it to parseHeaderFields, which serves equally
// for bytes captured elsewhere. Reads go through pread, so the descriptor's offset does not move
// and a later decode starts where it would have.
constexpr uint8_t FLAG_EXTRA = 0x04;
constexpr uint8_t FLAG_NAME = 0x08;
constexpr size_t FIXED_HEADER = 10;
constexpr size_t NAME_LIMIT = 4096; // longer stored names are not taken as names

// Loops because pread may deliver less than asked. End of file still returns true but leaves got
// below size, so callers have to look at got.
bool readAt(int fd, uint64_t offset, uint8_t *buffer, size_t size, size_t &got) {
    got = 0;
    while (got < size) {
        const ssize_t count = pread(fd, buffer + got, size - got, static_cast<off_t>(offset + got));
        if (count < 0) {
            return false;
        }
        if (count == 0) {
            break;
        }
        got += static_cast<size_t>(count);
    }
    return true;
}

} // namespace

HeaderFields parseHeaderFields(const uint8_t *bytes, size_t size) {
    HeaderFields fields;
    const size_t got = size < HEADER_FIELDS_LIMIT ? size : HEADER_FIELDS_LIMIT;
    if (got < FIXED_HEADER || bytes[0] != 0x1f || bytes[1] != 0x8b || bytes[2] != 8) {
        return fields;
    }
    // Set before the optional fields are walked, so a header cut short after its tenth byte still
    // yields its time.
    fields.valid = true;
    const uint8_t flags = bytes[3];
    fields.modifiedTime = static_cast<uint32_t>(bytes[4]) | static_cast<uint32_t>(bytes[5]) << 8 |
                          static_cast<uint32_t>(bytes[6]) << 16 | static_cast<uint32_t>(bytes[7]) << 24;
    size_t at = FIXED_HEADER;
    if ((flags & FLAG_EXTRA) != 0) {
        if (at + 2 > got) {
            return fields;
        }
        // Skips the two length bytes and the little-endian count they hold: 05 00 moves at from 10
        // to 17. If at passes got, the name loop below does not run.
        at += 2 + (static_cast<size_t>(bytes[at]) | static_cast<size_t>(bytes[at + 1]) << 8);
    }
    if ((flags & FLAG_NAME) == 0) {
        return fields;
    }
    for (size_t end = at; end < got && end - at <= NAME_LIMIT; ++end) {
        if (bytes[end] == 0) {
            fields.hasName = true;
            fields.name.assign(reinterpret_cast<const char *>(bytes + at), end - at);
            break;
        }
    }
    return fields;
}

HeaderFields readHeaderFields(int fd, uint64_t offset) {
    std::vector<uint8_t> bytes(HEADER_FIELDS_LIMIT);
    size_t got = 0;
    if (!readAt(fd, offset, bytes.data(), bytes.size(), got)) {
        return HeaderFields{};
    }
    return parseHeaderFields(bytes.data(), got);
}

bool usableStoredName(const HeaderFields &fields) {
    return fields.hasName && !fields.name.empty() && fields.name != "." && fields.name != ".." &&
           fields.name.find('/') == std::string::npos;
}

bool readLastLengthField(int fd, uint64_t fileSize, uint32_t &length) {
    uint8_t bytes[4];
    size_t got = 0;
    // A file under 18 bytes cannot hold a 10-byte header and an 8-byte trailer, so its last four
    // bytes are no length field.
    if (fileSize < 18 || !readAt(fd, fileSize - 4, bytes, sizeof bytes, got) || got != sizeof bytes) {
        return false;
    }
    length = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
             static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    return true;
}

} // namespace ungz
