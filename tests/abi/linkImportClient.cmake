# SPDX-License-Identifier: MIT
# Builds a client against the public header and the import library, then runs it under wine.
# Done when the test runs, so that a broken import library fails this test and not the whole build.
# Inputs: CC SOURCE INCLUDE_DIR IMPORT_LIBRARY DLL WORK_DIR RUNNER WINEPREFIX
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
file(COPY "${DLL}" DESTINATION "${WORK_DIR}")
execute_process(
  COMMAND "${CC}" -std=c11 -Wall -Wextra -Wpedantic -Werror -static "-I${INCLUDE_DIR}" "${SOURCE}" "${IMPORT_LIBRARY}"
          -o "${WORK_DIR}/importClient.exe"
  RESULT_VARIABLE linked
  OUTPUT_VARIABLE linkOutput
  ERROR_VARIABLE linkOutput)
if(NOT linked EQUAL 0)
  message(FATAL_ERROR "a client using qxungz.h does not link against ${IMPORT_LIBRARY}:\n${linkOutput}")
endif()
execute_process(
  COMMAND "${RUNNER}" "${WINEPREFIX}" "${WORK_DIR}/importClient.exe"
  WORKING_DIRECTORY "${WORK_DIR}"
  RESULT_VARIABLE ran)
if(NOT ran EQUAL 0)
  message(FATAL_ERROR "the client linked against the import library failed (${ran})")
endif()
