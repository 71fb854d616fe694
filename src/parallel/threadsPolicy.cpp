// SPDX-License-Identifier: MIT
#include "parallel/threadsPolicy.h"

namespace qxungz {

// Compares sizes and tests one bit of a header byte; a start of zero answers false before data is
// read.
bool oneFinalBlock(const ParallelSettings &settings, const uint8_t *data, uint64_t start) {
    return start != 0 && settings.leaveWhatCannotGain && (data[start] & 1) != 0;
}

bool tooSmall(const ParallelSettings &settings, uint64_t compressed) {
    const uint64_t twoChunks = 2 * settings.chunkSize;
    return compressed < (settings.smallestMember > twoChunks ? settings.smallestMember : twoChunks);
}

// Falling below either threshold gives one thread; otherwise the answer is every processor,
// uncapped here.
uint32_t threadsWorthUsing(uint64_t compressed, uint32_t processors) {
    return compressed >= THREADS_SMALLEST_INPUT && processors >= THREADS_FEWEST_PROCESSORS ? processors : 1;
}

} // namespace qxungz
