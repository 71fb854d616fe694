// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

#include "inflate/codeTable.h"
#include "output/writeStatus.h"

namespace qxungz {

// Block statuses; a failing table build passes through with the same number.
constexpr int32_t STATUS_OK = 0;
constexpr int32_t STATUS_BAD_DATA = 1; // malformed data, or a flush inside the block stopped the member
constexpr int32_t STATUS_INVALID = 2;  // reserved block type, or over-subscribed code lengths
constexpr int32_t STATUS_NO_MEMORY = 3;

// The block decoders return a failed table build and a stopped flush as they come, without
// translating them; these are the equalities that makes right.
static_assert(BUILD_COMPLETE == STATUS_OK && BUILD_INCOMPLETE == STATUS_BAD_DATA &&
                  BUILD_OVERSUBSCRIBED == STATUS_INVALID && BUILD_NO_MEMORY == STATUS_NO_MEMORY,
              "a table-build status is returned as the block status of the same number");
static_assert(FLUSH_DONE == STATUS_OK && FLUSH_STOPPED == STATUS_BAD_DATA,
              "a flush that stops the member inside a block is passed on as STATUS_BAD_DATA");

} // namespace qxungz
