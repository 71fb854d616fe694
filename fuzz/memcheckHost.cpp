// SPDX-License-Identifier: MIT
// A minimal host for memory checkers: decodes FILE into OUTPUT and exits with 10 + qxUnGz's result,
// which keeps low exit codes free for the checker's own verdict.
// Usage: memcheckHost FILE OUTPUT [CHUNK]   (CHUNK: largest read size, default: as asked)
#include <cstdio>
#include <cstdlib>

#include "qxungz.h"

namespace {

struct FileSource {
    InputSource record;
    FILE *file;
    unsigned long chunk;
    int finishes;
};

int32_t QXUNGZ_CALL beginRead(InputSource *record) {
    return reinterpret_cast<FileSource *>(record)->file != nullptr ? 1 : 0;
}

int32_t QXUNGZ_CALL readSome(InputSource *record, uint8_t *buffer, uint32_t size) {
    FileSource *source = reinterpret_cast<FileSource *>(record);
    const size_t want = source->chunk != 0 && source->chunk < size ? source->chunk : size;
    const size_t got = std::fread(buffer, 1, want, source->file);
    if (got == 0) {
        return std::ferror(source->file) ? -1 : 0;
    }
    return static_cast<int32_t>(got);
}

void QXUNGZ_CALL finishRead(InputSource *record) { ++reinterpret_cast<FileSource *>(record)->finishes; }

} // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s FILE OUTPUT [CHUNK]\n", argv[0]);
        return 64;
    }
    FileSource source{};
    source.record.begin = beginRead;
    source.record.read = readSome;
    source.record.finish = finishRead;
    source.file = std::fopen(argv[1], "rb");
    source.chunk = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 0;
    const int32_t result = qxUnGz(&source.record, argv[2], 0, 0);
    if (source.file != nullptr) {
        std::fclose(source.file);
    }
    if (source.finishes != 1) {
        std::fprintf(stderr, "finish called %d times\n", source.finishes);
        return 65;
    }
    return 10 + result;
}
