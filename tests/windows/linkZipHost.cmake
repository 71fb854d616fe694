# SPDX-License-Identifier: MIT
# Builds zipHost.c against the unpacked release zip only, with MinGW (libqxungz.dll.a) or in the
# MSVC ABI with clang and lld-link (qxungz.lib), then runs it under wine beside the zip's DLL.
# Done when the test runs, so that a broken import library fails this test and not the build.
# Inputs: KIND (mingw or msvc) MACHINE (i686 or x86_64) CC SOURCE ZIP_ROOT MEMBER EXPECTED WORK_DIR
#         RUNNER WINEPREFIX; for msvc also TARGET (i686- or x86_64-pc-windows-msvc) LINKER DLLTOOL KERNEL32_DEF
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
file(COPY "${ZIP_ROOT}/bin/qxungz.dll" DESTINATION "${WORK_DIR}")
configure_file("${MEMBER}" "${WORK_DIR}/member.gz" COPYONLY)
configure_file("${EXPECTED}" "${WORK_DIR}/expected.bin" COPYONLY)
set(warnings -std=c11 -O2 -Wall -Wextra -Wpedantic -Werror -ffreestanding "-I${ZIP_ROOT}/include")
set(host "${WORK_DIR}/${KIND}Host.exe")

function(run)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY "${WORK_DIR}" RESULT_VARIABLE status OUTPUT_VARIABLE output
                  ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "${command}\nfailed (${status}):\n${output}")
  endif()
endfunction()

# The 32-bit names carry the C decoration (a leading underscore, @N for standard-call), the
# 64-bit ones none.
if(MACHINE STREQUAL "x86_64")
  set(entrySymbol hostStart)
  set(machine i386:x86-64)
else()
  set(entrySymbol _hostStart)
  set(machine i386)
endif()

if(KIND STREQUAL "mingw")
  run("${CC}" ${warnings} "${SOURCE}" -nostdlib -e ${entrySymbol} "${ZIP_ROOT}/lib/libqxungz.dll.a" -lkernel32 -lgcc
      -o "${host}")
elseif(KIND STREQUAL "msvc")
  run("${CC}" --target=${TARGET} ${warnings} -c "${SOURCE}" -o "${WORK_DIR}/zipHost.obj")
  set(kernel32Def "${KERNEL32_DEF}")
  if(MACHINE STREQUAL "x86_64")
    file(READ "${KERNEL32_DEF}" exports)
    string(REGEX REPLACE "@[0-9]+" "" exports "${exports}")
    set(kernel32Def "${WORK_DIR}/kernel32.def")
    file(WRITE "${kernel32Def}" "${exports}")
  endif()
  run("${DLLTOOL}" -m ${machine} -k -d "${kernel32Def}" -l "${WORK_DIR}/kernel32.lib")
  run("${LINKER}" /nologo /subsystem:console /entry:hostStart /nodefaultlib "${WORK_DIR}/zipHost.obj"
      "${ZIP_ROOT}/lib/qxungz.lib" "${WORK_DIR}/kernel32.lib" "/out:${host}")
else()
  message(FATAL_ERROR "KIND is mingw or msvc, not '${KIND}'")
endif()

execute_process(COMMAND "${RUNNER}" "${WINEPREFIX}" "${host}" WORKING_DIRECTORY "${WORK_DIR}" RESULT_VARIABLE ran)
if(NOT ran EQUAL 0)
  message(FATAL_ERROR "the ${KIND} host built against the zip failed (${ran})")
endif()
