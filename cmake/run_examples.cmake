# Runs `dalven /R` on copies of the example logs in a fresh folder and shows
# its console output and OBITS.CSV. Script mode; the run-examples target
# passes DALVEN (the program), EXAMPLES_DIR and RUN_DIR.

file(REMOVE_RECURSE ${RUN_DIR})
file(MAKE_DIRECTORY ${RUN_DIR})

# The program matches names case-insensitively, so the logs may be named
# FS1.OBT or fs1.obt.
file(GLOB logs LIST_DIRECTORIES false ${EXAMPLES_DIR}/*)
list(FILTER logs INCLUDE REGEX "\\.[Oo][Bb][Tt]$")
list(LENGTH logs log_count)
if(log_count GREATER 0)
  file(COPY ${logs} DESTINATION ${RUN_DIR})
endif()

# The console output goes to a file first: dalven then writes it as it does
# when redirected (no screen clearing, CR LF line ends), and it is shown
# below in one piece, ahead of anything written to standard error.
set(console_file ${RUN_DIR}.console.txt)
message(STATUS "${log_count} example log(s) copied to ${RUN_DIR}")
message(STATUS "Running: dalven /R")
execute_process(COMMAND ${DALVEN} /R
                WORKING_DIRECTORY ${RUN_DIR}
                OUTPUT_FILE ${console_file}
                ERROR_VARIABLE errors
                RESULT_VARIABLE status)
execute_process(COMMAND ${CMAKE_COMMAND} -E cat ${console_file})
if(NOT errors STREQUAL "")
  message(NOTICE "${errors}")
endif()

if(EXISTS ${RUN_DIR}/OBITS.CSV)
  message(STATUS "${RUN_DIR}/OBITS.CSV:")
  execute_process(COMMAND ${CMAKE_COMMAND} -E cat ${RUN_DIR}/OBITS.CSV)
  # The report's last line has no line end of its own.
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo "")
else()
  message(STATUS "No OBITS.CSV was written.")
endif()

if(NOT status STREQUAL "0")
  message(FATAL_ERROR "dalven /R ended with exit status ${status}")
endif()
