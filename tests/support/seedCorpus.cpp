// SPDX-License-Identifier: MIT
#include "support/seedCorpus.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>

namespace qxtest {

namespace fs = std::filesystem;

// Found from this source file, so every build of this tree finds it; wine sees / as Z:.
fs::path corpusDirectory() {
    std::vector<fs::path> candidates;
    if (const char *overridden = std::getenv("QXUNGZ_CORPUS_DIR")) {
        candidates.emplace_back(overridden);
    }
    const fs::path here = fs::path(__FILE__).parent_path();
    candidates.push_back(here / ".." / ".." / "fuzz" / "corpus");
#if defined(_WIN32)
    candidates.push_back(fs::path("Z:" + here.generic_string()) / ".." / ".." / "fuzz" / "corpus");
#endif
    for (const fs::path &candidate : candidates) {
        std::error_code error;
        if (fs::is_directory(candidate, error)) {
            return candidate;
        }
    }
    return candidates.back();
}

std::vector<std::string> corpusFiles() {
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(corpusDirectory(), error), end; !error && it != end; it.increment(error)) {
        if (it->is_regular_file(error)) {
            names.push_back(it->path().filename().string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace qxtest
