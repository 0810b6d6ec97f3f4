#!/bin/bash
# Checks that the PowerPC vexorcd and vexorctl are reproducible: the same
# sources give the same bytes wherever they are built. Builds the two a second
# time with the ppc preset's settings from a copy of the sources in a
# temporary directory (out of tree, no compiler cache) and compares them with
# cmp against build/ppc's own, unstripped and stripped; where they differ,
# diffoscope shows how. Ends with "reproducible: N passed, N failed".
#
# Usage: scripts/reproducible.sh   (from a git checkout; builds build/ppc's two
#                                   targets first if they are not up to date)
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root" || exit 1
targets=(vexorcd vexorctl)
# A compiler cache could hand back objects built in another directory.
unset CMAKE_CXX_COMPILER_LAUNCHER CMAKE_C_COMPILER_LAUNCHER
# shellcheck source=scripts/progress.sh
. scripts/progress.sh

pass=0
fail=0
verdict() {
    echo "reproducible: ${pass} passed, ${fail} failed"
    [ "$fail" -eq 0 ]
    exit
}
t0=$SECONDS
work=$(mktemp -d "${TMPDIR:-/tmp}/vexorcd-reproducible.XXXXXX") || { fail=1; verdict; }
trap 'rm -rf "$work"' EXIT

# The preset's own build, then the copy: every file git knows of or would add,
# as it stands in the working tree (so uncommitted changes count on both sides).
if ! { cmake --preset ppc && cmake --build --preset ppc --target "${targets[@]}"; } >"$work/ppc.log" 2>&1; then
    cat "$work/ppc.log"
    echo "FAIL the ppc preset's build"
    fail=1
    verdict
fi
rm -f build/ppc/reproducible-*.txt  # reports of an earlier run
mkdir "$work/src"
if ! git ls-files -z --cached --others --exclude-standard |
    tar --null -T - --ignore-failed-read -cf - 2>/dev/null | tar -xf - -C "$work/src"; then
    echo "FAIL copying the sources (not a git checkout?)"
    fail=1
    verdict
fi
# About a minute on a loaded machine: a line every 30 s with make's percentage.
# shellcheck disable=SC2317 # called by the progress reporter
second_progress() {
    local pct
    pct=$(sed -n 's/^\[ *\([0-9]*\)%\].*/\1/p' "$work/second.log" | tail -n 1)
    echo "second build ${pct:-0} %"
}
vexo_progress_start reproducible second_progress
if ! { (cd "$work/src" && cmake --preset ppc -B "$work/build") &&
       cmake --build "$work/build" -j2 --target "${targets[@]}"; } >"$work/second.log" 2>&1; then
    vexo_progress_stop
    tail -n 40 "$work/second.log"
    echo "FAIL the second build, from a copy of the sources (its log above)"
    fail=1
    verdict
fi
vexo_progress_stop

same() {  # program, kind, first file, second file
    if cmp "$3" "$4"; then
        echo "ok   $1, $2"
        pass=$((pass + 1))
    else
        local report=$root/build/ppc/reproducible-$1-$2.txt
        diffoscope --text "$report" "$3" "$4" >/dev/null 2>&1
        echo "FAIL $1, $2: differs when built in $work/build; diffoscope's report: $report"
        # What differs, and the differing strings (a path, a date) if any.
        grep -E '^├── ' "$report" | head -n 12
        awk '/^├── strings/ {p = 1; next} /^├── / {p = 0} p && /^│ [-+]/' "$report" | head -n 20
        fail=$((fail + 1))
    fi
}
for t in "${targets[@]}"; do
    same "$t" unstripped "build/ppc/bin/$t" "$work/build/bin/$t"
    powerpc-linux-gnu-strip -o "$work/$t.first" "build/ppc/bin/$t"
    powerpc-linux-gnu-strip -o "$work/$t.second" "$work/build/bin/$t"
    same "$t" stripped "$work/$t.first" "$work/$t.second"
done
echo "second build and comparison in $((SECONDS - t0)) s"
verdict
