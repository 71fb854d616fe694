// SPDX-License-Identifier: MIT
#include "messages.h"

#include "displayName.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace ungz {

// Writes stderr lines under the ungz: prefix and adds advice to write errors; say escapes the name
// but prints the message as given.
void say(const std::string &name, const std::string &message) {
    std::fprintf(stderr, "ungz: %s: %s\n", displayName(name).c_str(), message.c_str());
}

void sayLine(const std::string &message) { std::fprintf(stderr, "ungz: %s\n", message.c_str()); }

std::string writeErrorText(int error) {
    // Copied at once, since a later strerror call may reuse the buffer it returns.
    std::string text = std::strerror(error);
    switch (error) {
    case ENOSPC:
    case EDQUOT:
        return text + "; free space and try again";
    case EFBIG:
        return text + "; the output is larger than the file-size limit (ulimit -f) or the file system allows";
    case EIO:
        return text + "; check the device";
    case EPIPE:
        return text + "; the reader of the pipe has gone";
    default:
        return text;
    }
}

} // namespace ungz
