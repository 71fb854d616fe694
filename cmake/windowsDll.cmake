# SPDX-License-Identifier: MIT
# The Windows DLL as it is shipped, 32-bit (the real target) or 64-bit: no start-up code and no
# C++ run time inside, a version resource, stripped with its debug information in a file beside it,
# import libraries for MinGW and for MSVC, and the release zip that holds them. Included from the
# top-level CMakeLists.txt.

# The 64-bit DLL has one calling convention, so its export and entry carry no decoration, and it
# keeps its unwind tables (.pdata): on x86-64 Windows a function without them cannot be walked
# through by the host's exceptions, debuggers or crash dumps.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(_qxungzDef ${CMAKE_CURRENT_SOURCE_DIR}/src/entry/qxungzWin64.def)
  set(_qxungzEntry qxungzDllEntry)
  set(_qxungzUnwindTables)
  set(_qxungzMachine i386:x86-64)
  set(_qxungzZipSuffix win64)
else()
  set(_qxungzDef ${CMAKE_CURRENT_SOURCE_DIR}/src/entry/qxungz.def)
  set(_qxungzEntry _qxungzDllEntry@12)
  set(_qxungzUnwindTables -fno-asynchronous-unwind-tables)
  set(_qxungzMachine i386)
  set(_qxungzZipSuffix win32)
endif()

set_target_properties(qxungz PROPERTIES PREFIX "")
target_include_directories(qxungz PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_sources(qxungz PRIVATE ${_qxungzDef} src/entry/dllEntry.cpp src/entry/stackGuard.cpp src/entry/versionInfo.rc)
target_compile_options(qxungz PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti ${_qxungzUnwindTables} -g>)
# The DLL's code: a stack protector whose guard lives in the DLL (src/entry/stackGuard.cpp), and
# debug information that names the sources relative to the tree and the build, so that a build in
# another folder makes the same files.
set(_qxungzDllFlags -fstack-protector-strong -ffile-prefix-map=${CMAKE_BINARY_DIR}=build
                    -ffile-prefix-map=${PROJECT_SOURCE_DIR}=.)
target_compile_options(qxungz_objects PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${_qxungzDllFlags}>)
target_compile_options(qxungz PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${_qxungzDllFlags}>)
unset(_qxungzDllFlags)
# Only the C run time DLL and KERNEL32: no start-up files, no C++ run time, and of libgcc only its
# helpers (the stack probe), never its unwinder. No time stamp, so that rebuilds agree byte for
# byte.
target_link_options(qxungz PRIVATE -nostdlib -Wl,--entry,${_qxungzEntry} -Wl,--kill-at -Wl,--no-insert-timestamp)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  # NO_SEH: the DLL has no exception handler, so there is none a SafeSEH table could list. (x86
  # only: 64-bit images unwind by tables, not by handler chains.)
  target_link_options(qxungz PRIVATE -Wl,--no-seh)
endif()
target_link_libraries(qxungz PRIVATE msvcrt kernel32 gcc)

find_program(QXUNGZ_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-19 llvm-dlltool-16 llvm-dlltool-15 llvm-dlltool-14
             DOC "llvm-dlltool, which makes the MSVC import library qxungz.lib")
if(NOT QXUNGZ_LLVM_DLLTOOL)
  message(STATUS "llvm-dlltool not found: qxungz.lib, the import library for MSVC, is not built")
endif()

set(QXUNGZ_DEBUG_FILE $<TARGET_FILE:qxungz>.debug)
set(QXUNGZ_MSVC_IMPORT_LIBRARY ${CMAKE_CURRENT_BINARY_DIR}/qxungz.lib)
# Both import libraries name the decorated symbol that standard-call callers link against (-k),
# while the DLL exports the plain name at ordinal 10. They are made in the DLL's folder under plain
# names, as the members of an archive are named after the path it is made at.
set(_qxungzMsvcImport)
if(QXUNGZ_LLVM_DLLTOOL)
  set(_qxungzMsvcImport COMMAND ${CMAKE_COMMAND} -E chdir ${CMAKE_CURRENT_BINARY_DIR} ${QXUNGZ_LLVM_DLLTOOL} -m
                        ${_qxungzMachine} -k -d ${_qxungzDef} -D $<TARGET_FILE_NAME:qxungz> -l qxungz.lib)
endif()
add_custom_command(
  TARGET qxungz POST_BUILD
  # objcopy stamps the image it writes with the time, or with SOURCE_DATE_EPOCH: 0, as linked.
  COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0 ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE_NAME:qxungz>
          $<TARGET_FILE_NAME:qxungz>.debug
  COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0 ${CMAKE_OBJCOPY} --strip-all
          --add-gnu-debuglink=$<TARGET_FILE_NAME:qxungz>.debug $<TARGET_FILE_NAME:qxungz>
  COMMAND ${CMAKE_COMMAND} -E chdir $<TARGET_LINKER_FILE_DIR:qxungz> ${CMAKE_DLLTOOL} -k -d ${_qxungzDef} -D
          $<TARGET_FILE_NAME:qxungz> -l $<TARGET_LINKER_FILE_NAME:qxungz>
  ${_qxungzMsvcImport}
  WORKING_DIRECTORY $<TARGET_FILE_DIR:qxungz>
  BYPRODUCTS ${QXUNGZ_MSVC_IMPORT_LIBRARY}
  VERBATIM)
unset(_qxungzMsvcImport)

install(FILES ${QXUNGZ_DEBUG_FILE} DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
install(FILES ${_qxungzDef} DESTINATION ${CMAKE_INSTALL_LIBDIR} RENAME qxungz.def COMPONENT development)
if(QXUNGZ_LLVM_DLLTOOL)
  install(FILES ${QXUNGZ_MSVC_IMPORT_LIBRARY} DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
endif()
# At the top of the zip, where a Windows developer looks first; an install into a prefix has the
# licence in share/licenses already and no README at its root.
install(FILES LICENSE docs/windows/README.txt DESTINATION . COMPONENT notes EXCLUDE_FROM_ALL)
unset(_qxungzDef)
unset(_qxungzEntry)
unset(_qxungzUnwindTables)
unset(_qxungzMachine)

# The release zip: `cpack -G ZIP` in the build directory. It holds the three components above,
# not the CMake and pkg-config files, which describe a MinGW tree.
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME qxungz)
set(CPACK_PACKAGE_VENDOR "the qxungz authors")
set(CPACK_PACKAGE_FILE_NAME qxungz-${PROJECT_VERSION}-${_qxungzZipSuffix})
unset(_qxungzZipSuffix)
set(CPACK_COMPONENTS_ALL runtime development notes)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
include(CPack)
