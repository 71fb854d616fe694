// SPDX-License-Identifier: MIT
// The Windows DLL's entry point, in place of the C run time's start-up code: the library has no
// constructors, destructors or thread-local data to look after, so loading it runs nothing of its
// own, and the DLL takes in nothing of the C++ run time. Built into the DLL only.
#if defined(_WIN32)

#include <windows.h>

#include "entry/stackGuard.h"

extern "C" [[gnu::no_stack_protector]] BOOL WINAPI qxungzDllEntry(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        qxungz::seedStackGuard(instance);
        DisableThreadLibraryCalls(instance); // no call for every thread the host starts
    }
    return TRUE;
}

#endif
