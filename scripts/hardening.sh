#!/bin/bash
# Checks with Debian's hardening-check (devscripts) that the programs we ship,
# vexorcd and vexorctl as the release and ppc presets build them, are
# hardened: PIE, stack protector, fortified C library calls, read-only
# relocations and immediate binding must all say "yes". Its two other lines
# are not judged: for stack-clash probes it knows only the looped form, while
# g++ unrolls the probes of our few frames over a page (objdump shows
# "sub $0x1000,%rsp; orq $0x0,(%rsp)"), and it cannot disassemble PowerPC; the
# x86-64 control-flow mark needs C library start files that carry it, which
# Debian 12's do not (our own objects have it: -fcf-protection).
# Ends with "hardening: N passed, N failed".
#
# Usage: scripts/hardening.sh   (after cmake --build --preset release and ppc)
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1

lines=('Position Independent Executable' 'Stack protected' 'Fortify Source functions'
       'Read-only relocations' 'Immediate binding')
pass=0
fail=0
for preset in release ppc; do
    for prog in vexorcd vexorctl; do
        exe=build/$preset/bin/$prog
        if [ ! -f "$exe" ]; then
            echo "FAIL $preset $prog: $exe not built"
            fail=$((fail + 1))
            continue
        fi
        # objdump complains on stderr about PowerPC; the report is on stdout.
        report=$(hardening-check "$exe" 2>/dev/null)
        bad=""
        for line in "${lines[@]}"; do
            grep -qE "^ $line: yes" <<<"$report" || bad+="$(grep -E "^ $line:" <<<"$report" || echo " $line: missing")"$'\n'
        done
        if [ -z "$bad" ]; then
            echo "ok   $preset $prog"
            pass=$((pass + 1))
        else
            echo "FAIL $preset $prog:"
            printf '%s' "$bad"
            fail=$((fail + 1))
        fi
    done
done
echo "hardening: ${pass} passed, ${fail} failed"
[ "$fail" -eq 0 ]
