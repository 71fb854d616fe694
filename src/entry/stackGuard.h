// SPDX-License-Identifier: MIT
// The DLL's own stack protector guard (entry/stackGuard.cpp).
#pragma once

namespace qxungz {

// Gives the guard its value for this process; called once, first, by the DLL's entry point.
void seedStackGuard(const void *imageBase);

} // namespace qxungz
