#!/bin/bash
# Static analysis of the daemon and its tools (src/ and tools/): cppcheck for
# the 64-bit host and for a 32-bit platform like the target, and clang-tidy
# with the checks of .clang-tidy over a compile database of the native build,
# and systemd-analyze verify over the sample systemd unit. All must be clean; a finding that is wrong is suppressed where it stands,
# with the reason beside it. Ends with "lint: N passed, N failed".
#
# Usage: scripts/lint.sh        (from anywhere; VEXO_LINT_BUILD, default build/lint,
#                                is where the compile database is made)
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=${VEXO_LINT_BUILD:-build/lint}
# shellcheck source=scripts/progress.sh
. scripts/progress.sh

pass=0
fail=0
step() {  # name, then the command
    local name=$1
    shift
    echo "=== lint: $name"
    if "$@"; then
        pass=$((pass + 1))
    else
        echo "lint: $name found problems"
        fail=$((fail + 1))
    fi
}

cppcheck_all() {
    local platform rc=0
    for platform in unix64 unix32; do
        cppcheck --enable=warning,performance,portability --error-exitcode=1 --std=c++20 \
            --inline-suppr --quiet --platform="$platform" -I src -I tools src tools || rc=1
    done
    return "$rc"
}

clang_tidy_all() {
    # Only a compile database is needed: configure, do not build.
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVEXO_TESTS=OFF \
        -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >"$build.log" 2>&1 || { cat "$build.log"; return 1; }
    rm -f "$build.log"
    local files
    mapfile -t files < <(ls src/*/*.cpp tools/*.cpp tools/*/*.cpp)
    # A minute or more on a loaded machine: each batch notes its files done,
    # for the progress lines.
    : >"$build/clang-tidy.done"
    vexo_progress_start clang-tidy tidy_progress "${#files[@]}"
    # shellcheck disable=SC2016 # the batch's own arguments, expanded by its shell
    printf '%s\n' "${files[@]}" |
        xargs -P 2 -n 4 bash -c 'clang-tidy -p "$1" --quiet "${@:2}"; printf "%s\n" "${@:2}" >>"$1/clang-tidy.done"' _ "$build" 2>&1 |
        grep -vE '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$|^Suppressed [0-9]+ warnings|^Use -header-filter|^Error while processing' |
        tee "$build/clang-tidy.log"
    vexo_progress_stop
    ! grep -qE '(warning|error):' "$build/clang-tidy.log"
}

tidy_progress() { echo "$(wc -l <"$build/clang-tidy.done") of $1 files"; }

# The unit as systemd would load it; needs no running systemd. The one
# complaint allowed is that the daemon is not installed here (the manual page
# it names is not either: --man=no).
verify_unit() {
    local unit=contrib/vexorcd.service out rc
    out=$(SYSTEMD_LOG_LEVEL=notice systemd-analyze verify --man=no "$unit" 2>&1)
    rc=$?
    local missing="vexorcd.service: Command $(sed -n 's/^ExecStart=//p' "$unit") is not executable: No such file or directory"
    local rest
    rest=$(grep -vxF -- "$missing" <<<"$out")
    [ -n "$rest" ] && echo "$rest"
    [ -z "$rest" ] && { [ "$rc" -eq 0 ] || grep -qxF -- "$missing" <<<"$out"; }
}

step cppcheck cppcheck_all
mkdir -p "$build"
step clang-tidy clang_tidy_all
step systemd-unit verify_unit
echo "lint: ${pass} passed, ${fail} failed"
[ "$fail" -eq 0 ]
