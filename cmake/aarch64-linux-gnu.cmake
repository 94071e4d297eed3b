# Cross build for 64-bit ARM (arm64: Raspberry Pi OS 64-bit and Debian on
# the Pi 3, 4, 5 and Zero 2 W) with Debian's crossbuild-essential-arm64;
# tests run under qemu-aarch64:
#
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(LEDTICK_CROSS aarch64-linux-gnu)
set(LEDTICK_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
