// SPDX-License-Identifier: MIT
// Signals that end a run: noted, so that the partial output is removed before the process dies.
#pragma once

#include <csignal>

namespace ungz {

// The signal that arrived, 0 before any; reads and writes fail once it is set.
extern volatile std::sig_atomic_t interruptSignal;

// catchPipe: also SIGPIPE (from stderr; standard output as a destination keeps the default).
// A signal ignored when ungz started is left ignored. SIGBUS from a mapped input whose file was
// cut ends the run like them.
void installInterruptHandlers(bool catchPipe);

// SIGPIPE was ignored at the start: a closed pipe is then a write error (EPIPE) like any other.
bool pipeIgnoredAtStart();

// Between the two, the signals that end a run wait; released, a waiting one is noted.
void holdInterrupts();
void releaseInterrupts();

// Dies of interruptSignal, with its default action, so the caller sees how the run ended.
[[noreturn]] void dieOfInterrupt();

} // namespace ungz
