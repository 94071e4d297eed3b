# Shared by the toolchain files of the Raspberry Pi builds
# (aarch64-linux-gnu.cmake, arm-linux-gnueabihf.cmake), which set
# LEDTICK_CROSS to the GNU triplet and LEDTICK_QEMU to the qemu-user program
# of the target. Debian's cross compilers (crossbuild-essential-ARCH) build;
# the libraries are Debian's multiarch packages of the target (zlib1g-dev:ARCH
# and the rest, in /usr/lib/TRIPLET), which CMake finds by the compiler's
# library architecture. qemu-user runs the target's programs and tests here:
# the target's C library and C++ runtime, installed by dpkg beside the
# machine's own, are found where the programs look for them, so it needs no
# prefix.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${LEDTICK_CROSS}-gcc)
set(CMAKE_CXX_COMPILER ${LEDTICK_CROSS}-g++)
set(CMAKE_STRIP ${LEDTICK_CROSS}-strip CACHE FILEPATH "The target's strip")

# Tools (bdftopcf, gzip, cpack) are the machine's own.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

find_program(LEDTICK_QEMU_PATH ${LEDTICK_QEMU})
if(LEDTICK_QEMU_PATH)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${LEDTICK_QEMU_PATH})
endif()
