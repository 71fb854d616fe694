// SPDX-License-Identifier: MIT
#include "output/windowFlush.h"
#include "platform/platform.h"

namespace qxungz {

uint32_t writeAll(int32_t fd, const uint8_t *data, uint32_t length) {
    while (length != 0) {
        const int32_t written = writeFile(fd, data, length);
        // 0 would never end; a count above length is not believed.
        if (written <= 0 || static_cast<uint32_t>(written) > length) {
            return WRITE_FAILED;
        }
        data += written;
        length -= static_cast<uint32_t>(written);
    }
    return WRITE_DONE;
}

} // namespace qxungz
