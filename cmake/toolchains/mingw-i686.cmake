# 32-bit Windows DLL with MinGW-w64; the test programs run under wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(QXUNGZ_MINGW_TRIPLE i686-w64-mingw32)
# The posix thread model: GCC 12's win32 model has no std::mutex, which GoogleTest needs. The DLL
# still imports only system DLLs (tests/abi checks that), as winpthreads is never pulled into it.
set(CMAKE_C_COMPILER ${QXUNGZ_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QXUNGZ_MINGW_TRIPLE}-g++-posix)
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

# The wine prefix lives in the build tree, one per build directory.
set(QXUNGZ_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix" CACHE PATH "Wine prefix the tests run in")
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/../../scripts/wine-run.sh;${QXUNGZ_WINEPREFIX}")
