#include <cstring>

#include "output/crc32.h"
#include "output/windowFlush.h"
#include "platform/invariant.h"

namespace qxungz {

uint32_t flushWindow(DecoderState &state) {
    const uint32_t fill = state.windowFill;
    if (fill == 0) {
        return 0;
    }
    // A full window is written as exactly WINDOW_SIZE bytes; a copy that ran past that point
    // keeps its tail for the next flush.
    const uint32_t pending = fill < WINDOW_SIZE ? fill : WINDOW_SIZE;
    checkInvariant(fill <= WINDOW_SIZE + WINDOW_SLACK);
    // Bytes decoded from past the end of a truncated input are never written.
    if (state.inputEnded) {
        return 1;
    }
    updateCrc(state.window, pending);
    if (writeAll(state.outputFd, state.window, pending) != 0) {
        return 1;
    }
    state.outputTotal += pending;
    // The last WINDOW_SIZE bytes become the history in front of index 0, followed by the tail.
    uint8_t *const window = state.window;
    std::memmove(window - WINDOW_SIZE, window + pending - WINDOW_SIZE, WINDOW_SIZE + fill - pending);
    state.windowFill = fill - pending;
    return 0;
}

} // namespace qxungz
