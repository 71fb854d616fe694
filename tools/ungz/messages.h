// SPDX-License-Identifier: MIT
// The one line of stderr that a failure or warning earns.
#pragma once

#include <string>

namespace ungz {

// "ungz: NAME: message", the name shown with its control characters escaped.
void say(const std::string &name, const std::string &message);

// "ungz: message", for what concerns no one file.
void sayLine(const std::string &message);

// The error with what to do about it: "; free space and try again" for a full disk, and so on.
std::string writeErrorText(int error);

} // namespace ungz
