// SPDX-License-Identifier: MIT
// File names as a terminal shows them: control characters escaped, and cut to a width on
// character boundaries.
#pragma once

#include <cstddef>
#include <string>

namespace ungz {

// The name with control characters (C0, DEL, C1) and bytes that are not UTF-8 written as C
// escapes, \n or \033, as ls -b shows them.
std::string displayName(const std::string &name);

// Columns the text takes on the terminal: by the locale's character widths where it is a
// UTF-8 locale, one per character otherwise.
size_t displayWidth(const std::string &text);

// The tail of text that fits in columns, after "..." when something was cut; never splits
// a character.
std::string fitTail(const std::string &text, size_t columns);

// The head of text that fits in columns.
std::string fitHead(const std::string &text, size_t columns);

} // namespace ungz
