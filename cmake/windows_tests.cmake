# The tests of a Windows build beyond the unit tests, under Wine: the
# comparisons with the model (tests/model), through a launcher that runs
# dalven.exe as the checks run a program of this system, and a Wine server
# kept running for the whole suite, so that each of the many short runs
# does not start one of its own.

set(DALVEN_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
set(DALVEN_WINE_HOME $ENV{HOME})
get_filename_component(DALVEN_WINE_DIR ${DALVEN_WINE} DIRECTORY)
find_program(DALVEN_WINESERVER NAMES wineserver
             HINTS ${DALVEN_WINE_DIR} /usr/lib/wine)

# Kept for 30 seconds after its last client, and ended with the suite. The
# setup starts Wine's session (its services) itself, with the standard
# streams on /dev/null: started by a test, the services would hold that
# test's output open, and ctest would wait for them to end. A server that
# runs already (of an earlier suite) serves as well.
if(DALVEN_WINESERVER)
  add_test(NAME wine.server_start
           COMMAND sh -c "\"$1\" -p30 2>/dev/null; \"$2\" cmd /c exit \
                          </dev/null >/dev/null 2>&1; exit 0"
                   sh ${DALVEN_WINESERVER} ${DALVEN_WINE})
  add_test(NAME wine.server_end
           COMMAND sh -c "\"$1\" -k 2>/dev/null; exit 0"
                   sh ${DALVEN_WINESERVER})
  set_tests_properties(wine.server_start wine.server_end PROPERTIES
                       ENVIRONMENT "WINEPREFIX=${DALVEN_WINEPREFIX};WINEDEBUG=-all")
  set_tests_properties(wine.server_start PROPERTIES FIXTURES_SETUP wine)
  set_tests_properties(wine.server_end PROPERTIES FIXTURES_CLEANUP wine)
endif()

find_package(Python3 COMPONENTS Interpreter)
if(NOT Python3_Interpreter_FOUND)
  message(STATUS "python3 not found: the model checks under Wine are left out")
  return()
endif()

set(DALVEN_EXE ${CMAKE_BINARY_DIR}/dalven.exe)
configure_file(${CMAKE_CURRENT_LIST_DIR}/wine_launcher.sh.in
               ${CMAKE_BINARY_DIR}/dalven-under-wine @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
                                GROUP_READ GROUP_EXECUTE
                                WORLD_READ WORLD_EXECUTE)
set(launcher ${CMAKE_BINARY_DIR}/dalven-under-wine)
set(model ${PROJECT_SOURCE_DIR}/tests/model)
set(kept ${CMAKE_BINARY_DIR}/model-differences)

# The case counts of the Linux suite where they fit the time under Wine.
add_test(NAME model.wine.generated_logs_match_the_model
         COMMAND ${Python3_EXECUTABLE} ${model}/compare_with_model.py
                 ${launcher} --cases 300 --seed 1 --budget 40 --keep ${kept})
add_test(NAME model.wine.big_logs_match_the_model
         COMMAND ${Python3_EXECUTABLE} ${model}/compare_with_model.py
                 ${launcher} --cases 8 --seed 2 --budget 40
                 --log-bytes 300000 --keep ${kept}-big)
add_test(NAME model.wine.logs_saved_with_a_mark_match_the_model
         COMMAND ${Python3_EXECUTABLE} ${model}/compare_with_model.py
                 ${launcher} --cases 150 --seed 5 --budget 40 --saved-forms
                 --keep ${kept}-marked)
add_test(NAME model.wine.unix_line_ends_give_the_report_of_crlf
         COMMAND ${Python3_EXECUTABLE} ${model}/compare_line_ends.py
                 ${launcher} --cases 200 --seed 3 --budget 40
                 --keep ${kept}-line-ends)
add_test(NAME model.wine.report_cells_land_in_their_columns
         COMMAND ${Python3_EXECUTABLE} ${model}/check_csv_columns.py
                 ${launcher} ${PROJECT_SOURCE_DIR}/examples)
set_tests_properties(
  model.wine.generated_logs_match_the_model
  model.wine.big_logs_match_the_model
  model.wine.logs_saved_with_a_mark_match_the_model
  model.wine.unix_line_ends_give_the_report_of_crlf
  model.wine.report_cells_land_in_their_columns
  PROPERTIES TIMEOUT 120 FIXTURES_REQUIRED wine)

# Ctrl+C through a pseudo-terminal, as a user at a console presses it.
add_test(NAME wine.interrupt_key_stops_the_run
         COMMAND ${Python3_EXECUTABLE}
                 ${PROJECT_SOURCE_DIR}/tests/windows/interrupt_under_pty.py
                 ${launcher} ${PROJECT_SOURCE_DIR}/examples/FS1.OBT)
set_tests_properties(wine.interrupt_key_stops_the_run PROPERTIES
                     TIMEOUT 180 SKIP_RETURN_CODE 77 FIXTURES_REQUIRED wine)
