# SPDX-License-Identifier: MIT
# 32-bit Windows DLL with MinGW-w64; the test programs run under wine.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(QXUNGZ_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
