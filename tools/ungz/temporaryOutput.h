// SPDX-License-Identifier: MIT
// An output decoded under a temporary name beside its final one, and moved there only when
// it is complete.
#pragma once

#include <string>
#include <sys/stat.h>

namespace ungz {

// .NAME.ungz-XXXXXX in the directory of finalPath, created new with owner read and write.
// Returns the descriptor, or -1 with errno set.
int createTemporary(const std::string &finalPath, std::string &temporaryPath);

// Gives the file the input's mode and times when the input is a regular file (the mode of a
// new file otherwise), syncs and closes it, and links it to finalPath: never over an existing
// file unless replace. Returns 0, or the errno of the failing step (EEXIST: finalPath exists).
// The temporary name is gone afterwards either way.
int commitTemporary(int fd, const std::string &temporaryPath, const std::string &finalPath,
                    const struct stat *inputInfo, bool replace);

// Closes and removes a temporary that is given up.
void discardTemporary(int fd, const std::string &temporaryPath);

} // namespace ungz
