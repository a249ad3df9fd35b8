# Cross-building dalven.exe for 64-bit Windows with MinGW-w64, the compiler
# that uses POSIX threads (std::thread over winpthreads). Everything it
# needs is linked in, so that dalven.exe runs on its own: libgcc, libstdc++
# and winpthreads statically.
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake ...
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(DALVEN_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${DALVEN_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${DALVEN_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${DALVEN_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${DALVEN_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT
    "-static -static-libgcc -static-libstdc++")

# The tests run under Wine, in a Wine prefix of their own in the build
# folder (made at the first run), with its messages about itself silenced.
find_program(DALVEN_WINE NAMES wine wine64)
if(DALVEN_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      ${CMAKE_COMMAND} -E env "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix"
      WINEDEBUG=-all ${DALVEN_WINE})
endif()
