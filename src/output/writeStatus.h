// SPDX-License-Identifier: MIT
// What writing decoded bytes out reports.
#pragma once

#include <cstdint>

namespace qxungz {

constexpr uint32_t WRITE_DONE = 0;
// A write failed or made no progress. Inside a block this value travels on as the block status
// (see blockStatus.h), at the final flush it becomes result 1.
constexpr uint32_t WRITE_FAILED = 1;

} // namespace qxungz
