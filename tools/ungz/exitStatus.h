// SPDX-License-Identifier: MIT
// The one exit status of a run of several inputs.
#pragma once

namespace ungz {

// A failure of an input (1, 2, 3: the largest) outranks a skipped name (64), which outranks
// a warning (4), which outranks success.
struct ExitStatus {
    int failure = 0;
    bool skipped = false;
    bool warned = false;
};

// result: 0, EXIT_WARNING, EXIT_USAGE (a skipped name) or 1..3.
void noteResult(ExitStatus &status, int result);

int finalStatus(const ExitStatus &status);

} // namespace ungz
