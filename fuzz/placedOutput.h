// SPDX-License-Identifier: MIT
// The fuzz targets' model of a regular file as output: the engines' threads store their pieces at
// their offsets, the sink writes in order at the end. From failAfter on (0: never) it stores
// nothing, so that it refuses the same write in order as a sink that refuses the first write
// reaching past failAfter bytes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "qxungzMembers.h"

namespace qxfuzz {

struct PlacedOutput {
    std::mutex lock;
    std::vector<uint8_t> stored; // zeros where nothing was stored
    uint64_t end = 0;
    uint64_t failAfter = 0;
    void (*grown)(uint64_t end) = nullptr; // told the output's end in order as it grows

    uint64_t storeAt(const uint8_t *data, uint64_t length, uint64_t offset) {
        uint64_t taken = length;
        if (failAfter != 0) {
            taken = offset >= failAfter ? 0 : std::min(length, failAfter - offset);
        }
        if (stored.size() < offset + taken) {
            stored.resize(offset + taken);
        }
        std::copy(data, data + taken, stored.begin() + static_cast<std::ptrdiff_t>(offset));
        return taken;
    }

    static uint64_t writeAt(void *context, const uint8_t *data, uint64_t length, uint64_t offset) {
        auto &self = *static_cast<PlacedOutput *>(context);
        const std::lock_guard<std::mutex> held(self.lock);
        return self.storeAt(data, length, offset);
    }

    static uint64_t endOf(void *context) {
        auto &self = *static_cast<PlacedOutput *>(context);
        const std::lock_guard<std::mutex> held(self.lock);
        return self.end;
    }

    static void advance(void *context, uint64_t end) {
        auto &self = *static_cast<PlacedOutput *>(context);
        const std::lock_guard<std::mutex> held(self.lock);
        self.end = end;
        if (self.grown != nullptr) {
            self.grown(end);
        }
    }

    static uint32_t write(void *context, const uint8_t *data, uint32_t length) {
        auto &self = *static_cast<PlacedOutput *>(context);
        const std::lock_guard<std::mutex> held(self.lock);
        if (self.failAfter != 0 && self.end + length > self.failAfter) {
            return 1;
        }
        self.storeAt(data, length, self.end);
        self.end += length;
        if (self.grown != nullptr) {
            self.grown(self.end);
        }
        return 0;
    }

    qxungz::PositionalSink positional() { return qxungz::PositionalSink{writeAt, endOf, advance, this}; }
    qxungz::OutputSink sink() { return qxungz::OutputSink{write, this}; }
};

// The output in order, after a run that reported status: false, with why, where it holds bytes
// that were never stored, or where a kept output has bytes stored past its end.
inline bool placedInOrder(PlacedOutput &placed, int32_t status, std::vector<uint8_t> &bytes, const char *&why) {
    if (placed.stored.size() < placed.end) {
        why = "the output in order holds bytes that were never stored";
        return false;
    }
    const bool kept = status == qxungz::MEMBERS_OK || status == qxungz::MEMBERS_TRAILING_ZEROS ||
                      status == qxungz::MEMBERS_TRAILING_GARBAGE;
    if (kept && placed.stored.size() != placed.end) {
        why = "bytes were stored past the end of a kept output";
        return false;
    }
    bytes.assign(placed.stored.begin(), placed.stored.begin() + static_cast<std::ptrdiff_t>(placed.end));
    return true;
}

} // namespace qxfuzz
