# Cross build for 32-bit ARM (armhf: Debian's ARMv7 with hardware floating
# point, Raspberry Pi OS 32-bit on the Pi 2 and later; not the Pi 1 or the
# Zero, which are ARMv6) with Debian's crossbuild-essential-armhf; tests run
# under qemu-arm:
#
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(LEDTICK_CROSS arm-linux-gnueabihf)
set(LEDTICK_QEMU qemu-arm)
# GCC notes on 32-bit ARM that the passing of some types changed in GCC 7.1;
# every object here comes from one compiler, so the note says nothing.
set(CMAKE_CXX_FLAGS_INIT "-Wno-psabi")
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
