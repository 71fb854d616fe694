// SPDX-License-Identifier: MIT
// The source tree these tests were configured from, as the build system gave it: the committed
// data are found there whatever the compiler does with source file names.
#pragma once

#include <filesystem>

namespace qxtest {

// The directory RELATIVE of the source tree (wine sees / as Z:).
std::filesystem::path sourceTreePath(const std::filesystem::path &relative);

} // namespace qxtest
