/* SPDX-License-Identifier: MIT */
#include "heapCounter.h"

/* The benchmark decodes on one thread; the counters are plain. */
static size_t heldBytes;
static size_t baseBytes;
static size_t peakBytes;
static int counting;

void heapCounterStart(void) {
    baseBytes = heldBytes;
    peakBytes = heldBytes;
    counting = 1;
}

size_t heapCounterStop(void) {
    counting = 0;
    return peakBytes - baseBytes;
}

int heapCounterCounting(void) { return counting; }

void heapCounterTaken(size_t bytes) {
    heldBytes += bytes;
    if (heldBytes > peakBytes) {
        peakBytes = heldBytes;
    }
}

void heapCounterReturned(size_t bytes) { heldBytes -= bytes; }

void heapCounterReallocated(size_t oldBytes, size_t size, size_t newBytes) {
    /* realloc(p, 0) may free p and return null; a failed growth leaves p held. */
    if (newBytes > 0 || size == 0) {
        heapCounterReturned(oldBytes);
    }
    heapCounterTaken(newBytes);
}
