/* SPDX-License-Identifier: MIT */
#include "heapCounter.h"
#include "peerEngines.h"

#include <libdeflate.h>
#include <stdlib.h>
#include <string.h>

/* Whole-buffer decoding needs the size up front; the trailer holds it modulo 2^32. */
static size_t trailerLength(const Bytes *input) {
    /* A gzip header takes at least 10 bytes and the trailer 8, so anything shorter has no length
       to read. */
    if (input->size < 18) {
        return 0;
    }
    const uint8_t *t = input->data + input->size - 4;
    /* The length is stored low byte first: the bytes 10 01 00 00 in hex give 16 + 256 = 272. */
    return (size_t)t[0] | (size_t)t[1] << 8 | (size_t)t[2] << 16 | (size_t)t[3] << 24;
}

/* Decodes into out and writes what came out to a new file, in pieces of `piece` bytes. */
static int decodeInto(const Bytes *input, uint8_t *out, size_t capacity, size_t piece, const char *outputPath) {
    struct libdeflate_decompressor *decompressor = libdeflate_alloc_decompressor();
    size_t produced = 0;
    int ok = decompressor != NULL && out != NULL &&
             libdeflate_gzip_decompress(decompressor, input->data, input->size, out, capacity, &produced) ==
                 LIBDEFLATE_SUCCESS;
    if (decompressor != NULL) {
        libdeflate_free_decompressor(decompressor);
    }
    if (ok) {
        /* The file is created only after the whole decode succeeded. With 70000 bytes and a piece
           of 32768, the writes are 32768, 32768 and 4464 bytes; an empty result still creates a
           file. */
        const int fd = outputCreate(outputPath);
        ok = fd >= 0;
        for (size_t done = 0; ok && done < produced; done += piece) {
            ok = outputWriteAll(fd, out + done, produced - done < piece ? produced - done : piece);
        }
        if (fd >= 0) {
            ok = outputClose(fd) && ok;
        }
    }
    return ok;
}

static int decodeLibdeflate(const Engine *self, const Bytes *input, const char *outputPath) {
    (void)self;
    /* An empty output still asks for one byte, since malloc(0) may return null and decodeInto
       takes null as failure. */
    const size_t capacity = trailerLength(input) > 0 ? trailerLength(input) : 1;
    uint8_t *out = heapAllocate(capacity);
    const int ok = decodeInto(input, out, capacity, capacity, outputPath);
    heapRelease(out);
    return ok;
}

/* The buffer kept across calls, every page of it touched once. */
static uint8_t *keptBuffer;
static size_t keptSize;

/* Grows the shared buffer when the next output needs more and never shrinks it. Both reusing
   engines rely on this having run for the file, as they pass the buffer on unchecked. */
static void keepBuffer(const Engine *self, size_t decodedSize) {
    (void)self;
    if (decodedSize <= keptSize && keptBuffer != NULL) {
        return;
    }
    heapRelease(keptBuffer);
    keptSize = decodedSize > 0 ? decodedSize : 1;
    keptBuffer = heapAllocate(keptSize);
    if (keptBuffer == NULL) {
        /* Size and pointer are reset together; decodeInto then fails on the null buffer. */
        keptSize = 0;
        return;
    }
    /* Touching the pages now keeps their first-use faults out of the timed decodes. */
    memset(keptBuffer, 0, keptSize);
}

static int decodeLibdeflateReused(const Engine *self, const Bytes *input, const char *outputPath) {
    (void)self;
    return decodeInto(input, keptBuffer, keptSize, keptSize, outputPath);
}

/* Differs from the engine above only in writing by HOST_CHUNK instead of all at once. */
static int decodeLibdeflateReused32k(const Engine *self, const Bytes *input, const char *outputPath) {
    (void)self;
    return decodeInto(input, keptBuffer, keptSize, HOST_CHUNK, outputPath);
}

const Engine libdeflateEngine = {"libdeflate", decodeLibdeflate, NULL};
const Engine libdeflateReusedEngine = {"libdeflate-reused", decodeLibdeflateReused, keepBuffer};
const Engine libdeflateReused32kEngine = {"libdeflate-32k", decodeLibdeflateReused32k, keepBuffer};

const char *libdeflateEngineVersion(void) { return LIBDEFLATE_VERSION_STRING; }
