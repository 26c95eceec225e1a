#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
#
# docs.sh <Doxyfile> <scratch dir>
#
# Builds the API reference from the public headers with the Doxyfile that
# cmake/TarnDocs.cmake wrote, with the doxygen that $DOXYGEN names, and
# fails on any warning. Then proves that warnings do fail it: a copy of the
# headers with an undocumented free function, member and macro and a \param
# naming no parameter must fail, with each of the four reported. Exits 77
# (skipped) when DOXYGEN is empty: doxygen was not found when the build was
# configured.
set -euo pipefail

die() {
    echo "docs.sh: $*" >&2
    exit 1
}

[ $# -eq 2 ] || die "usage: docs.sh <Doxyfile> <scratch dir>"
doxyfile=$1 scratch=$2
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
doxygen=${DOXYGEN:-}
if [ -z "$doxygen" ]; then
    echo "docs.sh: doxygen was not found when the build was configured (apt-get install doxygen): skipped"
    exit 77
fi

[ -f "$doxyfile" ] || die "no $doxyfile: configure the build again"
rm -rf "$scratch"
mkdir -p "$scratch"

# run_doxygen <output dir> [Doxyfile line]...: the Doxyfile with the lines
# after it (a later tag wins); doxygen's messages go to <output dir>.log.
run_doxygen() {
    local out=$1
    shift
    mkdir -p "$out"
    { cat "$doxyfile"; echo "OUTPUT_DIRECTORY = $out"; printf '%s\n' "$@"; } |
        "$doxygen" - >"$out.log" 2>&1
}

status=0
run_doxygen "$scratch/reference" || status=$?
if [ "$status" -ne 0 ] || [ -s "$scratch/reference.log" ]; then
    cat "$scratch/reference.log" >&2
    die "the API reference has warnings (doxygen exit status $status)"
fi
html=$scratch/reference/html
for page in index.html namespacetarn_1_1utils.html \
    classtarn_1_1utils_1_1log_1_1v4_1_1Logger.html \
    classtarn_1_1utils_1_1log_1_1v4_1_1SplitConsoleSink.html; do
    [ -f "$html/$page" ] || die "the API reference has no $page"
done
echo "docs.sh: the API reference has no warnings: $html/index.html"

# The same headers with three faults, each one a kind of warning the
# reference must not let through. change <file> <awk program> <line the
# change must leave in the file>.
bad=$scratch/faulty
mkdir -p "$bad"
cp -a "$source_dir/include" "$source_dir/docs" "$bad"/
change() {
    awk "$2" "$bad/$1" >"$bad/$1.new" && mv "$bad/$1.new" "$bad/$1"
    grep -qF -- "$3" "$bad/$1" || die "the self-test's change no longer applies to $1: adapt it"
}
change include/tarn/utils/env.hpp \
    '/^TARN_UTILS_API bool unsetenv\(/ { print "/// \\param nmae misspelt"; print; print "TARN_UTILS_API bool selfTestUndocumented();"; next } { print }' \
    'TARN_UTILS_API bool selfTestUndocumented();'
grep -qF '/// \param nmae misspelt' "$bad/include/tarn/utils/env.hpp" || die "the misspelt \\param was not inserted"
change include/tarn/utils/log/split_console_sink.hpp \
    '{ print } /void set_color_mode\(/ { print "    void selfTestMember();" }' \
    'void selfTestMember();'
change include/tarn/utils/version.hpp \
    '{ print } /^#define TARN_UTILS_VERSION_PATCH / { print "#define TARN_UTILS_SELF_TEST 1" }' \
    '#define TARN_UTILS_SELF_TEST 1'

status=0
run_doxygen "$scratch/faulty-reference" \
    "INPUT = $bad/include/tarn/utils $bad/docs/api" \
    "EXCLUDE = $bad/include/tarn/utils/export.hpp" \
    "STRIP_FROM_PATH = $bad/include $bad/docs/api" "STRIP_FROM_INC_PATH = $bad/include" || status=$?
log=$scratch/faulty-reference.log
[ "$status" -ne 0 ] || { cat "$log" >&2; die "doxygen passed headers with undocumented names and a wrong \\param"; }
for expected in 'selfTestUndocumented() (function) of namespace tarn::utils is not documented' \
    'selfTestMember() (function) of class tarn::utils::log::v4::SplitConsoleSink is not documented' \
    'TARN_UTILS_SELF_TEST (macro definition) of file version.hpp is not documented' \
    "argument 'nmae' of command @param is not found"; do
    grep -qF -- "$expected" "$log" || { cat "$log" >&2; die "doxygen did not report: $expected"; }
done
echo "docs.sh: an undocumented function, member and macro and a wrong \\param each fail the reference"
