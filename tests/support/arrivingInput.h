// SPDX-License-Identifier: MIT
// A model of an input still arriving, as the tool hands a pipe to the parallel engine: bytes
// come on a thread of their own a step at a time, never more than a set amount past what the
// engine gave back, and given-back bytes are cleared from what the engine sees. What the engine
// leaves to one thread is read from the intact input, from the offset it asks for.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "qxungzMembers.h"
#include "qxungzParallel.h"

namespace qxtest {

struct Arrival {
    size_t step;                      // bytes that arrive at once
    uint64_t ahead;                   // the most that arrives past what the engine gave back
    uint64_t stallAt = 0;             // no byte arrives from here on, and the input never ends (0: it ends)
    bool pause = true;                // a short sleep between steps, so that the engine catches up with them
    uint64_t capacity = ~uint64_t{0}; // the most the engine's view can ever hold, as a reservation
};

class ArrivingInput {
public:
    ArrivingInput(const std::vector<uint8_t> &input, const Arrival &arrival)
        : whole(input), seen(input.size(), 0), arrival(arrival), limit(std::min(arrival.ahead, arrival.capacity)) {
        done = arrival.stallAt == 0 && input.empty(); // nothing is all there is
        feeder = std::thread([this] { feed(); });
    }
    ~ArrivingInput() {
        {
            std::lock_guard<std::mutex> hold(lock);
            quit = true;
        }
        changed.notify_all();
        feeder.join();
    }
    ArrivingInput(const ArrivingInput &) = delete;
    ArrivingInput &operator=(const ArrivingInput &) = delete;

    qxungz::ParallelInput parallelInput() {
        std::lock_guard<std::mutex> hold(lock);
        return qxungz::ParallelInput{seen.data(), held, release, decodeRest, this, &growth};
    }

    // Once set, waits end at once, as the tool's end at a signal.
    std::atomic<bool> stopped{false};
    std::vector<uint64_t> restOffsets;
    std::vector<uint64_t> settledOffsets;
    uint64_t releasedTo = 0;

    bool ended() {
        std::lock_guard<std::mutex> hold(lock);
        return done;
    }

private:
    // The intact input from an offset, as the host's own loop reads it.
    struct Slice {
        InputSource record; // first, so the decoder's pointer is also ours
        const uint8_t *data;
        uint64_t size;
        uint64_t next;

        static int32_t QXUNGZ_CALL begin(InputSource *) { return 1; }
        static int32_t QXUNGZ_CALL read(InputSource *record, uint8_t *buffer, uint32_t size) {
            auto &slice = *reinterpret_cast<Slice *>(record);
            const uint64_t left = slice.size - slice.next;
            const uint32_t count = left < size ? static_cast<uint32_t>(left) : size;
            if (count != 0) {
                std::memcpy(buffer, slice.data + slice.next, count);
            }
            slice.next += count;
            return static_cast<int32_t>(count);
        }
    };

    void feed() {
        for (;;) {
            std::unique_lock<std::mutex> hold(lock);
            const uint64_t end = arrival.stallAt != 0 ? arrival.stallAt : whole.size();
            changed.wait(hold, [&] { return quit || (held < limit && held < end); });
            if (quit) {
                return;
            }
            const uint64_t upTo = std::min({held + arrival.step, limit, end});
            std::memcpy(seen.data() + held, whole.data() + held, upTo - held);
            held = upTo;
            done = arrival.stallAt == 0 && held == whole.size();
            hold.unlock();
            changed.notify_all();
            if (done) {
                return;
            }
            if (arrival.pause && ++steps % 16 == 0) {
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            } else {
                std::this_thread::yield();
            }
        }
    }

    static uint64_t await(void *context, uint64_t wanted, bool *ended) {
        auto &self = *static_cast<ArrivingInput *>(context);
        std::unique_lock<std::mutex> hold(self.lock);
        while (self.held < wanted && self.held < self.limit && !self.done && !self.stopped.load()) {
            self.changed.wait_for(hold, std::chrono::milliseconds(2));
        }
        *ended = self.done;
        return self.held;
    }

    static void settled(void *context, uint64_t offset) {
        static_cast<ArrivingInput *>(context)->settledOffsets.push_back(offset);
    }

    static void release(void *context, uint64_t offset) {
        auto &self = *static_cast<ArrivingInput *>(context);
        std::lock_guard<std::mutex> hold(self.lock);
        // What the engine gave back is gone from its view; only what has arrived can be cleared.
        const uint64_t clearTo = std::min(offset, self.held);
        if (clearTo > self.releasedTo) {
            std::memset(self.seen.data() + self.releasedTo, 0, clearTo - self.releasedTo);
        }
        self.releasedTo = std::max(self.releasedTo, clearTo);
        self.limit = std::max(self.limit, std::min(offset + self.arrival.ahead, self.arrival.capacity));
        self.changed.notify_all();
    }

    static qxungz::MembersReport decodeRest(void *context, uint64_t offset, const qxungz::OutputSink &sink) {
        auto &self = *static_cast<ArrivingInput *>(context);
        self.restOffsets.push_back(offset);
        // A stalled input gives one thread what came and then an end that is not one: a stop.
        const uint64_t end = self.arrival.stallAt != 0 ? self.arrival.stallAt : self.whole.size();
        Slice slice{InputSource{}, self.whole.data(), end, offset};
        slice.record.begin = Slice::begin;
        slice.record.read = Slice::read;
        return qxungz::decodeMembers(&slice.record, sink);
    }

    const std::vector<uint8_t> &whole;
    std::vector<uint8_t> seen;
    const Arrival arrival;
    const qxungz::InputGrowth growth{await, settled};
    std::mutex lock;
    std::condition_variable changed;
    uint64_t held = 0;
    uint64_t limit;
    bool done = false;
    bool quit = false;
    uint64_t steps = 0; // the feeder's
    std::thread feeder;
};

} // namespace qxtest
