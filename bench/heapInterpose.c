/* SPDX-License-Identifier: MIT */
/* The Linux front end of the heap counter. Defined in the executable and exported, these take
   precedence over the C library's for the whole process, the shared libraries under test and
   the peers included. Blocks are counted by their usable size, which the allocator rounds up
   by a few bytes, and page-rounded for large mapped blocks. */
#define _GNU_SOURCE
#include "heapCounter.h"

#include <errno.h>
#include <malloc.h>
#include <stdint.h>
#include <stdlib.h>

extern void *__libc_malloc(size_t size);
extern void *__libc_calloc(size_t count, size_t size);
extern void *__libc_realloc(void *block, size_t size);
extern void *__libc_memalign(size_t alignment, size_t size);
extern void __libc_free(void *block);

#define INTERPOSED __attribute__((visibility("default")))

static void *counted(void *block) {
    if (block != NULL && heapCounterCounting()) {
        heapCounterTaken(malloc_usable_size(block));
    }
    return block;
}

INTERPOSED void *malloc(size_t size) { return counted(__libc_malloc(size)); }

INTERPOSED void *calloc(size_t count, size_t size) { return counted(__libc_calloc(count, size)); }

INTERPOSED void free(void *block) {
    if (block != NULL && heapCounterCounting()) {
        heapCounterReturned(malloc_usable_size(block));
    }
    __libc_free(block);
}

INTERPOSED void *realloc(void *block, size_t size) {
    if (!heapCounterCounting()) {
        return __libc_realloc(block, size);
    }
    const size_t old = block != NULL ? malloc_usable_size(block) : 0;
    void *moved = __libc_realloc(block, size);
    heapCounterReallocated(old, size, moved != NULL ? malloc_usable_size(moved) : 0);
    return moved;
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

/* Everything allocates through the functions above already. */
void *heapAllocate(size_t size) { return malloc(size); }
void *heapAllocateZeroed(size_t count, size_t size) { return calloc(count, size); }
void heapRelease(void *block) { free(block); }

int heapCountModule(void *module) {
    (void)module;
    return 0;
}
