/* SPDX-License-Identifier: MIT */
#include "heapCounter.h"

/* The benchmark decodes on one thread; the counters are plain. */
static size_t heldBytes;
static size_t baseBytes;
static size_t peakBytes;

void heapCounterReset(void) {
    baseBytes = heldBytes;
    peakBytes = heldBytes;
}

size_t heapCounterPeakSinceReset(void) { return peakBytes - baseBytes; }

void heapCounterTaken(size_t bytes) {
    heldBytes += bytes;
    if (heldBytes > peakBytes) {
        peakBytes = heldBytes;
    }
}

void heapCounterReturned(size_t bytes) { heldBytes -= bytes; }
