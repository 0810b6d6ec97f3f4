#!/bin/bash
# Boots vexorcd on a real 32-bit big-endian PowerPC kernel under
# qemu-system-ppc, the receiver a USB HID gadget read through hiddev, and
# prints the checks that the machine's init (init.cpp) makes. Needs root.
#   bash tests/kernel/run.sh                 the checks, then "kernel: N passed, N failed"
#   bash tests/kernel/run.sh --demo          the same session, showing what each peer got
# The kernel is built once per machine (niced, 5 to 14 minutes) from
# linux-source-6.1 and kernel.config into /var/cache/vexorcd-kernel/HASH (or $VEXO_KERNEL_CACHE/HASH).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
hide='^(\[[-=]+\]|\[  PASSED|qemu_e500|reboot: |[[:space:]]*$)'  # the suite's frame, the machine's own lines
case "${1:-}" in
"") mode=check hide="$hide|^\[ RUN " ;;
--demo) mode=demo ;;
*) sed -n '2,8p' "$0" | sed 's/^# \{0,1\}//'; exit 2 ;;
esac
fail() { echo "FAIL $*"; echo "kernel: 0 passed, 1 failed"; exit 1; }
[ "$(id -u)" = 0 ] || fail "run as root"
# shellcheck source=scripts/deps.sh
. "$root/scripts/deps.sh"
vexo_install_deps "${VEXO_KERNEL_PACKAGES[@]}" || fail "packages missing"

kver=$(dpkg-query -W -f='${Version}' linux-source-6.1)
# VEXO_KERNEL_CACHE moves the cache (to try a build without losing the kernel).
kcache=${VEXO_KERNEL_CACHE:-/var/cache/vexorcd-kernel}/$( { echo "$kver"; cat "$here/kernel.config"; } | sha256sum | cut -c1-16)
vmlinux=$kcache/vmlinux
# Objects (*.o, the host tools' included) that a build of kernel.config makes:
# the denominator of the progress lines, an estimate if the configuration grows.
kobjects=746
kernel_progress() {
    [ -f "$tree/.config" ] || { echo "unpacking the sources"; return; }
    local n
    n=$(find "$tree" -name '*.o' 2>/dev/null | wc -l)
    if [ -f "$tree/vmlinux.o" ]; then
        echo "linking vmlinux ($n objects)"
    else
        echo "$n of about $kobjects objects ($((n < kobjects ? n * 100 / kobjects : 99)) %)"
    fi
}
if [ ! -f "$vmlinux" ]; then
    # shellcheck source=scripts/progress.sh
    . "$root/scripts/progress.sh"
    t0=$SECONDS
    echo "building the PowerPC kernel once into $kcache (3 to 14 minutes; a line every 30 s)"
    mkdir -p "$kcache"
    tree=$(mktemp -d "$kcache/src.XXXXXX")
    trap 'rm -rf "$tree"' EXIT  # when built, failed or interrupted
    kmake=(nice -n 10 make -s ARCH=powerpc CROSS_COMPILE=powerpc-linux-gnu-)
    vexo_progress_start kernel kernel_progress
    ( cd "$tree" && tar -xf /usr/src/linux-source-6.1.tar.xz --strip-components=1 &&
      "${kmake[@]}" tinyconfig >/dev/null &&
      scripts/kconfig/merge_config.sh -m .config "$here/kernel.config" >/dev/null &&
      "${kmake[@]}" olddefconfig >/dev/null && "${kmake[@]}" -j"$(nproc)" vmlinux &&
      cp .config "$kcache/config" && powerpc-linux-gnu-strip -o vmlinux.stripped vmlinux &&
      mv vmlinux.stripped "$vmlinux" ) || { vexo_progress_stop; fail "kernel build"; }
    vexo_progress_stop
    echo "kernel built in $(vexo_progress_time $((SECONDS - t0)))"
fi

# The initramfs: our init, the PowerPC programs and the C library they need.
programs=(vexorcd vexorctl standin-audiod standin-mediacenter syslog-sink remote-sim)
( cd "$root" && cmake --preset ppc >/dev/null &&
  cmake --build --preset ppc --target "${programs[@]}" kernel-init >/dev/null ) || fail "PowerPC build"
bin=$root/build/ppc/bin out=$root/build/ppc/kernel
stage=$out/initramfs
rm -rf "$stage" && mkdir -p "$stage"/{bin,lib,dev,proc,sys}
powerpc-linux-gnu-strip -o "$stage/init" "$bin/kernel-init"
for p in "${programs[@]}"; do powerpc-linux-gnu-strip -o "$stage/bin/$p" "$bin/$p"; done
for lib in $(powerpc-linux-gnu-readelf -d "$stage/init" "$stage"/bin/* |
             sed -n 's/.*Shared library: \[\(.*\)\]/\1/p' | sort -u); do
    cp -L "/usr/powerpc-linux-gnu/lib/$lib" "$stage/lib/"
done
mknod "$stage/dev/console" c 5 1
( cd "$stage" && find . | cpio -o -H newc --quiet | gzip -9 ) >"$out/initramfs.cpio.gz"

# Boot; the init powers the machine off after its verdict.
log=$out/console.log t0=$SECONDS
timeout 300 qemu-system-ppc -M ppce500 -cpu e500mc -smp 2 -m 256 -nographic -no-reboot -nic none \
    -kernel "$vmlinux" -initrd "$out/initramfs.cpio.gz" \
    -append "console=ttyS0 panic=-1 quiet vexomode=$mode VEXO_IN_SANDBOX=1" </dev/null |
    sed -u 's/\r$//' | tee "$log" | grep --line-buffered -v -E "$hide" || true
[ "$mode" = demo ] && exit 0
echo "machine ran $((SECONDS - t0)) s; vmlinux $(du -k "$vmlinux" | cut -f1) KiB," \
    "initramfs $(du -k "$out/initramfs.cpio.gz" | cut -f1) KiB; console in $log"
grep -q -E '^kernel: [0-9]+ passed, [0-9]+ failed$' "$log" || { tail -n 20 "$log"; fail "the machine gave no verdict"; }
grep -q -E '^kernel: [0-9]+ passed, 0 failed$' "$log"
