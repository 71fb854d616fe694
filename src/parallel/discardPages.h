// SPDX-License-Identifier: MIT
// Gives the pages of a block back to the system while the block stays allocated.
#pragma once

#include <cstdint>

namespace qxungz {

// The whole pages inside memory..memory + size leave the process; read again, they are zeros.
void discardPages(void *memory, uint64_t size);

} // namespace qxungz
