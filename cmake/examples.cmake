# run-examples: builds dalven, copies the example logs (examples/*.OBT) into
# a fresh folder of the build tree, runs `dalven /R` there and shows what it
# printed and the OBITS.CSV it wrote.
add_custom_target(run-examples
  COMMAND ${CMAKE_COMMAND}
          -DDALVEN=$<TARGET_FILE:dalven>
          -DEXAMPLES_DIR=${PROJECT_SOURCE_DIR}/examples
          -DRUN_DIR=${CMAKE_BINARY_DIR}/examples-run
          -P ${CMAKE_CURRENT_LIST_DIR}/run_examples.cmake
  DEPENDS dalven
  USES_TERMINAL
  VERBATIM)

# Cross-built for Windows, the example run is one of the tests, under the
# emulator (Wine): its OBITS.CSV and console byte for byte as on Linux.
if(WIN32 AND CMAKE_CROSSCOMPILING_EMULATOR AND DALVEN_TESTS AND GTest_FOUND)
  add_test(NAME examples.run_gives_the_expected_bytes
           COMMAND ${CMAKE_COMMAND}
                   -DDALVEN=$<TARGET_FILE:dalven>
                   "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}"
                   -DEXAMPLES_DIR=${PROJECT_SOURCE_DIR}/examples
                   -DRUN_DIR=${CMAKE_BINARY_DIR}/examples-check
                   -P ${CMAKE_CURRENT_LIST_DIR}/check_examples.cmake)
  set_tests_properties(examples.run_gives_the_expected_bytes PROPERTIES
                       TIMEOUT 120)
endif()
