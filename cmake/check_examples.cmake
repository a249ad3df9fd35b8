# Runs `dalven /R` on copies of the example logs in a fresh folder, as
# run_examples.cmake does, and compares OBITS.CSV and the console's bytes
# with examples/expected byte for byte. Script mode; the caller passes
# DALVEN, EXAMPLES_DIR, RUN_DIR and, for a program of another system,
# EMULATOR (a list: the command that runs it, e.g. wine).

file(REMOVE_RECURSE ${RUN_DIR})
file(MAKE_DIRECTORY ${RUN_DIR})
file(GLOB logs LIST_DIRECTORIES false ${EXAMPLES_DIR}/*)
list(FILTER logs INCLUDE REGEX "\\.[Oo][Bb][Tt]$")
file(COPY ${logs} DESTINATION ${RUN_DIR})

set(console_file ${RUN_DIR}.console.txt)
execute_process(COMMAND ${EMULATOR} ${DALVEN} /R
                WORKING_DIRECTORY ${RUN_DIR}
                OUTPUT_FILE ${console_file}
                ERROR_VARIABLE errors
                RESULT_VARIABLE status)
if(NOT status STREQUAL "0")
  message(FATAL_ERROR "dalven /R ended with exit status ${status}: ${errors}")
endif()
if(NOT errors STREQUAL "")
  message(FATAL_ERROR "dalven /R wrote to standard error: ${errors}")
endif()
foreach(pair "${RUN_DIR}/OBITS.CSV|OBITS.CSV" "${console_file}|console.txt")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 written)
  list(GET pair 1 expected)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${written}
                          ${EXAMPLES_DIR}/expected/${expected}
                  RESULT_VARIABLE differs)
  if(NOT differs STREQUAL "0")
    message(FATAL_ERROR "${written} differs from examples/expected/${expected}")
  endif()
endforeach()
message(STATUS "OBITS.CSV and the console as examples/expected has them")
