# Installation of the manual page and the documents a Debian package carries,
# and the CPack settings for that package (`cpack -G DEB`).
#
# `cmake --install` puts dalven in bin/ (top CMakeLists.txt), the manual page
# in share/man/man1/ and the README (with the failure messages and exit
# statuses the manual page sends the reader to), the copyright and the
# changelog in share/doc/dalven/. The package holds exactly these files,
# with the manual page, the README and the changelog compressed as Debian
# expects.

include(GNUInstallDirs)

set(DALVEN_PACKAGE_MAINTAINER "DALVEN maintainers <dalven@example.org>"
    CACHE STRING "Maintainer field of the Debian package: name <address>")

install(FILES ${PROJECT_SOURCE_DIR}/doc/dalven.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in
               ${PROJECT_BINARY_DIR}/debian/changelog @ONLY)
install(FILES ${PROJECT_SOURCE_DIR}/README.md
              ${CMAKE_CURRENT_LIST_DIR}/debian/copyright
              ${PROJECT_BINARY_DIR}/debian/changelog
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${PROJECT_DESCRIPTION})
set(CPACK_PACKAGE_CONTACT ${DALVEN_PACKAGE_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${DALVEN_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# No line may begin with a dot: in the control file such a line is a
# control statement.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "DALVEN is a console report tool for the administrator of a directory tree
whose servers report obituaries. Run with the argument /R in a folder of
logs with the extension .OBT (the 'Check External References' logs of the
servers), it condenses every obituary, external reference and moved-object
record of all logs into one comma-separated file, OBITS.CSV, to be opened
and sorted in a spreadsheet.")

# The shared-library dependencies, with the least versions the program
# needs (libc6 (>= 2.34), say), come from dpkg-shlibdeps (package dpkg-dev),
# which CPack runs on the files that `file` (package file) finds to be
# programs. Without either of them the package names the three libraries it
# links, without versions, and the configure step says so.
find_program(DALVEN_DPKG_SHLIBDEPS dpkg-shlibdeps)
find_program(DALVEN_FILE file)
if(DALVEN_DPKG_SHLIBDEPS AND DALVEN_FILE)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6")
  set(missing_tools)
  set(missing_packages)
  if(NOT DALVEN_DPKG_SHLIBDEPS)
    list(APPEND missing_tools dpkg-shlibdeps)
    list(APPEND missing_packages dpkg-dev)
  endif()
  if(NOT DALVEN_FILE)
    list(APPEND missing_tools file)
    list(APPEND missing_packages file)
  endif()
  list(JOIN missing_tools " and " missing_tools)
  list(JOIN missing_packages " and " missing_packages)
  message(STATUS "${missing_tools} not found: the Debian package's "
                 "dependencies cannot be worked out, so they name no "
                 "versions (install ${missing_packages} to work them out)")
endif()

# Compresses the manual page and the changelog in the package's staging
# folder before the package is made from it.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/debian/compress.cmake)
set(CPACK_DALVEN_COMPRESS
    ${CMAKE_INSTALL_MANDIR}/man1/dalven.1
    ${CMAKE_INSTALL_DOCDIR}/README.md
    ${CMAKE_INSTALL_DOCDIR}/changelog)

include(CPack)
