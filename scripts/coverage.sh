#!/bin/bash
# Line coverage of the native suite, per module and in total for src/ and
# tools/, and the floor that keeps a whole module from going dark:
#   every module of src/ and of tools/vexorctl/   80 % of its lines or more
#   src/ as a whole                               92 % or more
# A module is a .cpp/.hpp pair (its header's inline functions count with it).
# The asan preset is built with --coverage, so its own suite run leaves the
# counts; this script reads them with gcovr. Lines that only a real hiddev
# node reaches (the identification ioctls succeeding) are left to the kernel
# tier (tests/kernel/run.sh), which runs the PowerPC build without counters.
# Ends with the totals line and "coverage: N passed, N failed" (one check per
# module under the floor's rule, and one for src/ as a whole). Needs root,
# like the tests.
#
# Usage: scripts/coverage.sh [--report-only] [--build DIR]
#   --report-only  read the counts the last suite run of the build left (the
#                  test command runs the asan suite first); build and run nothing
#   --build DIR    the build with counters (default build/asan)
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=build/asan
run=1
while [ $# -gt 0 ]; do
    case $1 in
    --report-only) run=0; shift ;;
    --build) build=${2:?}; shift 2 ;;
    -h | --help) sed -n '2,18s/^# \{0,1\}//p' "$0"; exit 0 ;;
    *) sed -n '16,18s/^# \{0,1\}//p' "$0" >&2; exit 2 ;;
    esac
done

MODULE_FLOOR=80
SRC_FLOOR=92

fail() { echo "coverage: $*"; echo "coverage: 0 passed, 1 failed"; exit 1; }

if [ "$run" = 1 ]; then
    # shellcheck source=scripts/deps.sh
    . scripts/deps.sh
    vexo_install_deps || fail "packages missing"
    { cmake --preset asan >/dev/null && cmake --build --preset asan; } || fail "the asan build failed"
    # Counts of an earlier run would credit lines that this suite no longer runs.
    find "$build" -name '*.gcda' -delete
    ctest --preset asan || echo "coverage: the suite failed; the figures below are of what ran"
fi
find "$build" -name '*.gcda' -print -quit | grep -q . ||
    fail "no counts in $build: build it with the asan preset and run its suite first"

json=$(mktemp)
trap 'rm -f "$json"' EXIT
gcovr --root "$root" --object-directory "$build" --filter 'src/' --filter 'tools/' \
    --json-summary "$json" "$build" >/dev/null 2>&1 || fail "gcovr could not read the counts in $build"

python3 - "$json" "$MODULE_FLOOR" "$SRC_FLOOR" <<'EOF'
import json, os, sys
summary, module_floor, src_floor = json.load(open(sys.argv[1])), float(sys.argv[2]), float(sys.argv[3])
modules = {}
for f in summary["files"]:
    name = os.path.splitext(f["filename"])[0]
    got = modules.setdefault(name, [0, 0])
    got[0] += f["line_covered"]
    got[1] += f["line_total"]
def pct(c, t):
    return 100.0 * c / t if t else 100.0
def floored(name):  # the modules the per-module floor applies to
    return name.startswith("src/") or name.startswith("tools/vexorctl/")
passed = failed = 0
print(f"{'module':40} {'lines':>6} {'run':>6} {'cover':>7}")
totals = {}
for name in sorted(modules):
    c, t = modules[name]
    if t == 0:
        continue
    top = name.split("/")[0]
    totals.setdefault(top, [0, 0])
    totals[top][0] += c
    totals[top][1] += t
    mark = ""
    if floored(name):
        if pct(c, t) >= module_floor:
            passed += 1
        else:
            failed += 1
            mark = f"  BELOW {module_floor:.0f} %"
    print(f"{name:40} {t:6} {c:6} {pct(c, t):6.1f} %{mark}")
src = totals.get("src", [0, 0])
if pct(*src) >= src_floor:
    passed += 1
else:
    failed += 1
    print(f"src/ as a whole is BELOW {src_floor:.0f} %")
print("total: " + ", ".join(f"{top}/ {pct(c, t):.1f} % of {t} lines" for top, (c, t) in sorted(totals.items())))
print(f"coverage: {passed} passed, {failed} failed")
sys.exit(1 if failed else 0)
EOF
