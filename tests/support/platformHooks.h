// SPDX-License-Identifier: MIT
// Replacements for the library's heap and file write that record calls and fail on request.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

#include "platform/testSeams.h"

namespace qxtest {

enum class AllocationKind : uint8_t { Zeroed, Plain };

struct Allocation {
    AllocationKind kind;
    size_t size;
    bool operator==(const Allocation &) const = default;
};

// Failed calls are recorded and counted like the others. Blocks come from the library's own
// heap; a release of a block this heap never handed out is counted and not passed on.
struct HeapScript {
    uint32_t failZeroedAt = 0; // 1-based call of allocateZeroed that returns null; 0: none
    uint32_t failPlainAt = 0;  // 1-based call of allocate that returns null; 0: none
    uint32_t failAnyAt = 0;    // 1-based allocation of either kind that returns null; 0: none
    std::vector<size_t> zeroedSizes;
    std::vector<size_t> plainSizes;
    std::vector<Allocation> allocations; // both kinds, in call order
    std::set<void *> live;               // handed out and not yet released
    uint32_t releases = 0;               // of non-null blocks
    uint32_t badReleases = 0;            // blocks this heap never handed out

    uint32_t zeroedCount() const { return static_cast<uint32_t>(zeroedSizes.size()); }
    uint32_t plainCount() const { return static_cast<uint32_t>(plainSizes.size()); }
    uint32_t allocationCount() const { return static_cast<uint32_t>(allocations.size()); }
    int64_t outstanding() const { return static_cast<int64_t>(live.size()); }
};

struct WriteScript {
    uint32_t failAt = 0;         // 1-based write call that returns failResult; 0: none
    int32_t failResult = -1;     // what the failing call reports
    uint32_t acceptAtMost = 0;   // a successful call writes at most this many bytes; 0: all
    bool passThrough = true;     // hand accepted bytes to the real write
    bool stall = false;          // every call writes nothing and reports 0
    bool overClaim = false;      // a successful call reports one byte more than it wrote
    std::vector<uint32_t> asked; // length of every call
    std::vector<uint8_t> bytes;  // everything accepted, in order
};

HeapScript &heapScript();
WriteScript &writeScript();

// Points platformSeam at the recording heap (and keeps the real allocator behind it).
void installHeapScript();
void installWriteScript();

// Every test fixture that touches platformSeam derives from this: the scripts start empty and
// the defaults come back afterwards.
class PlatformSeamTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

// For tests that are not PlatformSeamTest fixtures: a fresh recording heap while in scope, the
// library's own heap afterwards. One at a time.
class ScopedHeapScript {
public:
    ScopedHeapScript();
    ~ScopedHeapScript();
    ScopedHeapScript(const ScopedHeapScript &) = delete;
    ScopedHeapScript &operator=(const ScopedHeapScript &) = delete;

    HeapScript *operator->() const { return &heapScript(); }
};

} // namespace qxtest
