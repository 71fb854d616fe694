// SPDX-License-Identifier: MIT
// The parallel engine's work on one thread: pieces of a member decoded from block starts found
// through it, once without their history (16-bit symbols until the last 32 KiB hold no marker)
// with the markers then resolved, and once with a history (bytes from the start). The ratio of
// the two is what a thread pays for not knowing the history; each piece is timed apart.
// Usage: pieceTimer FILE.gz [PIECES]   (PIECES start at evenly spaced offsets, default 60)
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "parallel/decodePiece.h"
#include "parallel/findBlockStart.h"

namespace {

constexpr uint64_t CHUNK = uint64_t{1} << 19; // as the engine's default
constexpr uint64_t BOUND = uint64_t{4} << 20;

double seconds() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

struct Totals {
    double marked = 0;   // decoding without the history
    double resolved = 0; // resolving its markers, with the CRC
    double known = 0;    // decoding with a history
    uint64_t symbols = 0;
    uint64_t bytes = 0;
};

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE.gz [PIECES]\n", argv[0]);
        return 2;
    }
    const int fd = open(argv[1], O_RDONLY);
    struct stat info {};
    if (fd < 0 || fstat(fd, &info) != 0 || info.st_size == 0) {
        std::perror(argv[1]);
        return 1;
    }
    const auto size = static_cast<uint64_t>(info.st_size);
    void *mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped == MAP_FAILED) {
        std::perror("mmap");
        return 1;
    }
    const auto *data = static_cast<const uint8_t *>(mapped);
    const int pieces = argc > 2 ? std::atoi(argv[2]) : 60;

    std::vector<uint8_t> memory(qxungz::pieceMemorySize(BOUND));
    const qxungz::PieceBuffers buffers{memory.data(), BOUND};
    // Any bytes do as a history: the time does not depend on what the markers name.
    std::vector<uint8_t> history(qxungz::HISTORY_SIZE, 'x');
    Totals totals;
    int timed = 0;
    for (int k = 1; k <= pieces; ++k) {
        const uint64_t from = size * static_cast<uint64_t>(k) / static_cast<uint64_t>(pieces + 1) * 8;
        const qxungz::BlockStart start = qxungz::findBlockStart(data, size, from, from + CHUNK * 8);
        if (start.bit == qxungz::NO_BLOCK_START) {
            continue;
        }
        qxungz::PieceRequest request{data,
                                     size,
                                     qxungz::ResumePoint{start.bit, start.bit, 0, qxungz::RESUME_AT_BLOCK, 0},
                                     start.bit + CHUNK * 8,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     0};
        qxungz::PieceResult result{};
        double began = seconds();
        qxungz::decodePiece(request, buffers, result);
        const double marked = seconds() - began;
        if (result.end == qxungz::PIECE_FAILED) {
            continue; // a false start: the engine would look on
        }
        began = seconds();
        qxungz::resolveMarkers(qxungz::pieceSymbols(buffers) + qxungz::HISTORY_SIZE, result.symbolCount,
                               history.data());
        const double resolved = seconds() - began;
        totals.symbols += result.symbolCount;
        totals.bytes += result.byteCount;
        request.history = history.data();
        began = seconds();
        qxungz::decodePiece(request, buffers, result);
        totals.known += seconds() - began;
        totals.marked += marked;
        totals.resolved += resolved;
        ++timed;
    }
    if (timed == 0 || totals.known <= 0) {
        std::fprintf(stderr, "%s: no piece decoded\n", argv[1]);
        return 1;
    }
    const double output = static_cast<double>(totals.symbols + totals.bytes);
    std::printf("%d pieces, %.1f MiB out, %.1f%% as symbols without the history\n", timed, output / 1048576.0,
                100.0 * static_cast<double>(totals.symbols) / output);
    std::printf("without history %.3f s, resolving %.3f s, with history %.3f s\n", totals.marked, totals.resolved,
                totals.known);
    std::printf("without / with %.2f, (without + resolving) / with %.2f\n", totals.marked / totals.known,
                (totals.marked + totals.resolved) / totals.known);
    munmap(mapped, size);
    close(fd);
    return 0;
}
