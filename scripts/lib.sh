# Shared by the set-up scripts: installs the Debian packages of a list
# (scripts/packages, all that the tests need, or scripts/packages-demo) as
# root, or names the missing ones and stops; and builds.

ledtick_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# ledtick_missing_packages [LIST]: the packages of LIST (default
# scripts/packages) that are not installed, one a line.
ledtick_missing_packages() {
    local list=${1:-$ledtick_root/scripts/packages} pkg
    grep -v '^\s*#' "$list" | while read -r pkg; do
        [ -n "$pkg" ] || continue
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || echo "$pkg"
    done
}

# ledtick_add_architectures PACKAGE...: lets dpkg install the packages of
# other architectures among them (name:arch, the ARM builds' libraries).
# dpkg keeps the list; adding an architecture twice changes nothing.
ledtick_add_architectures() {
    local arch
    printf '%s\n' "$@" | sed -n 's/^[^:]*:\(.*\)$/\1/p' | sort -u | while read -r arch; do
        dpkg --print-foreign-architectures | grep -qx "$arch" || dpkg --add-architecture "$arch"
    done
}

# ledtick_install_packages [LIST]
ledtick_install_packages() {
    local missing
    missing=$(ledtick_missing_packages "$@" | tr '\n' ' ')
    [ -n "${missing// /}" ] || return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "ledtick needs these Debian packages: $missing" >&2
        echo "install them as root (apt-get install $missing) or run this script as root." >&2
        exit 1
    fi
    echo "installing: $missing" >&2
    export DEBIAN_FRONTEND=noninteractive
    ledtick_add_architectures $missing
    apt-get update -qq
    # shellcheck disable=SC2086
    apt-get install -y -qq --no-install-recommends $missing >/dev/null
}

# Builds everything, the tests included (also in a folder that
# ledtick_build_targets set up without them).
ledtick_build() {
    local dir=$1; shift
    cmake -S "$ledtick_root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLEDTICK_TESTS=ON "$@" >/dev/null
    cmake --build "$dir" -j"$(nproc)"
}

# ledtick_build_cross DIR TOOLCHAIN HOST_BUILD [TARGET...]: a Raspberry Pi
# build (TOOLCHAIN is cmake/aarch64-linux-gnu.cmake or
# cmake/arm-linux-gnueabihf.cmake) with its tests, which run under qemu-user
# against the ledsim of HOST_BUILD, this machine's build. Without targets it
# builds everything; with them only those, and CTest then runs the tests of
# the test programs among them (and the package's).
ledtick_build_cross() {
    local dir=$1 toolchain=$2 host; host=$(cd "$3" && pwd); shift 3
    local options=(-DCMAKE_TOOLCHAIN_FILE="$ledtick_root/$toolchain" -DLEDTICK_HOST_BUILD="$host" -DLEDTICK_BENCH=OFF)
    if [ $# -eq 0 ]; then
        ledtick_build "$dir" "${options[@]}"
        return
    fi
    # The package's install step then takes what is built rather than
    # building everything first.
    cmake -S "$ledtick_root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLEDTICK_TESTS=ON \
        -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON "${options[@]}" >/dev/null
    cmake --build "$dir" -j"$(nproc)" --target "$@"
}

# Builds only the named targets. A new folder is set up without the tests,
# whose libraries (GoogleTest, FreeType) only the test command installs; a
# folder set up before keeps its setting.
ledtick_build_targets() {
    local dir=$1; shift
    local tests=()
    [ -f "$dir/CMakeCache.txt" ] || tests=(-DLEDTICK_TESTS=OFF)
    cmake -S "$ledtick_root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${tests[@]}" >/dev/null
    cmake --build "$dir" -j"$(nproc)" --target "$@"
}
