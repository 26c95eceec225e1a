#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# fetch_content.sh git <source dir> <scratch dir>
# fetch_content.sh tarball <tarball> <scratch dir>
#
# Builds the consumer programs in a project that fetches tarn-utils with
# FetchContent (fetch_content/) and runs them from its build tree, as they
# are, with no library path set.
#   git      GIT_REPOSITORY file:// of the repository of <source dir>,
#            GIT_TAG the commit checked out there; the sources fetched
#            must be that commit's. Exits 77 (skipped) where <source dir>
#            is not a git checkout (a release tarball, a package build) or
#            git is missing.
#   tarball  URL file:// of the upstream tarball that scripts/package.sh
#            (./dev.sh package) makes, URL_HASH its SHA-256.
set -euo pipefail

die() {
    echo "fetch_content.sh: $*" >&2
    exit 1
}

[ $# -eq 3 ] || die "usage: fetch_content.sh git|tarball <source dir>|<tarball> <scratch dir>"
mode=$1 from=$2 scratch=$3
here=$(cd "$(dirname "$0")" && pwd)
cmake=${CMAKE_COMMAND:-cmake}

case $mode in
git)
    if ! command -v git >/dev/null 2>&1; then
        echo "fetch_content.sh: git is not installed: skipped"
        exit 77
    fi
    if ! top=$(git -C "$from" rev-parse --show-toplevel 2>/dev/null) ||
        [ "$(cd "$top" && pwd -P)" != "$(cd "$from" && pwd -P)" ]; then
        echo "fetch_content.sh: $from is not a git checkout, no commit to pin: skipped"
        exit 77
    fi
    commit=$(git -C "$from" rev-parse --verify HEAD)
    options=("-DTARN_FETCH_REPOSITORY=file://$(cd "$from" && pwd -P)" "-DTARN_FETCH_COMMIT=$commit")
    ;;
tarball)
    [ -f "$from" ] || die "no tarball $from"
    sha256=$(sha256sum "$from" | cut -d' ' -f1)
    options=("-DTARN_FETCH_URL=file://$(cd "$(dirname "$from")" && pwd -P)/$(basename "$from")"
        "-DTARN_FETCH_SHA256=$sha256")
    ;;
*) die "unknown mode '$mode' (git or tarball)" ;;
esac

rm -rf "$scratch"
mkdir -p "$scratch"
build=$scratch/build
# TARN_UTILS_BUILD_LOG=0 in the environment: a build without the logging
# library (the libc++ one) fetches it so too.
with_log=${TARN_UTILS_BUILD_LOG:-1}
"$cmake" -S "$here/fetch_content" -B "$build" -DCMAKE_BUILD_TYPE=Release "${options[@]}" \
    -DTARN_UTILS_BUILD_LOG="$with_log" \
    >"$scratch/configure.log" 2>&1 || { cat "$scratch/configure.log" >&2; die "configuring failed"; }
if [ "$mode" = git ]; then
    fetched=$(git -C "$build/_deps/tarn-utils-src" rev-parse HEAD)
    [ "$fetched" = "$commit" ] || die "FetchContent checked out $fetched, not the pinned $commit"
fi
"$cmake" --build "$build" >"$scratch/build.log" 2>&1 || { cat "$scratch/build.log" >&2; die "building failed"; }
# Embedded, tarn-utils configures none of its tests.
tests=$(find "$build" -name CTestTestfile.cmake)
[ -z "$tests" ] || die "the fetched tarn-utils configured tests:"$'\n'"$tests"
programs=(env_consumer)
[ "$with_log" = 0 ] || programs+=(log_consumer)
for program in "${programs[@]}"; do
    echo "running $program"
    env -u LD_LIBRARY_PATH "$build/$program" || die "$program failed"
done
echo "fetch_content.sh: fetched by ${mode}, ${commit:-sha256 $sha256}: built and ran"
