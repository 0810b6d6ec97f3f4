# shellcheck shell=bash
# Progress of a long step that would otherwise stay silent, the way build
# tools show it: every VEXO_PROGRESS_SECONDS (default 30) one line
# "LABEL: <how far, from PROBE>, <time> so far". Sourced by the scripts:
#   vexo_progress_start LABEL PROBE [ARG...]   PROBE prints how far the step is
#   ...the step...
#   vexo_progress_stop
# The reporter is a background subshell that stops by itself when the script
# that started it has gone, so an interrupted step leaves nothing behind.

# "75 s" or "3 min 05 s".
vexo_progress_time() {
    if [ "$1" -lt 60 ]; then
        echo "$1 s"
    else
        printf '%d min %02d s\n' $(($1 / 60)) $(($1 % 60))
    fi
}

# Starts the reporter (one at a time; its pid in vexo_progress_pid).
vexo_progress_start() {
    local label=$1 parent=$$ t0
    shift
    t0=$(date +%s)
    (
        # The sleep must not hold the script's output open: a reader of a
        # pipe (tee) would wait for it after the script has ended.
        while sleep "${VEXO_PROGRESS_SECONDS:-30}" >/dev/null 2>&1 &&
            kill -0 "$parent" 2>/dev/null; do
            echo "$label: $("$@"), $(vexo_progress_time $(($(date +%s) - t0))) so far"
        done
    ) &
    vexo_progress_pid=$!
}

# Stops the reporter started last.
vexo_progress_stop() {
    [ -n "${vexo_progress_pid:-}" ] || return 0
    kill "$vexo_progress_pid" 2>/dev/null || true
    wait "$vexo_progress_pid" 2>/dev/null || true
    vexo_progress_pid=""
}
