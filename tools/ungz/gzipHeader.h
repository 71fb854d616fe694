// SPDX-License-Identifier: MIT
// The name and modification time that the first member's header of a file stores, read
// without decoding, for -N and -l.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace ungz {

struct HeaderFields {
    bool valid = false;        // the first bytes are a deflate member's header
    uint32_t modifiedTime = 0; // MTIME: seconds since 1970, 0 when none was stored
    bool hasName = false;      // FNAME was set and ends within NAME_LIMIT bytes
    std::string name;          // FNAME's bytes, as stored
};

// The first bytes of a member a header may take: FEXTRA's most, and a name of up to 4 KiB.
constexpr size_t HEADER_FIELDS_LIMIT = 10 + 2 + 65535 + 4096 + 1;

// The header at the start of bytes (size of them, at most HEADER_FIELDS_LIMIT are looked at).
HeaderFields parseHeaderFields(const uint8_t *bytes, size_t size);

// Reads the header of the member at offset of a regular file.
HeaderFields readHeaderFields(int fd, uint64_t offset);

// The stored name as an output name in the input's directory: only a name without a path
// part, and not . or ..; false when there is none such.
bool usableStoredName(const HeaderFields &fields);

// The trailer's length field (ISIZE) of the member that ends the file: the last four bytes.
bool readLastLengthField(int fd, uint64_t fileSize, uint32_t &length);

} // namespace ungz
