#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# readme_program.sh <README.md> <build dir> <scratch dir>
#
# The README's "A complete program" as a newcomer would use it: its C++
# program and its CMakeLists.txt are copied out of the section as they
# stand, built with find_package against <build dir> installed into
# <scratch>/prefix, and run with APP_LOG set. What the program prints must
# be the output the section shows (timestamps and the count of variables
# aside), each line on its stream, and the log file must hold the debug
# record too. CXXFLAGS and LDFLAGS in the environment reach the build, as
# the sanitizer builds need.
set -euo pipefail

readme=$1 dir=$2 scratch=$3
cmake=${CMAKE_COMMAND:-cmake}

die() {
    echo "readme_program.sh: $*" >&2
    exit 1
}

rm -rf "$scratch"
mkdir -p "$scratch/app"

# block <language>: the first fenced block of the section in that language
# ("" for a block without one), without its fences.
block() {
    awk -v want="$1" '
        /^## / { in_section = ($0 == "## A complete program"); next }
        !in_section { next }
        /^```/ {
            if (open) { open = 0; if (taking) exit; next }
            open = 1; taking = (substr($0, 4) == want); next
        }
        open && taking { print }
    ' "$readme"
}
block cpp >"$scratch/app/app.cpp"
block cmake >"$scratch/app/CMakeLists.txt"
block "" >"$scratch/expected"
grep -q '^int main' "$scratch/app/app.cpp" || die "no C++ program in the README's 'A complete program'"
grep -q '^find_package(tarn-utils' "$scratch/app/CMakeLists.txt" ||
    die "no CMakeLists.txt with find_package in the README's 'A complete program'"
[ "$(wc -l <"$scratch/expected")" -eq 2 ] || die "the README's output block is not two lines"

"$cmake" --install "$dir" --prefix "$scratch/prefix" >/dev/null
"$cmake" -S "$scratch/app" -B "$scratch/build" -DCMAKE_PREFIX_PATH="$scratch/prefix" >/dev/null
"$cmake" --build "$scratch/build"

status=0
(cd "$scratch" && env -u APP_WORKERS APP_LOG=app.log ./build/app >stdout 2>stderr) || status=$?
[ "$status" -eq 0 ] || die "the program exited with $status; stderr: $(cat "$scratch/stderr")"

# The parts of a record that change from run to run.
normalise() {
    sed -E 's/^\([0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:.]{12}\)/(time)/; s/[0-9]+ variables/N variables/' "$@"
}
expected=$(normalise "$scratch/expected")
[ "$(normalise "$scratch/stderr")" = "$(sed -n 1p <<<"$expected")" ] ||
    die "stderr is not the README's first output line:"$'\n'"$(cat "$scratch/stderr")"
[ "$(normalise "$scratch/stdout")" = "$(sed -n 2p <<<"$expected")" ] ||
    die "stdout is not the README's second output line:"$'\n'"$(cat "$scratch/stdout")"
log=$(normalise "$scratch/app.log")
[ "$(wc -l <<<"$log")" -eq 3 ] || die "app.log does not hold three records:"$'\n'"$log"
grep -Eq "^\(time\) \[debug\] \[app\.cpp:[0-9]+\] log file: 'app\.log'\$" <<<"$(sed -n 1p <<<"$log")" ||
    die "app.log does not start with the debug record:"$'\n'"$log"
[ "$(sed -n 2,3p <<<"$log")" = "$expected" ] || die "app.log does not hold the two console records:"$'\n'"$log"
echo "readme_program.sh: the README's program builds, runs and prints what the README shows"
