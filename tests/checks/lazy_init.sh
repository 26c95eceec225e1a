#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# lazy_init.sh <shared library>
#
# Fails when the library creates an object on first use under a
# thread-safe initialisation guard (it imports __cxa_guard_acquire: a
# function-local static with a constructor). A fork() while another thread
# is inside such a construction leaves the guard taken in the child, whose
# first call then waits for ever. What the fork handlers or the locks need
# must exist before any thread can call in: constant-initialised, or made
# while the library is loaded.
set -euo pipefail

library=$1
nm=${NM:-nm}

imports=$("$nm" -D --undefined-only "$library") ||
    { echo "lazy_init.sh: cannot read the dynamic symbols of $library" >&2; exit 1; }
if grep -q '__cxa_guard_acquire' <<<"$imports"; then
    echo "$library creates an object on first use (it imports __cxa_guard_acquire)." >&2
    echo "Find it with: objdump -dC $library | grep -B30 '__cxa_guard_acquire@plt>\$'" >&2
    exit 1
fi
echo "$library: nothing created on first use"
