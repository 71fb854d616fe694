// SPDX-License-Identifier: MIT
#include "interrupts.h"

#include <cstdint>
#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>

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

uintptr_t pageSize = 0; // read once: sysconf may not be called in a handler

void endByDefault(int signalNumber) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signalNumber, &action, nullptr);
}

// A mapped input that its file no longer covers (cut while it was decoded on threads) faults with
// SIGBUS past the file's new end. The page becomes one of zeros, so that the read goes on, and the
// run ends as on a signal: its partial output removed, then by SIGBUS. Any other SIGBUS is left
// to its default action, which it meets again at once.
void onMissingPage(int signalNumber, siginfo_t *info, void *) {
    if (info->si_code != BUS_ADRERR || pageSize == 0) {
        endByDefault(signalNumber);
        return;
    }
    auto *address = static_cast<char *>(info->si_addr);
    char *page = address - reinterpret_cast<uintptr_t>(address) % pageSize;
    if (mmap(page, pageSize, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) == MAP_FAILED) {
        endByDefault(signalNumber);
        return;
    }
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
    const long page = sysconf(_SC_PAGESIZE);
    pageSize = page > 0 ? static_cast<uintptr_t>(page) : 0;
    struct sigaction missing {};
    missing.sa_sigaction = onMissingPage;
    sigemptyset(&missing.sa_mask);
    missing.sa_flags = SA_SIGINFO;
    sigaction(SIGBUS, &missing, nullptr);
}

bool pipeIgnoredAtStart() { return pipeIgnored < 0 ? ignoredAtStart(SIGPIPE) : pipeIgnored == 1; }

void holdInterrupts() { changeHeld(SIG_BLOCK); }

void releaseInterrupts() { changeHeld(SIG_UNBLOCK); }

void dieOfInterrupt() {
    const int signalNumber = interruptSignal;
    endByDefault(signalNumber);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, signalNumber);
    sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
    std::raise(signalNumber);
    std::_Exit(128 + signalNumber); // a default action that does not end the process
}

} // namespace ungz
