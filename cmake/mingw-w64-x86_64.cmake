# Cross build for 64-bit Windows with Debian's mingw-w64 (the posix thread
# model, package g++-mingw-w64-x86-64-posix; zlib from libz-mingw-w64-dev):
#
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(LEDTICK_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${LEDTICK_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${LEDTICK_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${LEDTICK_MINGW}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${LEDTICK_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The programs must run on a Windows machine with nothing else installed:
# the C and C++ runtimes, the thread library and zlib are linked in.
set(ZLIB_USE_STATIC_LIBS ON)
# printf with the C99 conversions (%zu, %lld) that the code uses everywhere.
add_compile_definitions(__USE_MINGW_ANSI_STDIO=1)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
