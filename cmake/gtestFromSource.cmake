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

# Our warning set is for our code: GoogleTest's own sources are not clean under -Wpedantic -Werror.
get_directory_property(_qxungzSavedOptions COMPILE_OPTIONS)
set_directory_properties(PROPERTIES COMPILE_OPTIONS "")
add_subdirectory("${QXUNGZ_GTEST_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)
set_directory_properties(PROPERTIES COMPILE_OPTIONS "${_qxungzSavedOptions}")
unset(_qxungzSavedOptions)
foreach(_qxungzGtestTarget gtest gtest_main gmock gmock_main)
  target_compile_options(${_qxungzGtestTarget} PRIVATE -w)
endforeach()
unset(_qxungzGtestTarget)
