#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# ratios.sh <results.csv>...: the table of ratios project/anchor from Google
# Benchmark CSV output (--benchmark_out_format=csv) of repeated runs.
#
# Each case is a pair of benchmarks, "<case>/project" and "<case>/anchor"; the
# ratio is of their medians. Single-threaded cases compare the CPU time of the
# benchmark thread, which other processes on the machine disturb least;
# cases run on several threads (their names hold "/real_time") compare wall
# time, since time spent waiting for a lock is part of what they measure.
# A case run on more threads than another may also be judged by how much
# its ratio grows over the other's: how much more each thread's cost grows
# than the anchor's does. A case may have a third side, "<case>/write", the
# least its records can cost (one write(2) of a line as long): each side's
# cost over it is printed beside the table. A case judged by how it scales
# has "<case>/read" at both sizes, the least any code must read for it, and
# is judged by how much more the project grows than that does: its data
# outgrows the processor's caches between the two sizes, on one machine or
# another, and the time of any code that reads it then grows more than ten
# times for ten times the data. A case that counts items (records) has each
# side's rate printed too.
#
# Exits 1 when a ratio is over its target, so that nobody needs to read the
# table to see it.
set -euo pipefail

[ $# -gt 0 ] || {
    echo "usage: $0 <results.csv>..." >&2
    exit 2
}

awk -F, '
BEGIN {
    # The most each ratio may be: what the project may cost over the anchor.
    # Known cases come in this order, any others after them.
    known("log_file_info_flushed", 0.95)
    known("log_file_trace", 0.90)
    known("log_file_info_4threads", 1.00)
    listed("log_prefork_4procs")
    known("log_console_below_threshold", 1.15)
    known("log_console_dropped", 1.25)
    # From 2 threads the ratio may grow over the one of 1 thread by this
    # much: the cost of each thread grows at most 1.3 times as much as
    # that of the anchor does.
    grows("log_console_dropped_2threads", "log_console_dropped", 1.30)
    listed("fork_0_loggers")
    listed("fork_100_loggers")
    listed("fork_1000_loggers")
    listed("fork_10000_loggers")
    known("env_get", 1.50)
    known("env_setenv", 1.20)
    known("env_setenv_other_value", 1.20)
    # The whole environment changed at 3,000 and 30,000 variables: what
    # matters is how each side grows with the size, not their ratio. The
    # time of the project may grow at most 1.1 times as much as the time of
    # reading its input alone does, measured in the same run: ten times the
    # variables cost at most about ten times what reading them costs.
    listed("env_clearenv_3000")
    scales("env_clearenv_30000", "env_clearenv_3000", 10, 1.10)
    listed("env_setenv_map_3000")
    scales("env_setenv_map_30000", "env_setenv_map_3000", 10, 1.10)
    known("env_snapshot", 1.25)
    known("env_printenv", 1.10)
    known("env_strings_to_map", 1.20)
    known("env_map_to_strings", 1.20)
}
function known(c, limit) {
    target[c] = limit
    listed(c)
}
function grows(c, base, limit) {
    growth[c] = base
    growthTarget[c] = limit
    listed(c)
}
function scales(c, base, factor, limit) {
    scaledFrom[c] = base
    scaleFactor[c] = factor
    scaleTarget[c] = limit
    listed(c)
}
function listed(c) {
    seen[c] = 1
    order[++cases] = c
}
$1 ~ /_median"$/ {
    name = $1
    gsub(/"/, "", name)
    sub(/_median$/, "", name)
    n = split(name, part, "/")
    time = (name ~ /\/real_time/) ? $3 : $4
    if (n >= 2 && part[2] == "write") {
        floor[part[1]] = time
        next
    }
    if (n >= 2 && part[2] == "read") {
        reading[part[1]] = time
        next
    }
    if (n < 2 || (part[2] != "project" && part[2] != "anchor")) next
    if ($7 != "") rate[part[1], part[2]] = $7
    if (!(part[1] in seen)) {
        seen[part[1]] = 1
        order[++cases] = part[1]
    }
    value[part[1], part[2]] = time
    found++
    unit[part[1]] = $5
}
END {
    if (found == 0) {
        print "ratios.sh: no medians found (run with --benchmark_repetitions)" > "/dev/stderr"
        exit 1
    }
    format = "| %-28s | %12s | %12s | %6s | %-11s |\n"
    printf format, "case", "project", "anchor", "ratio", "target"
    printf "|%s|%s|%s|%s|%s|\n", "------------------------------", "-------------:",
        "-------------:", "-------:", "-------------"
    over = 0
    for (i = 1; i <= cases; i++) {
        c = order[i]
        if (!((c, "project") in value) && !((c, "anchor") in value)) continue
        if (!((c, "project") in value) || !((c, "anchor") in value)) {
            printf "ratios.sh: %s lacks a side\n", c > "/dev/stderr"
            continue
        }
        ratio = value[c, "project"] / value[c, "anchor"]
        ratioOf[c] = ratio
        limit = (c in target) ? sprintf("%.2f", target[c]) : "-"
        # Compared as printed, so a shown 1.08 never counts as over 1.08.
        mark = (c in target && sprintf("%.2f", ratio) + 0 > target[c]) ? " (over)" : ""
        if (mark != "") over++
        printf format, c, sprintf("%.4g %s", value[c, "project"], unit[c]),
            sprintf("%.4g %s", value[c, "anchor"], unit[c]), sprintf("%.2f", ratio), limit mark
    }
    for (i = 1; i <= cases; i++) {
        c = order[i]
        if (!(c in growth) || !(c in ratioOf) || !(growth[c] in ratioOf)) continue
        grown = ratioOf[c] / ratioOf[growth[c]]
        mark = (sprintf("%.2f", grown) + 0 > growthTarget[c]) ? " (over)" : ""
        if (mark != "") over++
        if (!shown++) printf "\n"
        printf "%s grows %.2f times as much as its anchor over %s (target %.2f)%s\n",
            c, grown, growth[c], growthTarget[c], mark
    }
    shown = 0
    for (i = 1; i <= cases; i++) {
        c = order[i]
        if (!(c in scaledFrom) || !(c in ratioOf) || !(scaledFrom[c] in ratioOf)) continue
        b = scaledFrom[c]
        if (!(c in reading) || !(b in reading)) {
            printf "ratios.sh: %s lacks its /read side at one size or both\n", c > "/dev/stderr"
            over++
            continue
        }
        grown = value[c, "project"] / value[b, "project"]
        read = reading[c] / reading[b]
        mark = (sprintf("%.2f", grown / read) + 0 > scaleTarget[c]) ? " (over)" : ""
        if (mark != "") over++
        if (!shown++) printf "\n"
        printf "%s costs %.1f times %s, for %d times the variables; reading its input alone %.1f times: %.2f times that growth (target %.2f; the anchor %.1f times)%s\n",
            c, grown, b, scaleFactor[c], read, grown / read, scaleTarget[c], value[c, "anchor"] / value[b, "anchor"], mark
    }
    shown = 0
    for (i = 1; i <= cases; i++) {
        c = order[i]
        if (!(c in floor) || !(c in ratioOf)) continue
        if (!shown++) printf "\n"
        printf "%s costs %.2f times one write(2) of its line (plain spdlog %.2f)\n",
            c, value[c, "project"] / floor[c], value[c, "anchor"] / floor[c]
    }
    shown = 0
    for (i = 1; i <= cases; i++) {
        c = order[i]
        if (!((c, "project") in rate) || !((c, "anchor") in rate)) continue
        if (!shown++) printf "\n"
        printf "%s: %.0f records/s, plain spdlog %.0f records/s\n", c, rate[c, "project"], rate[c, "anchor"]
    }
    if (over) {
        printf "\n%d case(s) over target\n", over
        exit 1
    }
}' "$@"
