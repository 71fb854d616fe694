# SPDX-License-Identifier: MIT
# What the MinGW-w64 tool chains share; mingw-i686.cmake and mingw-x86_64.cmake set
# CMAKE_SYSTEM_PROCESSOR and QXUNGZ_MINGW_TRIPLE and include it. The test programs run under wine.
set(CMAKE_SYSTEM_NAME Windows)

# The win32 thread model: with the posix one, static locals in the library pull in
# libwinpthread-1.dll, which a host does not ship.
set(CMAKE_C_COMPILER ${QXUNGZ_MINGW_TRIPLE}-gcc-win32)
set(CMAKE_CXX_COMPILER ${QXUNGZ_MINGW_TRIPLE}-g++-win32)
set(CMAKE_RC_COMPILER ${QXUNGZ_MINGW_TRIPLE}-windres)
set(CMAKE_OBJDUMP ${QXUNGZ_MINGW_TRIPLE}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${QXUNGZ_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs carry their own run time so that wine needs no MinGW DLLs; zlib is linked in too.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(ZLIB_USE_STATIC_LIBS ON)

set(QXUNGZ_GTEST_FROM_SOURCE ON CACHE BOOL "Build GoogleTest from source for the target")

# The wine prefix lives in the build tree, one per build directory; wine-run.sh makes it a 32-bit
# or a 64-bit one after the programs it runs.
set(QXUNGZ_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix" CACHE PATH "Wine prefix the tests run in")
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/../../scripts/wine-run.sh;${QXUNGZ_WINEPREFIX}")
