// SPDX-License-Identifier: MIT
// The fuzz target's seed corpus, in the source tree every build of it was configured from.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace qxtest {

std::filesystem::path corpusDirectory();
// The names of the corpus files, sorted.
std::vector<std::string> corpusFiles();

} // namespace qxtest
