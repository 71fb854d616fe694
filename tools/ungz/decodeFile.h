// SPDX-License-Identifier: MIT
// Decoding one input into its output, with the one line of stderr that a failure earns.
#pragma once

#include "options.h"

namespace ungz {

struct RunSettings {
    bool progress = false; // stderr is a terminal and --quiet was not given
    unsigned readDelayMilliseconds = 0;
};

// 0..3 as the library's results; an input that cannot be opened counts as 2.
int decodeFile(const Job &job, const RunSettings &settings);

} // namespace ungz
