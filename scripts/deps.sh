# Debian packages that building, testing and the demo need; sourced by the
# scripts. Installs only what is missing, so that a prepared machine is not
# touched (and needs no network).
VEXO_PACKAGES=(
    cmake make g++ googletest
    g++-powerpc-linux-gnu qemu-user
    util-linux mount procps groff-base
    clang libclang-rt-14-dev cppcheck clang-tidy systemd
    devscripts diffoscope-minimal gcovr python3
)
# What tests/kernel/run.sh adds: a PowerPC kernel built from source, booted
# under system emulation.
VEXO_KERNEL_PACKAGES=(
    linux-source-6.1 flex bison bc cpio xz-utils libssl-dev libelf-dev qemu-system-ppc
)

# The packages given that are not installed, one a line.
vexo_deps_missing() {
    local p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || echo "$p"
    done
}

vexo_install_deps() {
    local missing=()
    mapfile -t missing < <(vexo_deps_missing "${VEXO_PACKAGES[@]}" "$@")
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" != 0 ]; then
        echo "missing Debian packages: ${missing[*]} (run as root to install them)" >&2
        return 1
    fi
    echo "installing: ${missing[*]}"
    # Minutes on a fresh machine (the kernel's sources alone are large): a
    # line every 30 s says how many are in.
    # shellcheck source=scripts/progress.sh
    . "$(dirname "${BASH_SOURCE[0]}")/progress.sh"
    vexo_progress_start installing vexo_deps_installed "${missing[@]}"
    local rc=0
    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null || rc=$?
    vexo_progress_stop
    return "$rc"
}

# "N of M packages in", over the packages given.
vexo_deps_installed() { echo "$(($# - $(vexo_deps_missing "$@" | wc -l))) of $# packages in"; }
