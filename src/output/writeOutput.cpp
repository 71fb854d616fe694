// SPDX-License-Identifier: MIT
#include "output/windowFlush.h"

namespace qxungz {

uint32_t writeOutput(DecoderState &state, const uint8_t *data, uint32_t length) {
    // A state without a sink writes to its output file, as every call of qxUnGz does.
    if (state.sink.write == nullptr) {
        return writeAll(state.outputFd, data, length);
    }
    return state.sink.write(state.sink.context, data, length) != 0 ? WRITE_FAILED : WRITE_DONE;
}

} // namespace qxungz
