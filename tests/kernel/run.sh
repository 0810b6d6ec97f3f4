#!/bin/bash
# Boots vexorcd on a real 32-bit big-endian PowerPC kernel under
# qemu-system-ppc, the receiver a USB HID gadget read through hiddev, and
# prints the checks that the machine's init (init.cpp) makes. Needs root.
#   bash tests/kernel/run.sh                 the checks, then "kernel: N passed, N failed"
#   bash tests/kernel/run.sh --demo          the same session, showing what each peer got
# The kernel is built once per machine by scripts/ppc-kernel.sh (5 to 14 minutes).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
hide='^(\[[-=]+\]|\[  PASSED|qemu_e500|reboot: |[[:space:]]*$)'  # the suite's frame, the machine's own lines
case "${1:-}" in
"") mode=check hide="$hide|^\[ RUN " ;;
--demo) mode=demo ;;
*) sed -n '2,7p' "$0" | sed 's/^# \{0,1\}//'; exit 2 ;;
esac
fail() { echo "FAIL $*"; echo "kernel: 0 passed, 1 failed"; exit 1; }
[ "$(id -u)" = 0 ] || fail "run as root"
# shellcheck source=scripts/deps.sh
. "$root/scripts/deps.sh"
vexo_install_deps "${VEXO_KERNEL_PACKAGES[@]}" || fail "packages missing"

# shellcheck source=scripts/ppc-kernel.sh
. "$root/scripts/ppc-kernel.sh"
vexo_ppc_kernel || fail "kernel build"

# The initramfs: our init, the PowerPC programs and the C library they need.
programs=(vexorcd vexorctl standin-audiod syslog-sink remote-sim)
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
