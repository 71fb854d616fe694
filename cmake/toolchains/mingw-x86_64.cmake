# SPDX-License-Identifier: MIT
# 64-bit Windows DLL with MinGW-w64; the test programs run under wine64.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QXUNGZ_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
