// Replacements for the library's heap and file write that record calls and fail on request.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/platform.h"

namespace qxtest {

struct HeapScript {
    uint32_t failZeroedAt = 0; // 1-based call of allocateZeroed that returns null; 0: none
    std::vector<size_t> zeroedSizes;
    std::vector<size_t> plainSizes;
    int64_t outstanding = 0; // blocks handed out and not yet released
};

struct WriteScript {
    uint32_t failAt = 0;         // 1-based write call that returns failResult; 0: none
    int32_t failResult = -1;     // what the failing call reports
    uint32_t acceptAtMost = 0;   // a successful call writes at most this many bytes; 0: all
    bool passThrough = true;     // hand accepted bytes to the real write
    std::vector<uint32_t> asked; // length of every call
    std::vector<uint8_t> bytes;  // everything accepted, in order
};

HeapScript &heapScript();
WriteScript &writeScript();

// Points platformSeam at the recording heap (and keeps the real allocator behind it).
void installHeapScript();
void installWriteScript();

// Every test that touches platformSeam derives from this: the defaults come back afterwards.
class PlatformSeamTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

} // namespace qxtest
