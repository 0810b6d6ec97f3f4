# shellcheck shell=bash
# The PowerPC kernel that tests/kernel/run.sh boots: built once per machine
# (niced, 5 to 14 minutes, a progress line every 30 s) from Debian's
# linux-source-6.1 and tests/kernel/kernel.config over tinyconfig, and kept in
# /var/cache/vexorcd-kernel/HASH ($VEXO_KERNEL_CACHE/HASH, to try a build
# without losing the kernel). Sourced after scripts/deps.sh has installed
# VEXO_KERNEL_PACKAGES:
#   vexo_ppc_kernel   sets vmlinux to the kernel's path, building it first
#                     if needed; returns 1 when the build fails

# Objects (*.o, the host tools' included) that a build of kernel.config makes:
# the denominator of the progress lines, an estimate if the configuration grows.
VEXO_KERNEL_OBJECTS=746

vexo_ppc_kernel_progress() {
    local tree=$1 n
    [ -f "$tree/.config" ] || { echo "unpacking the sources"; return; }
    n=$(find "$tree" -name '*.o' 2>/dev/null | wc -l)
    if [ -f "$tree/vmlinux.o" ]; then
        echo "linking vmlinux ($n objects)"
    else
        echo "$n of about $VEXO_KERNEL_OBJECTS objects ($((n < VEXO_KERNEL_OBJECTS ? n * 100 / VEXO_KERNEL_OBJECTS : 99)) %)"
    fi
}

vexo_ppc_kernel() {
    local root config kcache t0 status=0
    root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
    config=$root/tests/kernel/kernel.config
    kcache=${VEXO_KERNEL_CACHE:-/var/cache/vexorcd-kernel}/$( { dpkg-query -W -f='${Version}' linux-source-6.1; echo; cat "$config"; } | sha256sum | cut -c1-16)
    vmlinux=$kcache/vmlinux
    [ -f "$vmlinux" ] && return 0
    # shellcheck source=scripts/progress.sh
    . "$root/scripts/progress.sh"
    t0=$SECONDS
    echo "building the PowerPC kernel once into $kcache (3 to 14 minutes; a line every 30 s)"
    mkdir -p "$kcache"
    vexo_kernel_tree=$(mktemp -d "$kcache/src.XXXXXX")
    trap 'rm -rf "$vexo_kernel_tree"' EXIT  # when built, failed or interrupted
    local kmake=(nice -n 10 make -s ARCH=powerpc CROSS_COMPILE=powerpc-linux-gnu-)
    vexo_progress_start kernel vexo_ppc_kernel_progress "$vexo_kernel_tree"
    ( cd "$vexo_kernel_tree" && tar -xf /usr/src/linux-source-6.1.tar.xz --strip-components=1 &&
      "${kmake[@]}" tinyconfig >/dev/null &&
      scripts/kconfig/merge_config.sh -m .config "$config" >/dev/null &&
      "${kmake[@]}" olddefconfig >/dev/null && "${kmake[@]}" -j"$(nproc)" vmlinux &&
      cp .config "$kcache/config" && powerpc-linux-gnu-strip -o vmlinux.stripped vmlinux &&
      mv vmlinux.stripped "$vmlinux" ) || status=1
    vexo_progress_stop
    [ "$status" = 0 ] && echo "kernel built in $(vexo_progress_time $((SECONDS - t0)))"
    return "$status"
}
