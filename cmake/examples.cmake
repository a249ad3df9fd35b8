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
