// SPDX-License-Identifier: MIT
#include "support/seedCorpus.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "support/sourceTree.h"

namespace qxtest {

namespace fs = std::filesystem;

// QXUNGZ_CORPUS_DIR, when set, names another corpus.
fs::path corpusDirectory() {
    // Finds the corpus directory and lists its regular files; corpusFiles asks corpusDirectory on
    // each call, so a changed environment variable takes effect at once.
    if (const char *overridden = std::getenv("QXUNGZ_CORPUS_DIR")) {
        return fs::path(overridden);
    }
    return sourceTreePath("fuzz/corpus");
}

std::vector<std::string> corpusFiles() {
    std::vector<std::string> names;
    std::error_code error;
    // The error_code overloads do not throw: a directory that cannot be opened gives an empty
    // list.
    for (fs::directory_iterator it(corpusDirectory(), error), end; !error && it != end; it.increment(error)) {
        if (it->is_regular_file(error)) {
            names.push_back(it->path().filename().string());
        }
    }
    // Directory order is unspecified.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace qxtest
