// SPDX-License-Identifier: MIT
// Targets without an ISA-L library (i686): the benchmark runs without that engine.
#include "benchIo.h"

namespace qxbench {

const Engine *isalEngine() { return nullptr; }

} // namespace qxbench
