// SPDX-License-Identifier: MIT
// ISA-L's streaming inflate with 32 KiB input and output buffers, each output chunk written.
#include "benchIo.h"

#include <isa-l/igzip_lib.h>

#include <cstdlib>

namespace qxbench {

namespace {

bool decodeIsal(const std::vector<uint8_t> &input, const char *outputPath) {
    auto *state = static_cast<inflate_state *>(std::malloc(sizeof(inflate_state)));
    auto *in = static_cast<uint8_t *>(std::malloc(CHUNK));
    auto *out = static_cast<uint8_t *>(std::malloc(CHUNK));
    bool ok = state != nullptr && in != nullptr && out != nullptr;
    // The descriptor stays -1 when an allocation failed, so the clean-up below closes only a file
    // that was opened.
    const int fd = ok ? createOutput(outputPath) : -1;
    ok = ok && fd >= 0;
    if (ok) {
        isal_inflate_init(state);
        state->crc_flag = ISAL_GZIP;
    }
    MemoryCursor cursor{input.data(), input.size(), 0};
    while (ok && state->block_state != ISAL_BLOCK_FINISH) {
        if (state->avail_in == 0) {
            state->avail_in = static_cast<uint32_t>(cursor.take(in, CHUNK));
            state->next_in = in;
            // An empty refill before the finish state fails the decode; going on would loop
            // without input.
            if (state->avail_in == 0) {
                ok = false;
                break;
            }
        }
        state->next_out = out;
        // Each turn offers the whole buffer again, so `CHUNK - avail_out` is exactly what this
        // call produced.
        state->avail_out = CHUNK;
        if (isal_inflate(state) != ISAL_DECOMP_OK) {
            ok = false;
            break;
        }
        ok = writeAll(fd, out, CHUNK - state->avail_out);
    }
    if (fd >= 0) {
        // The close stands first in the condition so that it runs even after a failed decode, and
        // its own error still fails the result.
        ok = ::close(fd) == 0 && ok;
    }
    std::free(out);
    std::free(in);
    std::free(state);
    return ok;
}

constexpr Engine ISAL = {"isal", decodeIsal};

} // namespace

const Engine *isalEngine() { return &ISAL; }

} // namespace qxbench
