/* SPDX-License-Identifier: MIT */
#include "heapCounter.h"
#include "peerEngines.h"

#include <isa-l/igzip_lib.h>

/* Streams the in-memory gzip file through ISA-L with one input and one output chunk, refilling the
   input only when it is used up and writing whatever each call produced. Any failure clears ok,
   which ends the loop, and control still reaches the common release of file and buffers. */
static int decodeIsal(const Engine *self, const Bytes *input, const char *outputPath) {
    (void)self;
    struct inflate_state *state = heapAllocate(sizeof *state);
    uint8_t *in = heapAllocate(HOST_CHUNK);
    uint8_t *out = heapAllocate(HOST_CHUNK);
    int ok = state != NULL && in != NULL && out != NULL;
    const int fd = ok ? outputCreate(outputPath) : -1;
    ok = ok && fd >= 0;
    if (ok) {
        isal_inflate_init(state);
        state->crc_flag = ISAL_GZIP;
    }
    MemorySource memory;
    memorySourceInit(&memory, input);
    while (ok && state->block_state != ISAL_BLOCK_FINISH) {
        if (state->avail_in == 0) {
            state->avail_in = (uint32_t)memoryTake(&memory, in, HOST_CHUNK);
            state->next_in = in;
            if (state->avail_in == 0) {
                ok = 0; /* truncated */
                break;
            }
        }
        state->next_out = out;
        state->avail_out = HOST_CHUNK;
        if (isal_inflate(state) != ISAL_DECOMP_OK) {
            ok = 0;
            break;
        }
        ok = outputWriteAll(fd, out, HOST_CHUNK - state->avail_out);
    }
    if (fd >= 0) {
        /* The close comes first in the expression so that it also happens after a failed decode,
           and its own failure fails the result. */
        ok = outputClose(fd) && ok;
    }
    heapRelease(out);
    heapRelease(in);
    heapRelease(state);
    return ok;
}

const Engine isalEngine = {"isal", decodeIsal, NULL};
