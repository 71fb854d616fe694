// SPDX-License-Identifier: MIT
#include "exitStatus.h"

#include "options.h"

namespace ungz {

// Folds the result of each input into one status: warnings and skips only set flags while failures
// keep their maximum, so 2, 0, 3 and 4 end as 3 in any order.
void noteResult(ExitStatus &status, int result) {
    if (result == EXIT_WARNING) {
        status.warned = true;
    } else if (result == EXIT_USAGE) {
        status.skipped = true;
    } else if (result > status.failure) {
        status.failure = result;
    }
}

int finalStatus(const ExitStatus &status) {
    if (status.failure != 0) {
        return status.failure;
    }
    if (status.skipped) {
        return EXIT_USAGE;
    }
    return status.warned ? EXIT_WARNING : 0;
}

} // namespace ungz
