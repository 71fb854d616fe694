/* SPDX-License-Identifier: MIT */
#include "heapCounter.h"
#include "peerEngines.h"

#include <string.h>
#include <zlib.h>

/* Through the counter's allocator, so that under Windows the statically linked zlib is counted. */
static voidpf zlibAllocate(voidpf opaque, uInt count, uInt size) {
    (void)opaque;
    return heapAllocateZeroed(count, size);
}

static void zlibRelease(voidpf opaque, voidpf block) {
    (void)opaque;
    heapRelease(block);
}

static int decodeZlib(const Engine *self, const Bytes *input, const char *outputPath) {
    (void)self;
    uint8_t *in = heapAllocate(HOST_CHUNK);
    uint8_t *out = heapAllocate(HOST_CHUNK);
    z_stream stream;
    memset(&stream, 0, sizeof stream);
    stream.zalloc = zlibAllocate;
    stream.zfree = zlibRelease;
    int ok = in != NULL && out != NULL && inflateInit2(&stream, 31) == Z_OK;
    const int initialised = ok;
    const int fd = ok ? outputCreate(outputPath) : -1;
    ok = ok && fd >= 0;
    MemorySource memory;
    memorySourceInit(&memory, input);
    int status = Z_OK;
    while (ok && status != Z_STREAM_END) {
        if (stream.avail_in == 0) {
            stream.avail_in = (uInt)memoryTake(&memory, in, HOST_CHUNK);
            stream.next_in = in;
        }
        stream.next_out = out;
        stream.avail_out = HOST_CHUNK;
        /* With the input used up, zlib may still hold output that did not fit the last time; only
           a call that can make no progress (Z_BUF_ERROR) means the input was truncated. */
        status = inflate(&stream, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END) {
            ok = 0;
            break;
        }
        ok = outputWriteAll(fd, out, HOST_CHUNK - stream.avail_out);
    }
    if (fd >= 0) {
        ok = outputClose(fd) && ok;
    }
    if (initialised) {
        inflateEnd(&stream);
    }
    heapRelease(out);
    heapRelease(in);
    return ok;
}

const Engine zlibEngine = {"zlib", decodeZlib, NULL};

const char *zlibEngineVersion(void) { return zlibVersion(); }
