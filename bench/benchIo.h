// SPDX-License-Identifier: MIT
// What every Linux engine of the benchmark shares: the in-memory source, output files and
// the engine record.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace qxbench {

// The peers' streaming engines use buffers of the library's size.
constexpr size_t CHUNK = 32768;

struct Engine {
    const char *name;
    bool (*decode)(const std::vector<uint8_t> &input, const char *outputPath);
};

// The ISA-L engine where its library exists for the target, null elsewhere.
const Engine *isalEngine();

inline bool writeAll(int fd, const uint8_t *data, size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

inline int createOutput(const char *path) { return ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600); }

// Hands out the next up to `room` bytes of an in-memory file, the way a host's stream would.
struct MemoryCursor {
    const uint8_t *data;
    size_t size;
    size_t position;

    size_t take(uint8_t *to, size_t room) {
        const size_t count = std::min(room, size - position);
        std::memcpy(to, data + position, count);
        position += count;
        return count;
    }
};

} // namespace qxbench
