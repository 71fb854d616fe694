// SPDX-License-Identifier: MIT
#include "output/windowFlush.h"

namespace qxungz {

namespace {

uint32_t writeToFile(void *context, const uint8_t *data, uint32_t length) {
    return writeAll(*static_cast<const int32_t *>(context), data, length);
}

} // namespace

// The sink keeps the address of fd, so the caller's variable must outlive every write through it.
OutputSink fileSink(int32_t &fd) { return OutputSink{writeToFile, &fd}; }

} // namespace qxungz
