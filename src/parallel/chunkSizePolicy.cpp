// SPDX-License-Identifier: MIT
#include "parallel/chunkSizePolicy.h"

namespace qxungz {

uint64_t chunkSizeFromRatio(const ParallelSettings &settings, uint64_t output, uint64_t compressed) {
    const uint64_t smallest = settings.chunkSize;
    if (settings.largestChunk <= smallest || output == 0) {
        return smallest;
    }
    const uint64_t wanted = settings.outputBound / CHUNK_OUTPUT_SHARE_DENOMINATOR * CHUNK_OUTPUT_SHARE_NUMERATOR;
    // Below output, the product stays below wanted times a piece's bound: no overflow.
    const uint64_t size = compressed < output ? wanted * compressed / output : wanted;
    if (size < smallest) {
        return smallest;
    }
    return size < settings.largestChunk ? size : settings.largestChunk;
}

} // namespace qxungz
