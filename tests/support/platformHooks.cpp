// SPDX-License-Identifier: MIT
#include "support/platformHooks.h"

#include <algorithm>
#include <stdexcept>

namespace qxtest {

namespace {

// Stands in for the library's heap and file write. The hooks placed in qxungz::platformSeam log
// each call in two shared scripts, then decide from those same scripts whether the call fails or
// goes on to PLATFORM_DEFAULTS. Tests set the failure fields and read the logs back through
// heapScript() and writeScript(). All of this state is global and without locks, so it serves one
// recording at a time.
HeapScript heap;
WriteScript writes;
bool scopedHeapActive = false;

// Far beyond any output the tests make: a write loop that never ends fails instead of hanging.
constexpr size_t RUNAWAY_WRITES = 10'000'000;

void *handOut(AllocationKind kind, size_t size, bool fail) {
    if (fail) {
        return nullptr;
    }
    void *block = kind == AllocationKind::Zeroed ? qxungz::PLATFORM_DEFAULTS.allocateZeroed(size)
                                                 : qxungz::PLATFORM_DEFAULTS.allocate(size);
    // A null from the real allocator stays out of live, so outstanding() counts only blocks that
    // still need a release.
    if (block != nullptr) {
        heap.live.insert(block);
    }
    return block;
}

// Runs after the hook has logged the call, so allocations.size() is the current call's 1-based
// number: failAnyAt = 3 fails the third allocation, whatever its kind.
bool failsAsAny() { return heap.failAnyAt != 0 && heap.allocations.size() == heap.failAnyAt; }

void *zeroedHook(size_t size) {
    heap.zeroedSizes.push_back(size);
    heap.allocations.push_back({AllocationKind::Zeroed, size});
    const bool fail = (heap.failZeroedAt != 0 && heap.zeroedSizes.size() == heap.failZeroedAt) || failsAsAny();
    return handOut(AllocationKind::Zeroed, size, fail);
}

void *plainHook(size_t size) {
    heap.plainSizes.push_back(size);
    heap.allocations.push_back({AllocationKind::Plain, size});
    const bool fail = (heap.failPlainAt != 0 && heap.plainSizes.size() == heap.failPlainAt) || failsAsAny();
    return handOut(AllocationKind::Plain, size, fail);
}

void releaseHook(void *block) {
    if (block == nullptr) {
        return;
    }
    ++heap.releases;
    // Passing a foreign or already released block on would corrupt the real heap.
    if (heap.live.erase(block) == 0) {
        ++heap.badReleases;
        return;
    }
    qxungz::PLATFORM_DEFAULTS.release(block);
}

int32_t writeHook(int32_t fd, const void *data, uint32_t length) {
    writes.asked.push_back(length);
    if (writes.asked.size() > RUNAWAY_WRITES) {
        ADD_FAILURE() << "writes never stop";
        return -1;
    }
    // Checked before failAt, so a stalled script reports 0 even on the call that failAt selects.
    if (writes.stall) {
        return 0;
    }
    if (writes.failAt != 0 && writes.asked.size() == writes.failAt) {
        return writes.failResult;
    }
    uint32_t take = length;
    if (writes.acceptAtMost != 0) {
        take = std::min(take, writes.acceptAtMost);
    }
    if (writes.passThrough) {
        const int32_t written = qxungz::PLATFORM_DEFAULTS.writeFile(fd, data, take);
        if (written <= 0) {
            return written;
        }
        take = static_cast<uint32_t>(written);
    }
    // Records what was really taken: with length 10 and acceptAtMost 4, four bytes are stored and
    // 4 is returned, or 5 with overClaim.
    const auto *bytes = static_cast<const uint8_t *>(data);
    writes.bytes.insert(writes.bytes.end(), bytes, bytes + take);
    return static_cast<int32_t>(take + (writes.overClaim ? 1 : 0));
}

// Leaves writeFile alone, so an installed write script outlives a ScopedHeapScript.
void restoreDefaultHeap() {
    qxungz::platformSeam.allocateZeroed = qxungz::PLATFORM_DEFAULTS.allocateZeroed;
    qxungz::platformSeam.allocate = qxungz::PLATFORM_DEFAULTS.allocate;
    qxungz::platformSeam.release = qxungz::PLATFORM_DEFAULTS.release;
}

void expectNoBadReleases() { EXPECT_EQ(heap.badReleases, 0u) << "blocks released that the heap never handed out"; }

} // namespace

HeapScript &heapScript() { return heap; }
WriteScript &writeScript() { return writes; }

void installHeapScript() {
    qxungz::platformSeam.allocateZeroed = zeroedHook;
    qxungz::platformSeam.allocate = plainHook;
    qxungz::platformSeam.release = releaseHook;
}

void installWriteScript() { qxungz::platformSeam.writeFile = writeHook; }

// Only empties the scripts; the test still has to install the hooks it wants.
void PlatformSeamTest::SetUp() {
    heap = HeapScript{};
    writes = WriteScript{};
}

void PlatformSeamTest::TearDown() {
    qxungz::platformSeam = qxungz::PLATFORM_DEFAULTS;
    expectNoBadReleases();
}

ScopedHeapScript::ScopedHeapScript() {
    // The second condition catches a heap installed through installHeapScript(), whose records the
    // reset below would wipe. Throwing here leaves the running recording intact, since no
    // destructor runs for this object.
    if (scopedHeapActive || qxungz::platformSeam.release == releaseHook) {
        throw std::logic_error("one recording heap at a time");
    }
    scopedHeapActive = true;
    heap = HeapScript{};
    installHeapScript();
}

ScopedHeapScript::~ScopedHeapScript() {
    restoreDefaultHeap();
    scopedHeapActive = false;
    expectNoBadReleases();
}

} // namespace qxtest
