// SPDX-License-Identifier: MIT
#include "inflate/blockDecoders.h"
#include "inflate/blockStatus.h"
#include "inflate/blockTables.h"
#include "inflate/decodeCodes.h"

namespace qxungz {

// Builds the block's tables, the fast ones in state.fastTables, then decodes the body; a failed
// build returns before any bit is taken.
int32_t decodeFixedBlock(DecoderState &state) {
    BlockTables tables;
    const int32_t built = buildFixedTables(tables, state.fastTables);
    if (built != STATUS_OK) {
        return built;
    }
    return decodeAndRelease(state, tables);
}

} // namespace qxungz
