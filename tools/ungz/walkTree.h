// SPDX-License-Identifier: MIT
// -r: the files of a directory tree that ungz decodes, found before anything is decoded.
#pragma once

#include <string>
#include <vector>

namespace ungz {

// Appends to files, in name order and depth first, every regular file under directory whose
// name has a suffix ungz knows (or extraSuffix). Symbolic links met on the way are not followed,
// to files or directories: the walk stays in the tree it was given. A directory that cannot be
// read is reported; returns 0, or 2 when one could not be.
int collectTree(const std::string &directory, const std::string &extraSuffix, std::vector<std::string> &files);

} // namespace ungz
