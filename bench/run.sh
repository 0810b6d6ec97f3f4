#!/bin/bash
# The daemon's benchmarks in one command, as root, from anywhere:
#
#     bash bench/run.sh            measure; the table goes to build/bench-release/RESULTS.md
#     bash bench/run.sh --update   measure, and also replace the tracked bench/RESULTS.md
#
# Installs what it misses (strace, valgrind), builds a native Release build
# with the benchmark programs (build/bench-release) and the PowerPC Release
# build (build/bench-ppc), runs the daemon inside scripts/sandbox.sh to measure
# it and prints the table. The tracked bench/RESULTS.md changes only with
# --update, so that a run on another machine leaves the tree clean.
#
# Shorter runs for a quick look: BENCH_ACTIONS, BENCH_OPEN_ACTIONS (each
# costs 200 ms), BENCH_SENDERS, BENCH_PER_SENDER, BENCH_IDLE_SECONDS.
set -euo pipefail
update=0
case "${1:-}" in
"") ;;
--update) update=1 ;;
*) echo "usage: bash bench/run.sh [--update]" >&2; exit 2 ;;
esac
cd "$(dirname "$0")/.."
root=$PWD
# shellcheck source=scripts/deps.sh
. scripts/deps.sh
vexo_install_deps strace valgrind binutils

native=$root/build/bench-release
ppc=$root/build/bench-ppc
echo "=== build: native Release and PowerPC Release"
cmake -S . -B "$native" -DCMAKE_BUILD_TYPE=Release -DVEXO_BENCH=ON -DVEXO_TESTS=OFF >/dev/null
cmake --build "$native" -j2 --target vexorcd vexobench vexoalloc vexohot remote-sim syslog-sink
cmake -S . -B "$ppc" --toolchain cmake/powerpc-linux-gnu.cmake -DCMAKE_BUILD_TYPE=Release \
    -DVEXO_TESTS=OFF >/dev/null
cmake --build "$ppc" -j2 --target vexorcd

load=$(cut -d' ' -f1-3 /proc/loadavg)
raw=$native/bench-raw.txt
: >"$raw"
echo "=== measure (inside scripts/sandbox.sh)"
status=0
emulator=$(sed -n 's/^set(CMAKE_CROSSCOMPILING_EMULATOR \(.*\))$/\1/p' cmake/powerpc-linux-gnu.cmake)
# shellcheck disable=SC2086  # the emulator and its options, one word each
scripts/sandbox.sh bash bench/measure.sh "$native/bin" "$raw" "$ppc/bin/vexorcd" $emulator || status=1

# Sizes of the stripped daemons and what the target binary needs at run time.
strip -o "$native/vexorcd.stripped" "$native/bin/vexorcd"
powerpc-linux-gnu-strip -o "$ppc/vexorcd.stripped" "$ppc/bin/vexorcd"
{
    echo "size.x86_64=$(stat -c %s "$native/vexorcd.stripped")"
    echo "size.ppc=$(stat -c %s "$ppc/vexorcd.stripped")"
    echo "size.x86_64_sections=$(size "$native/vexorcd.stripped" | awk 'NR == 2 {printf "text %d, data %d, bss %d", $1, $2, $3}')"
    echo "size.ppc_sections=$(powerpc-linux-gnu-size "$ppc/vexorcd.stripped" | awk 'NR == 2 {printf "text %d, data %d, bss %d", $1, $2, $3}')"
    echo "needed.ppc=$(powerpc-linux-gnu-readelf -d "$ppc/bin/vexorcd" | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p' | paste -sd' ')"
    echo "needed.x86_64=$(readelf -d "$native/bin/vexorcd" | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p' | paste -sd' ')"
} >>"$raw"

# ---- The table -------------------------------------------------------------
get() { sed -n "s/^$1=//p" "$raw" | tail -n 1; }
ms() { awk -v v="$1" 'BEGIN {if (v == "") print "?"; else printf "%.1f", v / 1000}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {if (a == "" || b == "" || b == 0) print "?"; else printf "%.1f", a / b}'; }

cpu=$(awk -F': ' '/^model name/ {print $2; exit}' /proc/cpuinfo)
mem=$(awk '/^MemTotal/ {printf "%.0f GiB", $2 / 1048576}' /proc/meminfo)
commit=$(git rev-parse --short HEAD)
git diff --quiet HEAD -- src || commit="$commit (with uncommitted changes in src/)"
cxx=$(g++ --version | head -n 1)
pcxx=$(powerpc-linux-gnu-g++ --version | head -n 1)
instr_rows=$(for k in $(sed -n 's/^instr\.\([^=]*\)=.*/\1/p' "$raw"); do
    echo "| 6 | instructions per call (x86-64, callgrind): $(get "instr_what\.$k") | $(get "instr\.$k") | |"
done)

results=$(cat <<EOF
# Benchmark results

Written by \`bash bench/run.sh\` (as root) on $(date -u '+%Y-%m-%d %H:%M UTC'), commit $commit.
The daemon runs inside scripts/sandbox.sh with its built-in paths; the load
generator and the stand-in audio daemon are one process (bench/vexobench.cpp,
built on the tools' action sender and audio peer) with one monotonic clock. Run-time figures are of the native build; the
PowerPC build is measured for size and run-time libraries, and timed starting under qemu-ppc.

## Machine and build

| | |
|---|---|
| CPU | $cpu, $(nproc) cores, $mem |
| system | Debian $(cat /etc/debian_version), Linux $(uname -r) |
| load average at start | $load (the machine is shared; latency and CPU figures move with it) |
| native build | $cxx, CMake Release (-O3), build/bench-release |
| target build | $pcxx, CMake Release, build/bench-ppc |

## Figures

| # | figure | value | the design's bound or minimum |
|---|---|---|---|
| 1 | action to audio record, receiver closed: median / p99 / max (n=$(get closed.n)) | $(get closed.median_us) / $(get closed.p99_us) / $(get closed.max_us) µs | one loop turn: the 100 µs pause plus the polls |
| 1 | baseline, a minimal blocking relay without the daemon: median / p99 / max (n=$(get baseline.n)) | $(get baseline.median_us) / $(get baseline.p99_us) / $(get baseline.max_us) µs | |
| 1 | daemon / baseline, median | $(ratio "$(get closed.median_us)" "$(get baseline.median_us)") x | |
| 1 | action to audio record, receiver open: median / p99 / max (n=$(get open.n), sent at random points of the wait) | $(ms "$(get open.median_us)") / $(ms "$(get open.p99_us)") / $(ms "$(get open.max_us)") ms | at most the 200 ms receiver wait plus one exchange |
| 1 | actions lost or wrong in the latency runs | closed $(get closed.lost) / $(get closed.wrong), open $(get open.lost) / $(get open.wrong) | 0 |
| 2 | sustained throughput, $(get throughput.senders) concurrent senders | $(get throughput.per_second) actions/s ($(get throughput.received) in $(get throughput.seconds) s) | one action per loop turn |
| 2 | actions lost / duplicated / garbled / refused | $(get throughput.lost) / $(get throughput.duplicated) / $(get throughput.garbled) / $(get throughput.send_failed) of $(get throughput.sent) | 0: every action exactly once |
| 3 | system calls per idle loop turn, receiver closed | $(get idle_closed.syscalls_per_turn) ($(get idle_closed.breakdown)) | 3: the pause, the accept poll, the client poll |
| 3 | system calls per idle loop turn, receiver open | $(get idle_open.syscalls_per_turn) ($(get idle_open.breakdown)) | 4: the same and the receiver's wait |
| 3 | control-socket path checks per second idle, receiver closed / open (left out of the turns above) | $(get idle_closed.path_checks_per_s) / $(get idle_open.path_checks_per_s) | 1: one lstat a second |
| 3 | system calls per action beyond the idle turn, receiver closed | $(get action.syscalls) ($(get action.breakdown)) | 12: accept, 2 fcntl, read, close; socket, connect, 2 waits, write, read, close |
| 3 | CPU time per second idle, receiver closed: utime+stime / on CPU (schedstat) | $(get idle_closed.cpu_ms_per_s) / $(get idle_closed.oncpu_ms_per_s) ms, $(get idle_closed.turns_per_s) turns/s | the 100 µs pause sets the pace |
| 3 | CPU time per second idle, receiver open: utime+stime / on CPU (schedstat) | $(get idle_open.cpu_ms_per_s) / $(get idle_open.oncpu_ms_per_s) ms, $(get idle_open.turns_per_s) turns/s | 5 turns/s |
| 4 | peak RSS (VmHWM) after all the runs above | $(get memory.vmhwm_kb) kB | |
| 4 | heap allocations after start-up, over every road (exercise: $(get exercise.records) records) | $(get alloc.loop_allocs) ($(get alloc.loop_bytes) bytes) | 0 |
| 4 | heap allocations during start-up | $(get alloc.startup_allocs) ($(get alloc.startup_bytes) bytes) | |
| 4 | a start, from the command until it returns with the daemon ready: median of 9, x86-64 / PowerPC under qemu-ppc | $(ms "$(get start.native_us)") / $(ms "$(get start.ppc_us)") ms | |
| 5 | stripped daemon, x86-64 | $(get size.x86_64) bytes ($(get size.x86_64_sections)) | |
| 5 | stripped daemon, PowerPC | $(get size.ppc) bytes ($(get size.ppc_sections)) | |
| 5 | shared libraries of the PowerPC daemon | $(get needed.ppc) | libc only |
| 5 | shared libraries of the x86-64 daemon | $(get needed.x86_64) | |
$instr_rows

Syslog lines during the measured runs: $(get syslog.measured_runs) (none expected); during the
exercise of the failure roads: $(get syslog.exercise).

## Reading the figures

- Latency is timed from the sender's connect to the last byte of the record
  at the audio daemon, each action sent at a random point of the loop turn
  (or of the receiver's wait). The baseline relay does the same two socket
  exchanges (the daemon's own dispatch and audio client) with a blocking
  accept and no pause, so the ratio is what the 100 µs pause and the polling
  cost.
- The one system call per action above the design's twelve is the send
  time-out set on the audio socket: it bounds the connect, so that an audio
  daemon whose listen queue is full cannot stop the loop for ever.
- Allocations are counted by bench/alloc_count.cpp, preloaded into the
  daemon; start-up ends at the first pause of the loop. The exercise covers
  actions, odd clients, a full client table, the audio daemon absent, silent
  and closing, the receiver with short, long and volume presses, bad reports,
  a media-center interface and the hot-plug signals.
- A start is timed from the command until it returns, which it does once
  the detached daemon has written its pid, opened its drivers and installed
  its handlers; under the emulator each process start costs far more than
  on the board.
- Callgrind counts a \`rep stosb\` once per byte: zeroing the 8 KiB record
  reads as about 8,200 instructions, though the CPU runs it as one string
  instruction. The record-building figures leave out the exchange itself.
- The PowerPC file size includes the padding that aligns the data segment to
  64 KiB in the file; text and data are what is loaded. Run-time figures are
  of the native build: the PowerPC one would be timed under an emulator.

## Cost of the hardening flags

Every program is built with -fstack-protector-strong, -D_FORTIFY_SOURCE=3,
-fstack-clash-protection, -fcf-protection (x86-64), -z relro -z now and PIE.
Measured once, on one commit, the default build against
-DVEXO_HARDENING=OFF, run back to back and alternately on the shared machine
(load average 8 to 10 on 2 cores; four runs of each, 2,000 and 5,000 actions,
20 with the receiver open):

| figure | without | with |
|---|---|---|
| stripped daemon, PowerPC | 67,432 bytes (text 34,704, data 1,491) | 67,204 bytes (text 35,543, data 1,515) |
| stripped vexorctl, PowerPC | 67,284 bytes (text 44,451) | 67,084 bytes (text 45,561) |
| stripped daemon, x86-64 | 35,600 bytes (text 24,100) | 35,080 bytes (text 25,019) |
| action to audio record, receiver closed: medians of the four runs | 191.0, 150.5, 187.3, 153.7 µs | 189.6, 156.8, 183.4, 168.1 µs |
| action to audio record, receiver open: medians | 87.2, 87.5, 90.2, 86.9 ms | 87.0, 88.0, 87.1, 94.6 ms |
| instructions per call: key-map lookup, hold step | 10 to 94, 41 | 11 to 95, 49 |
| instructions per call: record building, profile search | 1,069 to 9,083; 11,065 | 1,092 to 9,120; 11,054 |

The code grows by 2.4 % (stack canaries, checked library calls, stack
probes, an endbr64 at each function entry); the files shrink a little
because the writable segment lands lower in its 64 KiB-aligned page.
Latency moves less than the machine's own spread from run to run. The
instruction counts, which do not depend on the load, give the price per
call: 1 for a key-map lookup (the endbr64), 8 for a hold step, 23 to 37 for
building a record.

## Changes made from these figures

- The loop made 6 heap allocations (8,716 bytes), all the C library's lazy
  ones: the time zone at the first syslog message and the stdout buffer at
  the first device line of a receiver opened by SIGUSR1. Start-up now loads
  the zone and leaves stdout unbuffered: 0.
- The playlist record forms zeroed all 8,196 bytes of the request before
  copying 7,872 of them over; they now zero only the 320-byte tail: about
  9,250 instructions down to about 1,070 per command.
EOF
)
echo "$results"
echo "$results" >"$native/RESULTS.md"
if [ "$update" = 1 ]; then
    cp "$native/RESULTS.md" bench/RESULTS.md
    echo "(written to $native/RESULTS.md and bench/RESULTS.md; raw figures in $raw)"
else
    echo "(written to $native/RESULTS.md; bench/RESULTS.md is replaced only with --update; raw figures in $raw)"
fi

# The budget that holds whatever the machine's speed: the command fails
# when the daemon costs more than its design asks for.
over() { echo "OVER BUDGET: $*"; status=1; }
[ "$(get alloc.loop_allocs)" = 0 ] || over "heap allocations after start-up: $(get alloc.loop_allocs)"
[ "$(get idle_closed.syscalls_per_turn)" = 3.00 ] || over "system calls per idle turn, receiver closed: $(get idle_closed.syscalls_per_turn)"
[ "$(get idle_open.syscalls_per_turn)" = 4.00 ] || over "system calls per idle turn, receiver open: $(get idle_open.syscalls_per_turn)"
for l in idle_closed idle_open; do
    awk -v c="$(get $l.path_checks_per_s)" 'BEGIN {exit !(c != "" && c <= 1.2)}' ||
        over "control-socket path checks per second, $l: $(get $l.path_checks_per_s)"
done
[ "$(get throughput.lost)/$(get throughput.duplicated)/$(get throughput.garbled)" = 0/0/0 ] ||
    over "throughput lost/duplicated/garbled: $(get throughput.lost)/$(get throughput.duplicated)/$(get throughput.garbled)"
[ "$(get needed.ppc)" = libc.so.6 ] || over "PowerPC run-time libraries: $(get needed.ppc)"
[ "$(get syslog.measured_runs)" = 0 ] || over "syslog lines during the measured runs: $(get syslog.measured_runs)"
exit "$status"
