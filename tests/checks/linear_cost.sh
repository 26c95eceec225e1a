#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# linear_cost.sh <env_cost_probe>
#
# Fails when setenv() of a map or clearenv() on an environment of 30,000
# variables executes more than ten times the instructions it executes on
# one of 3,000: what each change does must grow linearly with the
# environment's size. Instructions, counted by callgrind, are the same on
# every run, where the time of a run is not: 10 times the variables take
# somewhat more than 10 times the time once they no longer fit a cache
# (BENCHMARKS.md), which ./dev.sh bench shows beside the C library's.
# A cost that grows with the square of the size comes out near 100.
# Skipped (77) without valgrind, or where valgrind cannot read the build.
set -euo pipefail

probe=$1
limit=10.5
valgrind=${VALGRIND:-valgrind}
command -v "$valgrind" >/dev/null || { echo "linear_cost.sh: no valgrind: skipped"; exit 77; }

# instructions <operation> <count>: those of one change, as callgrind counts
# them. Runs in a command substitution: its exit status (77 to skip) is
# passed on by the caller.
instructions() {
    local out log
    out=$(mktemp) log=$(mktemp)
    if ! "$valgrind" --tool=callgrind --callgrind-out-file="$out" --toggle-collect=tarn_env_cost_measured \
        "$probe" "$1" "$2" 2>"$log"; then
        # Valgrind 3.19 (Debian 12) cannot read the DWARF 5 that Clang 14
        # writes, and gives up before the program starts.
        if grep -q 'debuginfo reader: Possibly corrupted debuginfo' "$log"; then
            echo "linear_cost.sh: this valgrind cannot read this build's debugging information: skipped" >&2
            rm -f "$out" "$log"
            exit 77
        fi
        cat "$log" >&2
        rm -f "$out" "$log"
        echo "linear_cost.sh: $probe $1 $2 failed under callgrind" >&2
        return 1
    fi
    awk '$1 == "totals:" || $1 == "summary:" { print $2; exit }' "$out"
    rm -f "$out" "$log"
}

status=0
for operation in setenv-map clearenv; do
    small=$(instructions "$operation" 3000) || exit $?
    large=$(instructions "$operation" 30000) || exit $?
    if [ -z "$small" ] || [ -z "$large" ] || [ "$small" -eq 0 ]; then
        echo "linear_cost.sh: no instruction count for $operation" >&2
        exit 1
    fi
    verdict=$(awk -v s="$small" -v l="$large" -v limit="$limit" \
        'BEGIN { r = l / s; printf "%.2f %s", r, (r <= limit ? "ok" : "over") }')
    echo "$operation: $small instructions at 3,000 variables, $large at 30,000: ${verdict% *} times (at most $limit)"
    [ "${verdict#* }" = ok ] || status=1
done
exit $status
