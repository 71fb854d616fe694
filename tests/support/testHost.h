// SPDX-License-Identifier: MIT
// The test host: an InputSource over a byte buffer, with ways to misbehave and a log of calls.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "qxungz.h"

namespace qxtest {

enum class Chunking {
    Whole,   // everything that is asked for
    OneByte, // one byte per read
    Random,  // pseudo-random sizes from 1 to what is asked for
};

struct SourceOptions {
    Chunking chunking = Chunking::Whole;
    uint32_t seed = 1;
    bool errorAtEnd = false; // -1 instead of 0 once the data are used up
    bool beginFails = false;
    bool nullFinish = false;
    // Replaces the buffer reader entirely when set: (offset so far, buffer, size) -> result.
    std::function<int32_t(size_t &offset, uint8_t *buffer, uint32_t size)> read;
};

struct SourceCall {
    char kind; // 'b' begin, 'r' read, 'f' finish
    uint32_t size;
    int32_t result;
    bool operator==(const SourceCall &) const = default;
};

struct TestSource {
    InputSource record{};
    std::vector<uint8_t> data;
    size_t offset = 0;
    SourceOptions options;
    uint64_t random = 0;
    std::vector<SourceCall> calls;
    bool calledAfterFinish = false;

    TestSource(std::vector<uint8_t> bytes, SourceOptions sourceOptions = {});
    TestSource(const TestSource &) = delete;
    TestSource &operator=(const TestSource &) = delete;

    size_t count(char kind) const;
    std::vector<uint32_t> readSizes() const;
};

// A private directory that is removed with everything in it.
struct TempDir {
    std::string path;
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    std::string file(const std::string &name) const { return path + "/" + name; }
};

bool fileExists(const std::string &path);
std::vector<uint8_t> readFile(const std::string &path);
void writeFile(const std::string &path, const std::vector<uint8_t> &bytes);

struct Outcome {
    int32_t result = -1;
    bool outputExists = false;
    std::vector<uint8_t> output;
    std::vector<SourceCall> calls;
};

// One call of qxUnGz over member with a fresh output path.
Outcome decodeMember(const std::vector<uint8_t> &member, SourceOptions options = {});
Outcome decodeWith(TestSource &source, const std::string &outputPath);

const std::vector<Chunking> &allChunkings();
std::string chunkingName(Chunking chunking);

} // namespace qxtest
