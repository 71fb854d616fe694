# SPDX-License-Identifier: MIT
# GoogleTest built from the sources Debian ships in /usr/src/googletest, for targets that have no
# prebuilt GoogleTest of their own (the 32-bit builds). Defines the same GTest:: targets as
# find_package(GTest).
set(QXUNGZ_GTEST_SOURCE_DIR "/usr/src/googletest" CACHE PATH "GoogleTest sources to build for the target")
if(NOT EXISTS "${QXUNGZ_GTEST_SOURCE_DIR}/CMakeLists.txt")
  message(FATAL_ERROR "QXUNGZ_GTEST_FROM_SOURCE is ON but ${QXUNGZ_GTEST_SOURCE_DIR} holds no GoogleTest sources "
                      "(install libgtest-dev or set QXUNGZ_GTEST_SOURCE_DIR)")
endif()

set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
if(WIN32)
  # The win32 thread model has no pthreads; GoogleTest then uses the Windows primitives.
  set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
endif()

add_subdirectory("${QXUNGZ_GTEST_SOURCE_DIR}" "${PROJECT_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)
# GCC 12's win32 thread model (MinGW) has no std::mutex or std::condition_variable, which only
# GoogleTest's Notification uses. Supply that class over a Windows event instead; the header is
# forced into every C++ file that sees GoogleTest, ahead of gtest-port.h.
include(CheckCXXSourceCompiles)
check_cxx_source_compiles("#include <condition_variable>\n#include <mutex>\nint main() { std::mutex m; std::condition_variable c; c.notify_all(); }"
                          QXUNGZ_HAVE_STD_MUTEX)
if(WIN32 AND NOT QXUNGZ_HAVE_STD_MUTEX)
  set(_qxungzShim "${PROJECT_BINARY_DIR}/gtestNotification")
  file(WRITE "${_qxungzShim}/gtestNotification.h" [=[
#pragma once
#ifdef __cplusplus
namespace testing {
namespace internal {
class Notification {
public:
    Notification();
    ~Notification();
    Notification(const Notification &) = delete;
    Notification &operator=(const Notification &) = delete;
    void Notify();
    void WaitForNotification();

private:
    void *event_;
};
} // namespace internal
} // namespace testing
#endif
]=])
  file(WRITE "${_qxungzShim}/gtestNotification.cpp" [=[
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace testing {
namespace internal {
Notification::Notification() : event_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
Notification::~Notification() { CloseHandle(event_); }
void Notification::Notify() { SetEvent(event_); }
void Notification::WaitForNotification() { WaitForSingleObject(event_, INFINITE); }
} // namespace internal
} // namespace testing
]=])
  target_sources(gtest PRIVATE "${_qxungzShim}/gtestNotification.cpp")
  target_compile_definitions(gtest PUBLIC GTEST_HAS_NOTIFICATION_=1)
  target_compile_options(gtest PUBLIC "$<$<COMPILE_LANGUAGE:CXX>:SHELL:-include ${_qxungzShim}/gtestNotification.h>")
  unset(_qxungzShim)
endif()

foreach(_qxungzGtestTarget gtest gtest_main gmock gmock_main)
  target_compile_options(${_qxungzGtestTarget} PRIVATE -w)
endforeach()
unset(_qxungzGtestTarget)
