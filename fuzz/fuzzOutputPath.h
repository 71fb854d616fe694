// SPDX-License-Identifier: MIT
// Where a fuzz target's calls put their output: a directory of this process's own, in memory
// where possible, so that parallel jobs never meet; removed when the process exits.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace qxfuzz {

inline std::string &fuzzOutputDirectory() {
    static std::string directory;
    return directory;
}

inline void removeFuzzOutputDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(fuzzOutputDirectory(), ignored);
}

// The output path of every call of this process; prefix names the directory, e.g. "qxungz-fuzz".
inline const std::string &fuzzOutputPath(const char *prefix) {
    static const std::string path = [prefix] {
        const char *base = std::getenv("QXUNGZ_FUZZ_TMP");
        std::string pattern = base != nullptr ? base : (std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp");
        pattern = pattern + "/" + prefix + "-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        fuzzOutputDirectory() = pattern;
        std::atexit(removeFuzzOutputDirectory);
        return pattern + "/out";
    }();
    return path;
}

} // namespace qxfuzz
