// SPDX-License-Identifier: MIT
#include "parallel/heldWriter.h"

#include <cstring>

namespace qxungz {

namespace {

bool writeOut(Writer &writer, const uint8_t *data, uint64_t length) {
    uint64_t done = 0;
    while (done < length) {
        const uint64_t step = length - done > (uint64_t{1} << 30) ? (uint64_t{1} << 30) : length - done;
        if (writer.sink.write(writer.sink.context, data + done, static_cast<uint32_t>(step)) != 0) {
            writer.failed = true;
            return false;
        }
        done += step;
        writer.written += step;
    }
    return true;
}

} // namespace

void put(Writer &writer, const uint8_t *data, uint64_t length) {
    if (writer.failed) {
        return;
    }
    const uint64_t total = writer.carried + length;
    const uint64_t writable = total > WRITER_HOLD ? (total - WRITER_HOLD) / HISTORY_SIZE * HISTORY_SIZE : 0;
    if (writable == 0) {
        // total is below CARRY_SIZE here
        std::memcpy(writer.carry + writer.carried, data, length);
        writer.carried = static_cast<uint32_t>(total);
        return;
    }
    const uint64_t fromCarry = writable < writer.carried ? writable : writer.carried;
    if (!writeOut(writer, writer.carry, fromCarry)) {
        return;
    }
    if (fromCarry < writer.carried) {
        // Part of the carry stays: the rest of it, then all of data.
        const uint32_t left = writer.carried - static_cast<uint32_t>(fromCarry);
        std::memmove(writer.carry, writer.carry + fromCarry, left);
        std::memcpy(writer.carry + left, data, length);
        writer.carried = left + static_cast<uint32_t>(length);
        return;
    }
    const uint64_t fromData = writable - fromCarry;
    if (!writeOut(writer, data, fromData)) {
        return;
    }
    writer.carried = static_cast<uint32_t>(length - fromData);
    std::memcpy(writer.carry, data + fromData, writer.carried);
}

void flushCarry(Writer &writer) {
    uint32_t done = 0;
    while (!writer.failed && done < writer.carried) {
        const uint32_t left = writer.carried - done;
        const uint32_t step = left > HISTORY_SIZE ? HISTORY_SIZE : left;
        if (!writeOut(writer, writer.carry + done, step)) {
            return;
        }
        done += step;
    }
    writer.carried = 0;
}

} // namespace qxungz
