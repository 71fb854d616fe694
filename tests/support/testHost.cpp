// SPDX-License-Identifier: MIT
#include "support/testHost.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace qxtest {

namespace {

// Plays the host side of the decoder's input interface and runs the decoder against it. The
// TestSource constructor puts its own address in host slot 0, and each callback gets back to the
// object through owner, so a TestSource must stay where it was built. Callbacks append to one call
// log, which also serves to notice calls made after finish. decodeMember sets up a source and a
// temporary directory, then decodeWith makes the call and gathers result, output file and log into
// an Outcome.
TestSource &owner(InputSource *record) { return *static_cast<TestSource *>(record->hostSlots[0]); }

int32_t QXUNGZ_CALL hostBegin(InputSource *record) {
    TestSource &source = owner(record);
    const int32_t result = source.options.beginFails ? 0 : 1;
    source.calls.push_back({'b', 0, result});
    return result;
}

// A xorshift step: a state of zero would stay zero, which is why the constructor adds 1 and seed 0
// still works.
uint64_t nextRandom(uint64_t &state) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
}

int32_t QXUNGZ_CALL hostRead(InputSource *record, uint8_t *buffer, uint32_t size) {
    TestSource &source = owner(record);
    // The flag is sticky, so the first call after a finish is the one to see it: a scan of
    // the whole log on every read would make one-byte reads quadratic.
    if (!source.calls.empty() && source.calls.back().kind == 'f') {
        source.calledAfterFinish = true;
    }
    int32_t result;
    if (source.options.read) {
        // The offset goes by reference, so a replacement reader keeps its position between calls.
        result = source.options.read(source.offset, buffer, size);
    } else {
        const size_t left = source.data.size() - source.offset;
        if (left == 0) {
            result = source.options.errorAtEnd ? -1 : 0;
        } else {
            size_t take = size;
            if (source.options.chunking == Chunking::OneByte) {
                take = 1;
            } else if (source.options.chunking == Chunking::Random) {
                // Gives 1 to size bytes, so a read never looks like the end of the data; size must
                // not be zero.
                take = 1 + nextRandom(source.random) % size;
            }
            // With 3 bytes left and 10 asked for, 3 are handed over and the next read reports the
            // end.
            if (take > left) {
                take = left;
            }
            std::copy_n(source.data.begin() + static_cast<std::ptrdiff_t>(source.offset), take, buffer);
            source.offset += take;
            result = static_cast<int32_t>(take);
        }
    }
    source.calls.push_back({'r', size, result});
    return result;
}

void QXUNGZ_CALL hostFinish(InputSource *record) {
    TestSource &source = owner(record);
    // Checked before this call is logged, so the first finish does not count as a call after
    // finish.
    if (source.count('f') != 0) {
        source.calledAfterFinish = true;
    }
    source.calls.push_back({'f', 0, 0});
}

} // namespace

// random is computed from the options member, not from the moved-from parameter; this relies on
// options being declared before random.
TestSource::TestSource(std::vector<uint8_t> bytes, SourceOptions sourceOptions)
    : data(std::move(bytes)), options(std::move(sourceOptions)), random(options.seed * 0x9E3779B97F4A7C15ull + 1) {
    record.hostSlots[0] = this;
    record.begin = hostBegin;
    record.read = hostRead;
    record.finish = options.nullFinish ? nullptr : hostFinish;
}

size_t TestSource::count(char kind) const {
    size_t n = 0;
    for (const SourceCall &call : calls) {
        n += call.kind == kind;
    }
    return n;
}

std::vector<uint32_t> TestSource::readSizes() const {
    std::vector<uint32_t> sizes;
    for (const SourceCall &call : calls) {
        if (call.kind == 'r') {
            sizes.push_back(call.size);
        }
    }
    return sizes;
}

TempDir::TempDir() {
#if defined(_WIN32)
    // Unique per process and call: test programs run side by side.
    static unsigned serial = 0;
    const std::string process = std::to_string(GetCurrentProcessId());
    // create_directory returns false when the name is already taken, and the next serial is tried.
    do {
        path =
            (std::filesystem::temp_directory_path() / ("qxungz-" + process + "-" + std::to_string(++serial))).string();
    } while (!std::filesystem::create_directory(path));
#else
    const std::string pattern = (std::filesystem::temp_directory_path() / "qxungz-XXXXXX").string();
    std::vector<char> name(pattern.begin(), pattern.end());
    // mkdtemp replaces the X characters in place, so it needs a writable buffer with a terminating
    // zero.
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path = name.data();
#endif
}

TempDir::~TempDir() {
    // A destructor must not throw, so a failed removal is ignored.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

bool fileExists(const std::string &path) {
    std::error_code ignored;
    // symlink_status does not follow links, so a dangling link counts as existing, and so does a
    // path whose status cannot be read.
    return std::filesystem::symlink_status(path, ignored).type() != std::filesystem::file_type::not_found;
}

std::vector<uint8_t> readFile(const std::string &path) {
    // A file that cannot be opened reads as empty.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Outcome decodeWith(TestSource &source, const std::string &outputPath) {
    Outcome outcome;
    outcome.result = qxUnGz(&source.record, outputPath.c_str(), 0, 0);
    // Recorded apart from the content, so that a missing output differs from an empty one.
    outcome.outputExists = fileExists(outputPath);
    if (outcome.outputExists) {
        outcome.output = readFile(outputPath);
    }
    outcome.calls = source.calls;
    return outcome;
}

Outcome decodeMember(const std::vector<uint8_t> &member, SourceOptions options) {
    // The output is read into the Outcome before this directory is destroyed on return.
    TempDir dir;
    TestSource source(member, std::move(options));
    return decodeWith(source, dir.file("out"));
}

const std::vector<Chunking> &allChunkings() {
    static const std::vector<Chunking> all = {Chunking::Whole, Chunking::OneByte, Chunking::Random};
    return all;
}

std::string chunkingName(Chunking chunking) {
    switch (chunking) {
    case Chunking::Whole:
        return "whole";
    case Chunking::OneByte:
        return "oneByte";
    default:
        return "random";
    }
}

} // namespace qxtest
