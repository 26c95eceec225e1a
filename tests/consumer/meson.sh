#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# meson.sh <build dir> <scratch dir>
#
# Installs the build <build dir> into <scratch>/prefix and builds the
# consumer programs with Meson and ninja (meson/, dependency() through
# pkg-config), then runs them without LD_LIBRARY_PATH: from Meson's build
# directory, and installed into <scratch>/installed with install_rpath set
# from pkg-config's libdir. Installed without it, a program must stop at
# start for want of the library: the reason the run path is set. Exits 77
# (skipped) without meson or ninja, without the logging library, or for a
# static build, whose programs need no library at run time.
set -euo pipefail

die() {
    echo "meson.sh: $*" >&2
    exit 1
}

[ $# -eq 2 ] || die "usage: meson.sh <build dir> <scratch dir>"
dir=$1 scratch=$2
here=$(cd "$(dirname "$0")" && pwd)
cmake=${CMAKE_COMMAND:-cmake}

for tool in meson ninja; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "meson.sh: $tool is not installed (apt-get install meson ninja-build): skipped"
        exit 77
    fi
done
if [ "${TARN_UTILS_BUILD_LOG:-1}" = 0 ]; then
    echo "meson.sh: this build has no logging library: skipped"
    exit 77
fi

rm -rf "$scratch"
mkdir -p "$scratch"
"$cmake" --install "$dir" --prefix "$scratch/prefix" >/dev/null
library=$(find "$scratch/prefix" -name 'libtarn-utils-log.so.*' -print -quit)
if [ -z "$library" ] && [ -n "$(find "$scratch/prefix" -name libtarn-utils-log.a -print -quit)" ]; then
    # What this test proves, the run path to an installed shared library,
    # does not arise with archives; consumer.static links those.
    echo "meson.sh: a static build (archives, no shared library to find at run time): skipped"
    exit 77
fi
[ -n "$library" ] || die "no libtarn-utils-log.so.* installed under $scratch/prefix"
pkgconfig=$(dirname "$library")/pkgconfig

# run <program>...: each must start and succeed with no library path set.
run() {
    local program
    for program in "$@"; do
        [ -x "$program" ] || die "$program was not built"
        echo "running $program"
        env -u LD_LIBRARY_PATH "$program" || die "$program failed"
    done
}

# setup <build> <install prefix> <tarn_rpath>: configure, build, install.
setup() {
    meson setup "$1" "$here/meson" --prefix "$2" -Dpkg_config_path="$pkgconfig" \
        -Dtarn_rpath="$3" >"$1.log" 2>&1 || { cat "$1.log" >&2; die "meson setup failed"; }
    meson compile -C "$1" >>"$1.log" 2>&1 || { cat "$1.log" >&2; die "meson compile failed"; }
    meson install -C "$1" >>"$1.log" 2>&1 || { cat "$1.log" >&2; die "meson install failed"; }
}

setup "$scratch/build" "$scratch/installed" true
run "$scratch/build/env_consumer" "$scratch/build/log_consumer"
run "$scratch/installed/bin/env_consumer" "$scratch/installed/bin/log_consumer"

setup "$scratch/build-no-rpath" "$scratch/installed-no-rpath" false
status=0
output=$(env -u LD_LIBRARY_PATH "$scratch/installed-no-rpath/bin/log_consumer" 2>&1) || status=$?
[ "$status" -eq 127 ] && grep -q 'libtarn-utils-log\.so\.4' <<<"$output" ||
    die "installed without install_rpath, log_consumer did not stop for want of the library (status $status): $output"
echo "meson.sh: installed without install_rpath, log_consumer stops at start: $output"
