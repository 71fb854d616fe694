// SPDX-License-Identifier: MIT
// Counts the heap that the process holds, by interposing the allocation functions in the
// benchmark binary, so that the peak of one decoding call (ours or a peer's) can be read.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Starts a new peak from the bytes held now.
void heapCounterReset(void);
// The most bytes held since the last reset, less those held at the reset.
size_t heapCounterPeakSinceReset(void);

#ifdef __cplusplus
}
#endif
