// Replaces the library's heap while in scope: counts blocks, finds leaks and bad releases,
// and can make the n-th plain allocation (the one decoding tables use) fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>

namespace qxtest {

class CountingHeap {
public:
    CountingHeap();
    ~CountingHeap(); // restores the library's own heap
    CountingHeap(const CountingHeap &) = delete;
    CountingHeap &operator=(const CountingHeap &) = delete;

    uint32_t failPlainAt = 0; // 1-based index of the plain allocation that fails; 0: none
    uint32_t plainAllocations = 0;
    uint32_t zeroedAllocations = 0;
    uint32_t releases = 0;
    uint32_t badReleases = 0; // blocks this heap never handed out
    std::set<void *> live;

    static void *allocateZeroed(size_t size);
    static void *allocate(size_t size);
    static void release(void *block);
};

} // namespace qxtest
