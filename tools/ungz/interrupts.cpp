// SPDX-License-Identifier: MIT
#include "interrupts.h"

#include <cstdlib>

namespace ungz {

volatile std::sig_atomic_t interruptSignal = 0;

namespace {

constexpr int ENDING_SIGNALS[] = {SIGINT,  SIGTERM,   SIGHUP,  SIGQUIT, SIGUSR1, SIGUSR2,
                                  SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGPIPE};

void changeHeld(int how) {
    sigset_t set;
    sigemptyset(&set);
    for (const int signalNumber : ENDING_SIGNALS) {
        sigaddset(&set, signalNumber);
    }
    sigprocmask(how, &set, nullptr);
}

int pipeIgnored = -1; // -1 until the handlers are installed

void onInterrupt(int signalNumber) {
    if (interruptSignal == 0) {
        interruptSignal = signalNumber;
    }
}

bool ignoredAtStart(int signalNumber) {
    struct sigaction current {};
    return sigaction(signalNumber, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

} // namespace

void installInterruptHandlers(bool catchPipe) {
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART: a blocked read or write returns EINTR and sees the flag
    // A signal the caller ignored (nohup's SIGHUP, a background job's SIGINT and SIGQUIT, a
    // parent's SIGPIPE) stays ignored: the caller chose not to be stopped by it.
    for (const int signalNumber : ENDING_SIGNALS) {
        const bool ignored = ignoredAtStart(signalNumber);
        if (signalNumber == SIGPIPE) {
            pipeIgnored = ignored ? 1 : 0;
        } else if (!ignored) {
            sigaction(signalNumber, &action, nullptr);
        }
    }
    if (pipeIgnored == 0) {
        struct sigaction pipe {};
        pipe.sa_handler = catchPipe ? onInterrupt : SIG_DFL;
        sigemptyset(&pipe.sa_mask);
        sigaction(SIGPIPE, &pipe, nullptr);
    }
    // A file grown past its limit is a write failure with EFBIG, reported like a full disk.
    std::signal(SIGXFSZ, SIG_IGN);
}

bool pipeIgnoredAtStart() { return pipeIgnored < 0 ? ignoredAtStart(SIGPIPE) : pipeIgnored == 1; }

void holdInterrupts() { changeHeld(SIG_BLOCK); }

void releaseInterrupts() { changeHeld(SIG_UNBLOCK); }

void dieOfInterrupt() {
    const int signalNumber = interruptSignal;
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signalNumber, &action, nullptr);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, signalNumber);
    sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
    std::raise(signalNumber);
    std::_Exit(128 + signalNumber); // a default action that does not end the process
}

} // namespace ungz
