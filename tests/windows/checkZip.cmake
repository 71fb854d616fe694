# SPDX-License-Identifier: MIT
# Makes the release zip with CPack, unpacks it, and checks that it holds exactly the files a
# Windows developer is promised, with the DLL as checkExports.sh wants it.
# Inputs: CPACK CONFIG WORK_DIR ZIP_ROOT OBJDUMP NM CHECK_EXPORTS MACHINE (i686 or x86_64)
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
execute_process(COMMAND "${CPACK}" -G ZIP --config "${CONFIG}" -B "${WORK_DIR}/package"
                RESULT_VARIABLE packed OUTPUT_VARIABLE packOutput ERROR_VARIABLE packOutput)
file(GLOB zips "${WORK_DIR}/package/*.zip")
list(LENGTH zips zipCount)
if(NOT packed EQUAL 0 OR NOT zipCount EQUAL 1)
  message(FATAL_ERROR "cpack made no zip (${packed}):\n${packOutput}")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar xf "${zips}" WORKING_DIRECTORY "${WORK_DIR}" RESULT_VARIABLE unpacked)
if(NOT unpacked EQUAL 0)
  message(FATAL_ERROR "${zips} does not unpack")
endif()

file(GLOB_RECURSE contents LIST_DIRECTORIES false RELATIVE "${WORK_DIR}" "${WORK_DIR}/*")
list(FILTER contents EXCLUDE REGEX "^package/")
list(SORT contents)
get_filename_component(top "${ZIP_ROOT}" NAME)
set(expected LICENSE README.txt bin/qxungz.dll bin/qxungz.dll.debug include/qxungz.h lib/libqxungz.dll.a
             lib/qxungz.def lib/qxungz.lib)
list(TRANSFORM expected PREPEND "${top}/")
list(SORT expected)
if(NOT contents STREQUAL expected)
  string(REPLACE ";" "\n  " contents "${contents}")
  string(REPLACE ";" "\n  " expected "${expected}")
  message(FATAL_ERROR "the zip holds\n  ${contents}\nand should hold\n  ${expected}")
endif()

execute_process(COMMAND sh "${CHECK_EXPORTS}" pe "${OBJDUMP}" "${NM}" "${ZIP_ROOT}/bin/qxungz.dll"
                        "${ZIP_ROOT}/lib/libqxungz.dll.a" "${MACHINE}" RESULT_VARIABLE checked)
if(NOT checked EQUAL 0)
  message(FATAL_ERROR "the zip's DLL fails the export and import checks")
endif()
get_filename_component(zipName "${zips}" NAME)
file(SIZE "${zips}" zipSize)
message(STATUS "${zipName}: ${zipSize} bytes")
