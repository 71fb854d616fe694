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

void onInterrupt(int signalNumber) {
    if (interruptSignal == 0) {
        interruptSignal = signalNumber;
    }
}

} // namespace

void installInterruptHandlers(bool catchPipe) {
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART: a blocked read or write returns EINTR and sees the flag
    for (const int signalNumber : ENDING_SIGNALS) {
        if (signalNumber != SIGPIPE) {
            sigaction(signalNumber, &action, nullptr);
        }
    }
    struct sigaction pipe {};
    pipe.sa_handler = catchPipe ? onInterrupt : SIG_DFL;
    sigemptyset(&pipe.sa_mask);
    sigaction(SIGPIPE, &pipe, nullptr);
    // A file grown past its limit is a write failure with EFBIG, reported like a full disk.
    std::signal(SIGXFSZ, SIG_IGN);
}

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
