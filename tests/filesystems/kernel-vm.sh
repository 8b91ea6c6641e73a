#!/bin/bash
# The filesystem matrix (run.sh beside this script) on the kernel drivers
# this machine's kernel may lack: NFSv3 and NFSv4.2 (the kernel's server, an
# ext4 export), SMB1 with unix extensions and SMB 3.1.1 (smbd and the
# kernel's cifs client), and vfat, exfat, f2fs, udf and ext4 with casefold on
# loop images, those with power cuts in the middle of a run through
# dm-flakey. It boots Debian's kernel (linux-image-amd64) in qemu with
# software emulation, with this machine's root shared read-only over 9p as
# the machine's root, no network card (the servers listen on 127.0.0.1
# inside), and a busybox initramfs made here; prints the matrix's case lines
# as the machine runs, and its tables at the end. About 70 times slower than
# this machine: run it on its own, not in CI.
# Usage: tests/filesystems/kernel-vm.sh path/to/renumber
# Packages: qemu-system-x86 linux-image-amd64 busybox-static cpio file
# iproute2 nfs-kernel-server samba cifs-utils dosfstools exfatprogs f2fs-tools
# udftools e2fsprogs strace dmsetup g++
# Exits 77, as automake counts a skip, when it could not test what it was
# asked to, saying which package is missing.
set -uo pipefail

# RENUMBER_FILESYSTEMS may name a few of them, to test those alone.
filesystems=${RENUMBER_FILESYSTEMS:-vfat exfat f2fs udf ext4_casefold nfs3 nfs4_2 smb1_unix smb3_1_1}

# Inside the machine: first the scripts copied, so that changes to them on
# this machine meanwhile do not reach a run that reads them as it goes.
if [ "${1:-}" = --in-machine ]; then
    mkdir -p /tmp/scripts/filesystems /tmp/scripts/helpers
    cp "$(dirname "$0")"/*.sh /tmp/scripts/filesystems/
    cp "$(dirname "$0")/../helpers/power_cut.cpp" /tmp/scripts/helpers/
    exec bash "/tmp/scripts/filesystems/$(basename "$0")" --in-machine-copied "$2"
fi
# Then writable folders over the read-only root, loopback up, the matrix,
# and power off.
if [ "${1:-}" = --in-machine-copied ]; then
    filesystems=$(sed -n 's/.*renumber_filesystems=\([^ ]*\).*/\1/p' /proc/cmdline | tr , ' ')
    mkdir -p /var/lib/nfs/v4recovery /var/lib/nfs/rpc_pipefs /run/rpcbind /run/samba /var/log/samba
    touch /var/lib/nfs/etab /var/lib/nfs/rmtab /var/lib/nfs/xtab
    # Loaded before the filesystems are made side by side.
    modprobe -a loop vfat exfat f2fs udf nfs nfsd cifs dm_mod dm_flakey
    # No udev in here: dmsetup makes the device nodes itself.
    export DM_DISABLE_UDEV=1
    ip link set lo up
    echo "kernel filesystems: machine up, kernel $(uname -r)"
    RENUMBER_FILESYSTEMS="$filesystems" RENUMBER_KILL_ROUNDS=3 RENUMBER_POWER_CUTS=required bash "$(dirname "$0")/run.sh" "$2"
    echo "kernel filesystems: matrix exit $?"
    sync
    echo o >/proc/sysrq-trigger
    sleep 60
    exit 1
fi

tool=$(realpath "$1")
script=$(realpath "$0")
skip() {
    echo "kernel filesystems test: skipped: $*"
    exit 77
}
[ "$(id -u)" = 0 ] || skip "it needs root (the machine's root is this one's, shared as root)"
command -v qemu-system-x86_64 >/dev/null || skip "qemu-system-x86_64 is missing (Debian package qemu-system-x86)"
kernel=$(ls /boot/vmlinuz-*-amd64 2>/dev/null | sort -V | tail -n 1)
[ -n "$kernel" ] || skip "no Debian kernel in /boot (Debian package linux-image-amd64)"
version=${kernel#/boot/vmlinuz-}
[ -d "/lib/modules/$version" ] || skip "no modules for $version in /lib/modules"
command -v file >/dev/null || skip "file is missing (Debian package file)"
command -v ip >/dev/null || skip "ip is missing (Debian package iproute2), which the machine brings loopback up with"
busybox=$(command -v busybox) && file -L "$busybox" | grep -q 'statically linked' ||
    skip "no static busybox (Debian package busybox-static)"
command -v cpio >/dev/null || skip "cpio is missing (Debian package cpio)"

work=$(mktemp -d /tmp/renumber-kernel-XXXXXX)
qemu_pid=""
cleanup() {
    [ -n "$qemu_pid" ] && kill "$qemu_pid" 2>/dev/null && wait "$qemu_pid" 2>/dev/null
    # What the machine said, whole, for a look afterwards.
    [ -f "$work/console" ] && cp "$work/console" "${RENUMBER_KERNEL_CONSOLE:-/tmp/renumber-kernel-console.log}"
    rm -rf "$work"
}
trap cleanup EXIT

# The initramfs: busybox, the modules that reach the 9p root, and an init that
# mounts it and hands over to this script inside.
mkdir -p "$work/initramfs/bin" "$work/initramfs/modules" "$work/initramfs/dev" "$work/initramfs/proc" \
    "$work/initramfs/sys" "$work/initramfs/root"
cp "$busybox" "$work/initramfs/bin/busybox"
: >"$work/initramfs/modules/order"
for module in virtio_pci 9pnet_virtio 9p; do
    modprobe -S "$version" --show-depends "$module" | awk '$1 == "insmod" { print $2 }'
done | awk '!seen[$0]++' | while read -r path; do
    cp "$path" "$work/initramfs/modules/"
    echo "/modules/$(basename "$path")" >>"$work/initramfs/modules/order"
done
cat >"$work/initramfs/init" <<INIT
#!/bin/busybox sh
/bin/busybox mount -t devtmpfs devtmpfs /dev
/bin/busybox mount -t proc proc /proc
for module in \$(/bin/busybox cat /modules/order); do /bin/busybox insmod "\$module"; done
/bin/busybox mount -t 9p -o trans=virtio,version=9p2000.L,ro,msize=262144 host /root ||
    { echo "kernel filesystems: cannot mount the root"; /bin/busybox poweroff -f; }
/bin/busybox mount --move /dev /root/dev
/bin/busybox ln -s /proc/self/fd /root/dev/fd
/bin/busybox mkdir -p /root/dev/pts /root/dev/shm
/bin/busybox mount -t devpts devpts /root/dev/pts
/bin/busybox mount -t tmpfs tmpfs /root/dev/shm
/bin/busybox umount /proc
/bin/busybox mount -t proc proc /root/proc
/bin/busybox mount -t sysfs sysfs /root/sys
for writable in /tmp /run /var/lib/nfs /var/tmp /var/lib/samba /var/cache/samba /var/log; do
    /bin/busybox mount -t tmpfs tmpfs "/root\$writable" || echo "kernel filesystems: cannot mount \$writable"
done
exec /bin/busybox switch_root /root /bin/bash "$script" --in-machine "$tool"
INIT
chmod +x "$work/initramfs/init"
(cd "$work/initramfs" && find . | cpio -o -H newc --quiet) | gzip -1 >"$work/initramfs.gz"

echo "kernel filesystems: booting $version under emulation ($(date +%T))"
: >"$work/console"
qemu-system-x86_64 -accel tcg -cpu max -smp "$(nproc)" -m 4G -no-reboot -display none -monitor none \
    -serial "file:$work/console" -nic none \
    -kernel "$kernel" -initrd "$work/initramfs.gz" \
    -append "console=ttyS0 panic=-1 quiet loglevel=3 renumber_filesystems=$(echo $filesystems | tr ' ' ,)" \
    -virtfs "local,path=/,mount_tag=host,security_model=passthrough,readonly=on,multidevs=remap" &
qemu_pid=$!
# The progress lines as they come, until the machine powers off (three hours
# at most).
tail -n +1 -f "$work/console" --pid=$qemu_pid 2>/dev/null | sed -u 's/^ *//' | grep --line-buffered . &
tail_pid=$!
deadline=$((SECONDS + 3 * 3600))
while kill -0 $qemu_pid 2>/dev/null && [ $SECONDS -lt $deadline ]; do sleep 5; done
if kill -0 $qemu_pid 2>/dev/null; then
    echo "kernel filesystems test: failed: the machine did not finish within three hours"
    exit 1
fi
wait $qemu_pid
qemu_pid=""
sleep 1
kill $tail_pid 2>/dev/null
# The console ends its lines in CR LF; in $'...' a \? is a plain ?, so the
# optional CR is said in an extended pattern.
grep -qE $'^filesystems test: passed\r?$' "$work/console" || { echo "kernel filesystems test: failed"; exit 1; }
# Every filesystem has its row: none was skipped.
for fs in $filesystems; do
    grep -q "^$fs " "$work/console" || { echo "kernel filesystems test: failed: no row for $fs"; exit 1; }
done
echo "kernel filesystems test: passed"
