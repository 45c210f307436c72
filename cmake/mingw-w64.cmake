# Cross build for Windows with Debian's mingw-w64 compilers (the -posix
# variants, whose std::thread and std::mutex the console and GoogleTest use).
#   cmake -S . -B build-win64 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
#   cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCORVANE_MINGW_ARCH=i686
set(CMAKE_SYSTEM_NAME Windows)
if(NOT CORVANE_MINGW_ARCH)
  set(CORVANE_MINGW_ARCH x86_64)
endif()
set(CORVANE_MINGW_ARCH ${CORVANE_MINGW_ARCH} CACHE STRING "x86_64 or i686")
set(CMAKE_SYSTEM_PROCESSOR ${CORVANE_MINGW_ARCH})
set(_triple ${CORVANE_MINGW_ARCH}-w64-mingw32)

find_program(CMAKE_C_COMPILER NAMES ${_triple}-gcc-posix ${_triple}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${_triple}-g++-posix ${_triple}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${_triple}-windres windres)

set(CMAKE_FIND_ROOT_PATH /usr/${_triple})
# Host programs (the MSP430 tools, tmux) come from the host; libraries and
# headers only from the target's root.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs of the build run under wine where they must run during the build
# (the test listing) or in tests.
find_program(CORVANE_WINE NAMES wine wine64)
if(CORVANE_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CORVANE_WINE})
endif()
