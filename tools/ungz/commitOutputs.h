// SPDX-License-Identifier: MIT
// The commit of complete outputs: owner, mode and times from the input, then one sync for many
// outputs, then each temporary renamed to its name without replacing anything.
#pragma once

#include "outputFile.h"

#include <cstddef>
#include <string>
#include <vector>

namespace ungz {

// Outputs that are complete and wait for their sync and name. Syncing many together is what
// makes many small files fast: one syncfs per file system instead of one fsync each.
struct PendingOutputs {
    std::vector<OutputFile> files;
    size_t committed = 0;          // by the last commitPending
    size_t committedWhileHeld = 0; // named while a signal that arrived during their commit waited
    std::string lastCommitted;
    // What even -f never replaces: the run's inputs, and the files it has written.
    std::vector<FileIdentity> inputs;
    std::vector<FileIdentity> written;
};

// Pending outputs kept open at most; then they are committed, so descriptors do not run out.
// Each holds two (the file and its directory): fewer wait where the limit of open files is low.
constexpr size_t PENDING_LIMIT = 128;

// Gives a complete output the input's owner (where permitted), mode without set-id bits and
// times (inputInfo null: the mode of a new file), and queues a temporary for the commit. An
// in-place output is closed. Returns 0, or the exit status with its line said.
int finishOutputFile(OutputFile &out, const struct stat *inputInfo, PendingOutputs &pending);

// Syncs the pending temporaries and renames each to its name, with signals held from the
// start of the sync to the last rename. Returns 0 or the largest status, each failure said.
int commitPending(PendingOutputs &pending);

// True when path names the final name of a pending output (a later input or output).
bool isPending(const PendingOutputs &pending, const std::string &path);

} // namespace ungz
