// SPDX-License-Identifier: MIT
// Signals that end a run: noted, so that the partial output is removed before the process dies.
#pragma once

#include <csignal>

namespace ungz {

// The signal that arrived, 0 before any; reads and writes fail once it is set.
extern volatile std::sig_atomic_t interruptSignal;

// catchPipe: also SIGPIPE (from stderr; standard output as a destination keeps the default).
void installInterruptHandlers(bool catchPipe);

// Between the two, the signals that end a run wait; released, a waiting one is noted.
void holdInterrupts();
void releaseInterrupts();

// Dies of interruptSignal, with its default action, so the caller sees how the run ended.
[[noreturn]] void dieOfInterrupt();

} // namespace ungz
