// SPDX-License-Identifier: MIT
#include "descriptorSink.h"

#include "interrupts.h"

#include <cerrno>
#include <unistd.h>

namespace ungz {

namespace {

uint32_t writeDescriptor(void *context, const uint8_t *data, uint32_t length) {
    DescriptorSink &sink = *static_cast<DescriptorSink *>(context);
    const uint32_t total = length;
    while (sink.fd >= 0 && length != 0) {
        if (interruptSignal != 0) {
            sink.error = EINTR;
            return 1;
        }
        const ssize_t written = write(sink.fd, data, length);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            sink.error = written < 0 ? errno : EIO;
            return 1;
        }
        data += written;
        length -= static_cast<uint32_t>(written);
    }
    sink.written += total;
    if (sink.progress != nullptr) {
        sink.progress->noteDecoded(sink.written);
    }
    return 0;
}

} // namespace

qxungz::OutputSink sinkFor(DescriptorSink &sink) { return qxungz::OutputSink{writeDescriptor, &sink}; }

} // namespace ungz
