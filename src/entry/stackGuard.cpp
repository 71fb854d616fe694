// SPDX-License-Identifier: MIT
// The stack protector's guard and its failure, inside the DLL: the C run time the DLL imports
// offers neither, and a library that brought its own would add imports. Built into the DLL only.
#if defined(_WIN32)

#include <cstdint>

#include "entry/stackGuard.h"

extern "C" {

// A constant until the DLL's entry point replaces it, before any protected function runs.
uintptr_t __stack_chk_guard = static_cast<uintptr_t>(0x2F6A4C3B9E1D5087ull);

// A damaged frame is never returned through: the process ends at once, as Windows ends it for a
// failed security cookie check (fast fail 2), without running any handler of the host.
[[noreturn]] void __stack_chk_fail() {
    __asm__ volatile("int $0x29" : : "c"(2) : "memory");
    __builtin_trap();
}
}

namespace qxungz {

// The time stamp counter, where this image was loaded and where the loading thread's stack lies:
// a different value in every process, without a call into any other DLL.
[[gnu::no_stack_protector]] void seedStackGuard(const void *imageBase) {
    uint32_t low;
    uint32_t high;
    __asm__ volatile("rdtsc" : "=a"(low), "=d"(high));
    const uintptr_t frame = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    uint64_t mixed = (uint64_t{high} << 32 | low) ^ reinterpret_cast<uintptr_t>(imageBase) ^ uint64_t { frame } << 17;
    // A multiply-xorshift round, so that every input bit reaches every bit of the guard.
    mixed ^= mixed >> 33;
    mixed *= 0xFF51AFD7ED558CCDull;
    mixed ^= mixed >> 33;
    mixed *= 0xC4CEB9FE1A85EC53ull;
    mixed ^= mixed >> 33;
    __stack_chk_guard ^= static_cast<uintptr_t>(mixed);
}

} // namespace qxungz

#endif
