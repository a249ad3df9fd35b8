# CPack pre-build script: compresses the staged files named in
# CPACK_DALVEN_COMPRESS (paths below the install prefix) with `gzip -9n`, as
# Debian expects for manual pages and changelogs.
find_program(GZIP gzip REQUIRED)
set(staging_root
    ${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX})
foreach(relative_path IN LISTS CPACK_DALVEN_COMPRESS)
  set(staged ${staging_root}/${relative_path})
  if(NOT EXISTS ${staged})
    message(FATAL_ERROR "not staged for the package: ${staged}")
  endif()
  execute_process(COMMAND ${GZIP} -9nf ${staged} COMMAND_ERROR_IS_FATAL ANY)
endforeach()
