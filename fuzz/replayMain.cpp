// SPDX-License-Identifier: MIT
// Runs a libFuzzer target's entry point on every file given or found in the folders given, each
// in a child process, so that a build without libFuzzer (a coverage build) replays a corpus and
// an input that stops its process stops only its own run. Exit status 1 if any run failed.
// Usage: REPLAY FILE_OR_FOLDER...
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

bool replay(const std::string &path) {
    const pid_t child = fork();
    if (child == 0) {
        std::ifstream in(path, std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
        std::exit(0); // exit, not _exit: the coverage counts are written at exit
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) {
        std::perror("replay");
        return false;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "replay: %s failed (status %d)\n", path.c_str(), status);
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv) {
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        std::error_code error;
        if (std::filesystem::is_directory(argv[i], error)) {
            for (const auto &entry : std::filesystem::directory_iterator(argv[i], error)) {
                if (entry.is_regular_file(error)) {
                    files.push_back(entry.path().string());
                }
            }
        } else {
            files.emplace_back(argv[i]);
        }
    }
    uint32_t failed = 0;
    for (const std::string &file : files) {
        failed += replay(file) ? 0 : 1;
    }
    std::printf("replay: %zu inputs, %u failed\n", files.size(), failed);
    return failed == 0 ? 0 : 1;
}
