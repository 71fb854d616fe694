// SPDX-License-Identifier: MIT
#include "standardStreams.h"

#include "interrupts.h"
#include "messages.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace ungz {

namespace {

int closedMask = 0; // written once by fillStandardStreams, before anything reads it

} // namespace

int fillStandardStreams() {
    int closed = 0;
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        // The lowest free number is this one.
        const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened != fd) {
            return -1;
        }
        closed |= 1 << fd;
    }
    closedMask = closed;
    return closed;
}

bool closedAtStart(int fd) { return fd >= 0 && fd <= 2 && (closedMask & (1 << fd)) != 0; }

int closeStandardOutput() {
    errno = 0;
    if (std::fclose(stdout) == 0) {
        return 0;
    }
    const int error = errno;
    if (error == EPIPE && !pipeIgnoredAtStart()) {
        std::signal(SIGPIPE, SIG_DFL);
        std::raise(SIGPIPE);
    }
    if (error == EINTR) {
        return 0; // the close happened; the signal is acted on by the caller
    }
    say("standard output", "write failed: " + writeErrorText(error));
    return 1;
}

} // namespace ungz
