// SPDX-License-Identifier: MIT
#include "parallel/heldWriter.h"

#include <cstring>

namespace qxungz {

namespace {

// One window to the sink, as the sequential loop hands it over: a sink that refuses a write
// refuses the same bytes from either.
bool writeWindow(Writer &writer, const uint8_t *data, uint32_t length) {
    if (writer.sink.write(writer.sink.context, data, length) != 0) {
        writer.failed = true;
        return false;
    }
    writer.written += length;
    return true;
}

// The member's windows below upTo written, unless one holds a refused byte: that one fails.
void countWindows(Writer &writer, uint64_t upTo) {
    if (writer.refusedAt < upTo) {
        writer.written = writer.refusedAt / HISTORY_SIZE * HISTORY_SIZE;
        writer.failed = true;
        return;
    }
    writer.written = upTo;
}

} // namespace

void account(Writer &writer, uint64_t length) {
    if (writer.failed) {
        return;
    }
    const uint64_t total = writer.carried + length;
    const uint64_t writable = total > WRITER_HOLD ? (total - WRITER_HOLD) / HISTORY_SIZE * HISTORY_SIZE : 0;
    countWindows(writer, writer.written + writable);
    writer.carried = static_cast<uint32_t>(total - writable);
}

void flushAccounted(Writer &writer) {
    if (!writer.failed) {
        countWindows(writer, writer.written + writer.carried);
    }
    writer.carried = 0;
}

// The windows are counted over what was carried followed by data; one that begins in the carry
// and ends in data is put together in the carry first.
void put(Writer &writer, const uint8_t *data, uint64_t length) {
    if (writer.failed) {
        return;
    }
    const uint64_t carried = writer.carried;
    const uint64_t total = carried + length;
    const uint64_t writable = total > WRITER_HOLD ? (total - WRITER_HOLD) / HISTORY_SIZE * HISTORY_SIZE : 0;
    for (uint64_t at = 0; at < writable; at += HISTORY_SIZE) {
        const uint8_t *window = nullptr;
        if (at + HISTORY_SIZE <= carried) {
            window = writer.carry + at;
        } else if (at >= carried) {
            window = data + (at - carried);
        } else {
            const uint64_t part = carried - at;
            std::memmove(writer.carry, writer.carry + at, part);
            std::memcpy(writer.carry + part, data, HISTORY_SIZE - part);
            window = writer.carry;
        }
        if (!writeWindow(writer, window, HISTORY_SIZE)) {
            return;
        }
    }
    // What is held: total - writable bytes, fewer than CARRY_SIZE.
    if (writable < carried) {
        const uint64_t left = carried - writable;
        std::memmove(writer.carry, writer.carry + writable, left);
        std::memcpy(writer.carry + left, data, length);
        writer.carried = static_cast<uint32_t>(left + length);
        return;
    }
    const uint64_t from = writable - carried;
    std::memcpy(writer.carry, data + from, length - from);
    writer.carried = static_cast<uint32_t>(length - from);
}

void flushCarry(Writer &writer) {
    uint32_t done = 0;
    while (!writer.failed && done < writer.carried) {
        const uint32_t left = writer.carried - done;
        const uint32_t step = left > HISTORY_SIZE ? HISTORY_SIZE : left;
        if (!writeWindow(writer, writer.carry + done, step)) {
            return;
        }
        done += step;
    }
    writer.carried = 0;
}

} // namespace qxungz
