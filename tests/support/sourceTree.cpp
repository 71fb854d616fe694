// SPDX-License-Identifier: MIT
#include "support/sourceTree.h"

#include <string>
#include <system_error>

namespace qxtest {

namespace fs = std::filesystem;

// Joins relative to the configured root; on Windows a missing path such as /src/fuzz comes back as
// Z:/src/fuzz, without a second existence check.
fs::path sourceTreePath(const fs::path &relative) {
    const fs::path configured = fs::path(QXUNGZ_SOURCE_TREE) / relative;
#if defined(_WIN32)
    std::error_code error;
    if (!fs::exists(configured, error)) {
        return fs::path("Z:" + configured.generic_string());
    }
#endif
    return configured;
}

} // namespace qxtest
