/* SPDX-License-Identifier: MIT */
/* The heap that the process holds, so that the peak of one decoding call (ours or a peer's) can
   be read. The counting is shared; a front end feeds it: on Linux the allocation functions
   interposed for the whole process (heapInterpose.c), under Windows the DLL's allocator imports
   redirected to counting wrappers (heapImports.c). */
#ifndef QXBENCH_HEAP_COUNTER_H
#define QXBENCH_HEAP_COUNTER_H

#include <stddef.h>

/* Starts counting, and a new peak from the bytes held now. Only the verifying call of each
   engine is counted: the timed calls run without the counter's queries of block sizes, which
   would tax an engine by its number of allocations. */
void heapCounterStart(void);
/* Stops counting; the most bytes held since the start, less those held at the start. */
size_t heapCounterStop(void);
/* For the front ends: whether a block's size is to be counted now. */
int heapCounterCounting(void);

/* For the front ends: a block of that usable size taken or given back. */
void heapCounterTaken(size_t bytes);
void heapCounterReturned(size_t bytes);
/* realloc(block of oldBytes, or none: 0, size) gave a block of newBytes, or null: 0. */
void heapCounterReallocated(size_t oldBytes, size_t size, size_t newBytes);

/* What the engines allocate their own buffers with, and zlib through its hooks: counted by
   either front end. */
void *heapAllocate(size_t size);
void *heapAllocateZeroed(size_t count, size_t size);
void heapRelease(void *block);

/* Windows: points the module's imports of malloc, calloc, realloc and free at the counting
   wrappers; returns how many it redirected. */
int heapCountModule(void *module);

#endif
