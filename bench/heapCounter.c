// SPDX-License-Identifier: MIT
// Defined in the executable, these take precedence over the C library's for the whole process,
// the shared libraries under test included. Blocks are counted by their usable size, which the
// allocator rounds up by a few bytes, and page-rounded for large mapped blocks.
#define _GNU_SOURCE
#include "heapCounter.h"

#include <errno.h>
#include <malloc.h>
#include <stdint.h>

extern void *__libc_malloc(size_t size);
extern void *__libc_calloc(size_t count, size_t size);
extern void *__libc_realloc(void *block, size_t size);
extern void *__libc_memalign(size_t alignment, size_t size);
extern void __libc_free(void *block);

// Exported, so that the shared libraries bind to these rather than the C library's.
#define INTERPOSED __attribute__((visibility("default")))

// The benchmark is single-threaded; the counters are plain.
static size_t heldBytes;
static size_t baseBytes;
static size_t peakBytes;

static void *counted(void *block) {
    if (block != NULL) {
        heldBytes += malloc_usable_size(block);
        if (heldBytes > peakBytes) {
            peakBytes = heldBytes;
        }
    }
    return block;
}

static void uncount(void *block) {
    if (block != NULL) {
        heldBytes -= malloc_usable_size(block);
    }
}

void heapCounterReset(void) {
    baseBytes = heldBytes;
    peakBytes = heldBytes;
}

size_t heapCounterPeakSinceReset(void) { return peakBytes - baseBytes; }

INTERPOSED void *malloc(size_t size) { return counted(__libc_malloc(size)); }

INTERPOSED void *calloc(size_t count, size_t size) { return counted(__libc_calloc(count, size)); }

INTERPOSED void free(void *block) {
    uncount(block);
    __libc_free(block);
}

INTERPOSED void *realloc(void *block, size_t size) {
    size_t old = block != NULL ? malloc_usable_size(block) : 0;
    void *moved = __libc_realloc(block, size);
    if (moved == NULL) {
        // realloc(p, 0) may free p and return null; a failed growth leaves p held.
        if (size == 0 && block != NULL) {
            heldBytes -= old;
        }
        return NULL;
    }
    heldBytes -= old;
    return counted(moved);
}

INTERPOSED void *memalign(size_t alignment, size_t size) { return counted(__libc_memalign(alignment, size)); }

INTERPOSED void *aligned_alloc(size_t alignment, size_t size) { return counted(__libc_memalign(alignment, size)); }

INTERPOSED int posix_memalign(void **result, size_t alignment, size_t size) {
    if (alignment < sizeof(void *) || (alignment & (alignment - 1)) != 0) {
        return EINVAL;
    }
    void *block = counted(__libc_memalign(alignment, size));
    if (block == NULL) {
        return ENOMEM;
    }
    *result = block;
    return 0;
}

INTERPOSED void *valloc(size_t size) { return counted(__libc_memalign(4096, size)); }

INTERPOSED void *pvalloc(size_t size) { return counted(__libc_memalign(4096, (size + 4095) & ~(size_t)4095)); }
