// SPDX-License-Identifier: MIT
// -l: a line per input with its exact sizes, found by decoding every member, and what its
// first header stores.
#pragma once

#include "decodeFile.h"
#include "exitStatus.h"

#include <vector>

namespace ungz {

// Decodes each job (Destination::Nowhere) and lists it on standard output; the failures are
// said on stderr as for -t and noted in exitStatus. Returns INTERRUPTED when a signal stopped
// a decode, else 0.
int listInputs(const std::vector<Job> &jobs, const RunSettings &settings, ExitStatus &exitStatus);

} // namespace ungz
