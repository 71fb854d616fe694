// SPDX-License-Identifier: MIT
// The fuzz target's seed corpus, found from this source tree by every build of it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace qxtest {

std::filesystem::path corpusDirectory();
// The names of the corpus files, sorted.
std::vector<std::string> corpusFiles();

} // namespace qxtest
