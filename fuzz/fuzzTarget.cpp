// SPDX-License-Identifier: MIT
// libFuzzer entry: every input is one case of support/fuzzCase.h; a broken promise aborts.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "support/fuzzCase.h"

namespace {

std::string outputDirectory;

void removeOutputDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(outputDirectory, ignored);
}

// A directory of this process's own, in memory where possible, so parallel jobs never meet.
const std::string &outputPath() {
    static const std::string path = [] {
        const char *base = std::getenv("QXUNGZ_FUZZ_TMP");
        std::string pattern = base != nullptr ? base : (std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp");
        pattern += "/qxungz-fuzz-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        outputDirectory = pattern;
        std::atexit(removeOutputDirectory);
        return pattern + "/out";
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const qxfuzz::CaseResult outcome = qxfuzz::runCase(data, size, outputPath());
    if (!outcome.failure.empty()) {
        std::fprintf(stderr, "qxungz fuzz check failed (result %d): %s\n", outcome.result, outcome.failure.c_str());
        std::abort();
    }
    return 0;
}
