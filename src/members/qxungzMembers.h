// SPDX-License-Identifier: MIT
// The library's face for programs that link it statically, such as the command-line tool: a sink
// for the decoded bytes, and every member of a gzip file decoded into it one after the other.
// Not exported from the shared library. Needs nothing but the public header.
#pragma once

#include "qxungz.h"

namespace qxungz {

// Where the decoder puts its bytes, a window at a time and in order.
struct OutputSink {
    // 0 when all length bytes were taken, non-zero when writing failed: decoding then stops.
    uint32_t (*write)(void *context, const uint8_t *data, uint32_t length);
    void *context;
};

// An output that also stores bytes at their place, from any thread and in any order (a regular
// file). The engines on threads store there what their threads decoded; which of those bytes
// count as written is still decided in order, as the sequential loop writes them, so a sink that
// refuses gives the same outcome either way.
struct PositionalSink {
    // Any thread: stores length bytes at offset, counted from the output's first byte. Returns
    // how many were stored from offset on: length, or fewer where the sink refused the rest.
    uint64_t (*writeAt)(void *context, const uint8_t *data, uint64_t length, uint64_t offset);
    // The calling thread: how many bytes the output holds in order; the sink's write appends there.
    uint64_t (*end)(void *context);
    // The calling thread: the output's first `end` bytes are complete, those stored by writeAt
    // included; the sink's write goes on from there.
    void (*advance)(void *context, uint64_t end);
    void *context;
};

// Outcomes of decodeMembers. The first three leave complete, checked output in the sink.
constexpr int32_t MEMBERS_OK = 0;
constexpr int32_t MEMBERS_TRAILING_ZEROS = 1;   // zero bytes, and nothing else, after the last member
constexpr int32_t MEMBERS_TRAILING_GARBAGE = 2; // bytes after a member that do not start one
constexpr int32_t MEMBERS_EMPTY = 3;            // the source delivered nothing
constexpr int32_t MEMBERS_NOT_GZIP = 4;         // the first bytes are not a gzip member
constexpr int32_t MEMBERS_BAD_HEADER = 5;       // a compression method other than 8 (deflate)
constexpr int32_t MEMBERS_TRUNCATED = 6;        // the input ended inside a member
constexpr int32_t MEMBERS_BAD_BLOCK = 7;        // corrupt compressed data
constexpr int32_t MEMBERS_CRC_MISMATCH = 8;
constexpr int32_t MEMBERS_LENGTH_MISMATCH = 9;
constexpr int32_t MEMBERS_WRITE_FAILED = 10; // the sink refused bytes
constexpr int32_t MEMBERS_NO_MEMORY = 11;
constexpr int32_t MEMBERS_BEGIN_FAILED = 12;
constexpr int32_t MEMBERS_RESERVED_FLAGS = 13;      // a reserved header flag (0x20, 0x40, 0x80) is set
constexpr int32_t MEMBERS_HEADER_CRC_MISMATCH = 14; // the header's CRC-16 (FHCRC) does not match it
// The threads wrote part of a member that one thread then decodes otherwise (the engines on
// threads only: a fault of theirs, caught before it is reported as success).
constexpr int32_t MEMBERS_THREADS_DIFFER = 15;

struct MembersReport {
    int32_t status;
    uint32_t members;        // members decoded and checked
    uint64_t offset;         // input offset of the failing member, or of the trailing bytes
    uint64_t trailingLength; // MEMBERS_TRAILING_ZEROS: how many zero bytes
};

// Calls begin, reads the whole source, calls finish (as qxUnGz does, when memory was had).
// Unlike qxUnGz, decodes members whose header carries a CRC-16, once it is checked.
// Bytes reach the sink as they are decoded, so a failing member may have written part of
// itself; its trailer is checked only after its last byte went out.
MembersReport decodeMembers(InputSource *source, const OutputSink &sink);

} // namespace qxungz
