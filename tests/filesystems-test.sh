#!/bin/bash
# Runs renumber on every kind of filesystem frames live on, each mounted here
# in a temporary folder: tmpfs, ext4, xfs and btrfs on loop images,
# overlayfs, and through FUSE exFAT, FAT, NTFS, bindfs, fuse2fs, sshfs (to
# an sshd on 127.0.0.1 that this script starts and stops, with and without
# hard links), rclone's mount of a folder (no cache, and a cache for
# writes), mergerfs (one branch, and two with the frames split), unionfs-fuse
# (one writable branch, and copy-on-write over a read-only one), encfs,
# gocryptfs and smbnetfs (to an smbd on 127.0.0.1 that it starts and stops).
# On each:
#   - a dry run, then a whole run, with a missing frame and new names taken
#     by a file, a directory, a dangling link and a copy of the frame with
#     its times: the same exact failure lines from both, exit 1, nothing
#     replaced, every other frame renamed;
#   - the system calls on the frames' names (strace), which must be those of
#     one rename strategy (or, where links do not show, of one link and then
#     check + rename);
#   - rounds of SIGKILL at a random moment, each followed by a second run
#     of the same command, after which every frame is under its new name
#     exactly once with its own contents and nothing else is there; and, on
#     the two-step strategies, SIGTERM rounds after which no frame is under
#     two names;
#   - on filesystems of loop images, where the kernel has dm-flakey: power
#     cuts in the middle of a run (its writes dropped from a moment on), each
#     image then repaired by its filesystem's fsck, after which no frame may
#     be lost or under both names;
#   - runs that overlap: one stalled in a rename (strace holds it) while the
#     same command is started in the same directory, which must refuse, and
#     two started at once; where the same files can be mounted a second
#     time (bindfs, sshfs, mergerfs, unionfs-fuse over a writable folder,
#     encfs, gocryptfs: as another machine would see a share), the same
#     through the second mount, where the lock cannot keep them apart. Each
#     round counts the frames lost or left under two names, which must be 0.
# bindfs also gets a new name that is a symbolic link shown as the frame
# itself (--resolve-symlinks), and a directory where names cannot be removed
# (--delete-deny).
# The read-only FUSE filesystems that call themselves writable (squashfuse,
# fuseiso, fuse-overlayfs with a lower folder alone) get a dry run and a real
# run: every frame refused with the one reason, nothing changed.
# Skips, saying why and naming the missing package, where it cannot mount
# (not root, no FUSE device) or a filesystem's tools are missing, and prints
# a line for each filesystem and scenario as it goes.
# Usage: tests/filesystems-test.sh path/to/renumber
set -uo pipefail
tool=$(realpath "$1")
# Fewer rounds where runs are slow (an emulated machine).
kill_rounds=${RENUMBER_KILL_ROUNDS:-5}
stall_rounds=2
together_rounds=2

# A skip, as automake counts one: nothing was tested that was asked for.
if [ "$(id -u)" != 0 ]; then
    echo "filesystems test: skipped: mounting needs root"
    exit 77
fi
# The progress lines go straight to the terminal; each filesystem's details
# go to its log, shown at the end.
exec 3>&1
have_strace=true
if ! command -v strace >/dev/null; then
    have_strace=false
    echo "system calls and stalled runs: skipped: strace is not installed (Debian package strace)"
fi
work=$(mktemp -d /tmp/renumber-fs-XXXXXX)
mkdir -p "$work/frames"
sshd_pid=""
smbd_pid=""
nfs_started=false
cleanup() {
    for mount_point in "$work"/*/mnt "$work"/*/mnt2 "$work"/*/network "$work"/*/export; do
        if mountpoint -q "$mount_point"; then umount -l "$mount_point"; fi
    done
    if $nfs_started; then
        exportfs -ua
        rpc.nfsd 0
    fi
    dmsetup ls 2>/dev/null | awk -v prefix="renumber-cut-$$-" 'index($1, prefix) == 1 { print $1 }' |
        xargs -r -n1 dmsetup remove 2>/dev/null
    for image in "$work"/*/image; do
        [ -f "$image" ] && losetup -j "$image" | cut -d: -f1 | xargs -r -n1 losetup -d
    done
    [ -n "$sshd_pid" ] && kill "$sshd_pid" 2>/dev/null && wait "$sshd_pid" 2>/dev/null
    [ -n "$smbd_pid" ] && kill "$smbd_pid" 2>/dev/null && wait "$smbd_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

for frame in $(seq 1000 1998); do
    echo "frame $frame" >"$work/frames/ramka$frame.bin"
done
# The transcript depends on the first frame number alone.
(cd "$work" && mkdir empty && cd empty && setsid -w "$tool" 1000 </dev/null >"$work/transcript" 2>/dev/null)

# Each filesystem is tested in a folder of its own, $dir, mounted at $mnt,
# by a process of its own that counts its failures.
failures=0
fail() {
    echo "FAILED on $fs: $*"
    echo "$fs: FAILED: $*" >&3
    failures=$((failures + 1))
}
progress() { echo "$fs: $*" "($(date +%T))" >&3; }

# Each filesystem: make_NAME makes it anew, mounted at $mnt, with the frames
# in it; needs_NAME checks for its tools first, naming in $missing what
# lacks; where the same files can be mounted a second time, mount_again_NAME
# mounts them at $mnt2.
missing=""
have() { command -v "$1" >/dev/null || { missing="$1 (Debian package $2)"; false; }; }
fuse_ok() { [ -c /dev/fuse ] || { missing="the FUSE device /dev/fuse"; false; }; }
populate() { cp "$work/frames/"* "$mnt/"; }
loop_image() { # size mkfs...
    rm -f "$dir/image"
    truncate -s "$1" "$dir/image" && shift && "$@" "$dir/image" >/dev/null 2>&1
}
# The image mounted at $mnt through a loop device; for the power cuts,
# through a dm-flakey device ($flakey) over it, whose writes can be dropped
# from any moment on, as a disk drops them when its power goes.
flakey=""
mount_image() { # type
    if [ -z "$flakey" ]; then
        mount -t "$1" -o loop "$dir/image" "$mnt"
        return
    fi
    flakey_loop=$(losetup -f --show "$dir/image") || return 1
    flakey_table="0 $(blockdev --getsz "$flakey_loop") flakey $flakey_loop 0"
    dmsetup create "$flakey" --table "$flakey_table 180 0" && mount -t "$1" "/dev/mapper/$flakey" "$mnt"
}

needs_tmpfs() { :; }
make_tmpfs() { mount -t tmpfs tmpfs "$mnt" && populate; }
needs_ext4() { have mkfs.ext4 e2fsprogs; }
# mkfs.ext4 makes a lost+found folder; the frames' directory holds only frames.
make_ext4() { loop_image 64M mkfs.ext4 -q -F && mount_image ext4 && rmdir "$mnt/lost+found" && populate; }
# The copy of an image, mounted as the machine would after a power cut.
mount_copy_ext4() { mount -o loop "$1" "$mnt"; }
# Each filesystem's own repair of an image after a power cut, as the
# machine would run it before mounting; those with a journal or log replay
# it at the mount.
repair_ext4() { e2fsck -p "$1"; [ $? -lt 4 ]; }
needs_xfs() { have mkfs.xfs xfsprogs; }
mount_copy_xfs() { mount -o loop,nouuid "$1" "$mnt"; }
repair_xfs() { :; }
mount_copy_btrfs() { mount -o loop "$1" "$mnt"; }
repair_btrfs() { :; }
make_xfs() { loop_image 320M mkfs.xfs -q -f && mount_image xfs && populate; }
needs_btrfs() { have mkfs.btrfs btrfs-progs; }
make_btrfs() { loop_image 128M mkfs.btrfs -q -f && mount_image btrfs && populate; }
needs_overlayfs() { grep -qw overlay /proc/filesystems || { missing="overlayfs in this kernel"; false; }; }
make_overlayfs() {
    rm -rf "$dir/overlay" && mkdir -p "$dir/overlay/lower" "$dir/overlay/upper" "$dir/overlay/work" &&
        cp "$work/frames/"* "$dir/overlay/lower/" &&
        mount -t overlay overlay -o "lowerdir=$dir/overlay/lower,upperdir=$dir/overlay/upper,workdir=$dir/overlay/work" "$mnt"
}
needs_exfat_fuse() { fuse_ok && have mount.exfat-fuse exfat-fuse && have mkfs.exfat exfatprogs && have losetup mount; }
# exfat-fuse wants a block device: the image through a loop device.
make_exfat_fuse() {
    loop_image 64M mkfs.exfat && loop_device=$(losetup -f --show "$dir/image") &&
        mount.exfat-fuse "$loop_device" "$mnt" >/dev/null && populate
}
unmake_exfat_fuse() { [ -n "${loop_device:-}" ] && losetup -d "$loop_device"; loop_device=""; }
needs_fusefat() { fuse_ok && have fusefat fusefat && have mkfs.vfat dosfstools && have mcopy mtools; }
make_fusefat() {
    # The frames go in with mcopy, once, for creating files through fusefat
    # is slow; FAT32, whose root folder has room for them all.
    if [ ! -f "$dir/filled-image" ]; then
        loop_image 64M mkfs.vfat -F 32 && mcopy -i "$dir/image" "$work/frames/"* ::/ &&
            mv "$dir/image" "$dir/filled-image" || return 1
    fi
    cp --sparse=always "$dir/filled-image" "$dir/image" && fusefat -o rw+ "$dir/image" "$mnt"
}
needs_ntfs_3g() { fuse_ok && have ntfs-3g ntfs-3g && have mkntfs ntfs-3g; }
make_ntfs_3g() { loop_image 64M mkntfs -Q -F && ntfs-3g "$dir/image" "$mnt" && populate; }
# Over a folder of this machine the frames go straight into that folder.
fresh_backing() { rm -rf "$dir/backing" && mkdir "$dir/backing" && cp "$work/frames/"* "$dir/backing/"; }
needs_bindfs() { fuse_ok && have bindfs bindfs; }
make_bindfs() { fresh_backing && bindfs "$dir/backing" "$mnt"; }
mount_again_bindfs() { bindfs "$dir/backing" "$mnt2"; }
needs_fuse2fs() { fuse_ok && have fuse2fs fuse2fs && have mkfs.ext4 e2fsprogs; }
make_fuse2fs() {
    # Filled through the kernel's ext4, which is faster, then mounted by FUSE.
    loop_image 64M mkfs.ext4 -q -F && mount -o loop "$dir/image" "$mnt" && rmdir "$mnt/lost+found" &&
        populate && umount "$mnt" && fuse2fs "$dir/image" "$mnt" >/dev/null
}
needs_sshfs() { fuse_ok && have sshfs sshfs && have /usr/sbin/sshd openssh-server && have ssh-keygen openssh-client; }
start_sshd() {
    local ssh=$work/ssh
    mkdir -p "$ssh" /run/sshd
    ssh-keygen -q -t ed25519 -N '' -f "$ssh/host_key" && ssh-keygen -q -t ed25519 -N '' -f "$ssh/client_key" || return 1
    cp "$ssh/client_key.pub" "$ssh/authorized_keys"
    sshd_port=$((20000 + RANDOM % 20000))
    cat >"$ssh/sshd_config" <<EOF
Port $sshd_port
ListenAddress 127.0.0.1
HostKey $ssh/host_key
AuthorizedKeysFile $ssh/authorized_keys
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
Subsystem sftp internal-sftp
PidFile none
EOF
    /usr/sbin/sshd -D -e -f "$ssh/sshd_config" 2>"$ssh/log" &
    sshd_pid=$!
    for _ in $(seq 50); do
        (exec 3<>"/dev/tcp/127.0.0.1/$sshd_port") 2>/dev/null && return 0
        sleep 0.1
    done
    cat "$ssh/log"
    return 1
}
sshfs_mount() { # mount point, options...
    local at=$1
    shift
    [ -n "$sshd_pid" ] &&
        sshfs -p "$sshd_port" -o "IdentityFile=$work/ssh/client_key" -o StrictHostKeyChecking=no \
            -o UserKnownHostsFile=/dev/null -o BatchMode=yes -o LogLevel=ERROR "$@" \
            "root@127.0.0.1:$dir/backing" "$at"
}
make_sshfs() { fresh_backing && sshfs_mount "$mnt"; }
mount_again_sshfs() { sshfs_mount "$mnt2"; }
needs_sshfs_without_hard_links() { needs_sshfs; }
make_sshfs_without_hard_links() { fresh_backing && sshfs_mount "$mnt" -o disable_hardlink; }

# rclone's mount of a folder of this machine, without a cache and with one
# for writes; its link() answers EIO.
needs_rclone_cache_off() { fuse_ok && have rclone rclone; }
rclone_mount() { # cache mode
    : >"$work/rclone.conf"
    rclone mount --config "$work/rclone.conf" --daemon --vfs-cache-mode "$1" "$dir/backing" "$mnt"
}
make_rclone_cache_off() { fresh_backing && rclone_mount off; }
needs_rclone_cache_writes() { needs_rclone_cache_off; }
make_rclone_cache_writes() { fresh_backing && rclone_mount writes; }
# mergerfs over one folder, and over two with the frames split between them.
needs_mergerfs() { fuse_ok && have mergerfs mergerfs; }
make_mergerfs() { fresh_backing && mergerfs "$dir/backing" "$mnt"; }
mount_again_mergerfs() { mergerfs "$dir/backing" "$mnt2"; }
needs_mergerfs_two_branches() { needs_mergerfs; }
split_backing() {
    rm -rf "$dir/branch1" "$dir/branch2" && mkdir "$dir/branch1" "$dir/branch2" &&
        cp "$work/frames/"ramka1[0-4]*.bin "$dir/branch1/" && cp "$work/frames/"ramka1[5-9]*.bin "$dir/branch2/"
}
make_mergerfs_two_branches() { split_backing && mergerfs "$dir/branch1:$dir/branch2" "$mnt"; }
mount_again_mergerfs_two_branches() { mergerfs "$dir/branch1:$dir/branch2" "$mnt2"; }
# unionfs-fuse over one writable folder, and copy-on-write over a read-only
# one, where every renamed frame is copied up first.
needs_unionfs() { fuse_ok && have unionfs-fuse unionfs-fuse; }
make_unionfs() { fresh_backing && unionfs-fuse "$dir/backing=RW" "$mnt"; }
mount_again_unionfs() { unionfs-fuse "$dir/backing=RW" "$mnt2"; }
needs_unionfs_cow() { needs_unionfs; }
make_unionfs_cow() {
    fresh_backing && rm -rf "$dir/upper" && mkdir "$dir/upper" &&
        unionfs-fuse -o cow,hide_meta_files "$dir/upper=RW:$dir/backing=RO" "$mnt"
}
# No second mount: to rename a frame of the read-only branch it copies the
# frame up and then hides the old name, so two mounts over the same
# branches (which it does not support) race within one rename.
# The encrypted folders, with a test password given on standard input or
# by a command.
needs_encfs() { fuse_ok && have encfs encfs; }
make_encfs() {
    rm -rf "$dir/crypt" && mkdir "$dir/crypt" &&
        echo test-password | encfs -S --standard "$dir/crypt" "$mnt" >/dev/null && populate
}
mount_again_encfs() { echo test-password | encfs -S "$dir/crypt" "$mnt2" >/dev/null; }
needs_gocryptfs() { fuse_ok && have gocryptfs gocryptfs; }
make_gocryptfs() {
    rm -rf "$dir/crypt" && mkdir "$dir/crypt" &&
        gocryptfs -q -init -extpass "echo test-password" "$dir/crypt" &&
        gocryptfs -q -extpass "echo test-password" "$dir/crypt" "$mnt" && populate
}
mount_again_gocryptfs() { gocryptfs -q -extpass "echo test-password" "$dir/crypt" "$mnt2"; }

# Read-only FUSE filesystems that call themselves writable: every rename
# fails, and only trying shows it.
needs_squashfuse() { fuse_ok && have squashfuse squashfuse && have mksquashfs squashfs-tools; }
make_squashfuse() {
    rm -f "$dir/image" && mksquashfs "$work/frames" "$dir/image" -quiet -noappend >/dev/null &&
        squashfuse "$dir/image" "$mnt"
}
needs_fuseiso() { fuse_ok && have fuseiso fuseiso && have genisoimage genisoimage; }
# Rock Ridge, for the frames' own names.
make_fuseiso() { rm -f "$dir/image" && genisoimage -quiet -R -o "$dir/image" "$work/frames" && fuseiso "$dir/image" "$mnt"; }
needs_fuse_overlayfs_lower_only() { fuse_ok && have fuse-overlayfs fuse-overlayfs; }
make_fuse_overlayfs_lower_only() { fresh_backing && fuse-overlayfs -o "lowerdir=$dir/backing" "$mnt"; }
read_only_filesystems=" squashfuse fuseiso fuse_overlayfs_lower_only "

# The kernel's own drivers, which tests/kernel-filesystems.sh boots a kernel
# for where this one lacks them: removable media on loop images, and NFS and
# SMB shares of an ext4 image to this machine.
kernel_has() {
    grep -qw "$1" /proc/filesystems || { modprobe -q "$1" 2>/dev/null && grep -qw "$1" /proc/filesystems; } ||
        { missing="the $1 driver in this kernel (tests/kernel-filesystems.sh boots one that has it)"; false; }
}
needs_vfat() { kernel_has vfat && have mkfs.vfat dosfstools; }
make_vfat() { loop_image 64M mkfs.vfat -F 32 && mount_image vfat && populate; }
mount_copy_vfat() { mount -t vfat -o loop "$1" "$mnt"; }
# Exit 1: errors found and fixed.
repair_vfat() { fsck.vfat -a -w "$1"; [ $? -le 1 ]; }
needs_exfat() { kernel_has exfat && have mkfs.exfat exfatprogs; }
make_exfat() { loop_image 64M mkfs.exfat && mount_image exfat && populate; }
mount_copy_exfat() { mount -t exfat -o loop "$1" "$mnt"; }
repair_exfat() { fsck.exfat -y "$1"; [ $? -le 1 ]; }
needs_f2fs() { kernel_has f2fs && have mkfs.f2fs f2fs-tools; }
make_f2fs() { loop_image 128M mkfs.f2fs -f && mount_image f2fs && populate; }
mount_copy_f2fs() { mount -t f2fs -o loop "$1" "$mnt"; }
repair_f2fs() { fsck.f2fs -a "$1"; }
needs_udf() { kernel_has udf && have mkudffs udftools; }
make_udf() { loop_image 64M mkudffs && mount_image udf && populate; }
mount_copy_udf() { mount -t udf -o loop "$1" "$mnt"; }
# udftools has no fsck: the kernel's mount is all the repair there is.
repair_udf() { :; }
# Names that differ only in case are one name in its casefolded folders.
needs_ext4_casefold() { kernel_has ext4 && have mkfs.ext4 e2fsprogs && have chattr e2fsprogs; }
make_ext4_casefold() {
    loop_image 64M mkfs.ext4 -q -F -O casefold && mount_image ext4 &&
        rmdir "$mnt/lost+found" && chattr +F "$mnt" && populate
}
mount_copy_ext4_casefold() { mount -t ext4 -o loop "$1" "$mnt"; }
repair_ext4_casefold() { repair_ext4 "$1"; }
# The share: an ext4 image mounted at $dir/export with the frames in it.
share_image() {
    mkdir -p "$dir/export" && loop_image 64M mkfs.ext4 -q -F && mount -o loop "$dir/image" "$dir/export" &&
        rmdir "$dir/export/lost+found" && cp "$work/frames/"* "$dir/export/"
}
unshare_image() { if mountpoint -q "$dir/export"; then umount "$dir/export"; fi; }
needs_nfs() {
    kernel_has nfs && kernel_has nfsd && have rpc.nfsd nfs-kernel-server && have rpcbind rpcbind &&
        have mkfs.ext4 e2fsprogs
}
start_nfs_server() {
    { mountpoint -q /proc/fs/nfsd || mount -t nfsd nfsd /proc/fs/nfsd; } || return 1
    # A grace period of seconds, not the 90 that NFSv4 opens would wait out.
    echo 10 >/proc/fs/nfsd/nfsv4leasetime
    echo 10 >/proc/fs/nfsd/nfsv4gracetime
    rpcbind -w && rpc.mountd && rpc.nfsd 8
}
export_image() { share_image && exportfs -o rw,sync,no_root_squash,no_subtree_check,fsid="$1" "127.0.0.1:$dir/export"; }
unexport_image() { exportfs -u "127.0.0.1:$dir/export" 2>/dev/null; unshare_image; }
needs_nfs3() { needs_nfs; }
make_nfs3() { export_image 3 && mount -t nfs -o vers=3,nolock "127.0.0.1:$dir/export" "$mnt"; }
# A mount of its own, as another machine has.
mount_again_nfs3() { mount -t nfs -o vers=3,nolock,nosharecache "127.0.0.1:$dir/export" "$mnt2"; }
unmake_nfs3() { unexport_image; }
needs_nfs4_2() { needs_nfs; }
# The root of the server's NFSv4 tree (where no parent folder can be
# exported to build one).
make_nfs4_2() { export_image 0 && mount -t nfs -o vers=4.2 127.0.0.1:/ "$mnt"; }
mount_again_nfs4_2() { mount -t nfs -o vers=4.2,nosharecache 127.0.0.1:/ "$mnt2"; }
unmake_nfs4_2() { unexport_image; }
needs_cifs() { kernel_has cifs && have mount.cifs cifs-utils && have smbd samba && have mkfs.ext4 e2fsprogs && smbd_up; }
needs_smb1_unix() { needs_cifs; }
cifs_login=username=root,password=test-password
make_smb1_unix() { share_image && mount -t cifs -o "$cifs_login,vers=1.0,unix" //127.0.0.1/smb1_unix "$mnt"; }
mount_again_smb1_unix() { mount -t cifs -o "$cifs_login,vers=1.0,unix,nosharesock" //127.0.0.1/smb1_unix "$mnt2"; }
unmake_smb1_unix() { unshare_image; }
needs_smb3_1_1() { needs_cifs; }
make_smb3_1_1() { share_image && mount -t cifs -o "$cifs_login,vers=3.1.1" //127.0.0.1/smb3_1_1 "$mnt"; }
mount_again_smb3_1_1() { mount -t cifs -o "$cifs_login,vers=3.1.1,nosharesock" //127.0.0.1/smb3_1_1 "$mnt2"; }
unmake_smb3_1_1() { unshare_image; }

# smbnetfs, the FUSE client of SMB shares, to an smbd on 127.0.0.1 that this
# script starts and stops, sharing the folder as a guest share.
needs_smbnetfs() { fuse_ok && have smbnetfs smbnetfs && have smbd samba && smbd_up; }
# A filesystem that needs the local smbd is skipped for the reason it is not up.
smbd_up() { [ -n "$smbd_pid" ] || { why=$smbd_trouble; false; }; }
start_smbd() {
    local smb=$work/smb
    mkdir -p "$smb/private" "$smb/lock" "$smb/state" "$smb/cache" "$smb/home/.smb"
    # smbnetfs knows no port but SMB's own.
    if (exec 3<>/dev/tcp/127.0.0.1/445) 2>/dev/null; then
        smbd_trouble="port 445 on 127.0.0.1 is taken by another program"
        return 1
    fi
    cat >"$smb/smb.conf" <<EOF
[global]
  interfaces = lo
  bind interfaces only = yes
  smb ports = 445
  private dir = $smb/private
  lock directory = $smb/lock
  state directory = $smb/state
  cache directory = $smb/cache
  pid directory = $smb
  log file = $smb/log
  map to guest = Bad User
  server role = standalone server
  disable spoolss = yes
  load printers = no
  server min protocol = NT1
[frames]
  path = $work/smbnetfs/backing
  read only = no
  guest ok = yes
  force user = root
[smb1_unix]
  path = $work/smb1_unix/export
  read only = no
  guest ok = yes
  force user = root
[smb3_1_1]
  path = $work/smb3_1_1/export
  read only = no
  guest ok = yes
  force user = root
EOF
    printf '[global]\n  client min protocol = SMB2\n' >"$smb/home/.smb/smb.conf"
    printf 'auth "guest" ""\nsmb_query_browsers false\n' >"$smb/home/.smb/smbnetfs.conf"
    chmod 600 "$smb/home/.smb/smbnetfs.conf"
    # The kernel's client signs in as a user (SMB 3.1.1 has no guest that
    # it takes); a test password, for this smbd alone.
    if command -v smbpasswd >/dev/null; then
        printf 'test-password\ntest-password\n' | smbpasswd -c "$smb/smb.conf" -s -a root >/dev/null
    fi
    # In a process group of its own, which it ends as it stops.
    smbd --foreground -s "$smb/smb.conf" </dev/null >"$smb/out" 2>&1 &
    smbd_pid=$!
    for _ in $(seq 50); do
        (exec 3<>/dev/tcp/127.0.0.1/445) 2>/dev/null && return 0
        sleep 0.1
    done
    smbd_trouble="the local smbd did not start: $(head -c 200 "$smb/out" | tr '\n' ' ')"
    return 1
}
smbnetfs_mount() { # where smbnetfs shows the network, mount point of the share
    [ -n "$smbd_pid" ] && mkdir -p "$1" && HOME="$work/smb/home" smbnetfs "$1" || return 1
    for _ in $(seq 50); do
        [ -d "$1/127.0.0.1/frames" ] && break
        sleep 0.1
    done
    mount --bind "$1/127.0.0.1/frames" "$2"
}
make_smbnetfs() { fresh_backing && smbnetfs_mount "$dir/network" "$mnt"; }
# No second mount: libsmbclient answers a rename onto a taken name by
# deleting that name and renaming again, so two runs renaming the same frame
# through two mounts at once delete it (hundreds of frames a round, tried);
# the manual page says so.
also_smbnetfs() {
    progress "runs through two mounts at once: not run: libsmbclient deletes a taken new name to rename onto it"
}
unmake_smbnetfs() {
    local network
    for network in "$dir/network"; do
        if mountpoint -q "$network"; then umount "$network" 2>/dev/null || umount -l "$network"; fi
    done
}

unmount() {
    cd "$work" || return
    local mount_point
    for mount_point in "$mnt2" "$mnt"; do
        if mountpoint -q "$mount_point"; then
            umount "$mount_point" 2>/dev/null || umount -l "$mount_point"
        fi
    done
    if declare -F "unmake_$fs" >/dev/null; then "unmake_$fs"; fi
}

# Over the directory's names and the first line of each file: the number of
# frames whose contents are under neither name, the number under both, and
# "renamed" when every frame is under its new name exactly once, with its own
# contents, and nothing else is there, or else what is wrong. One pass, not
# a process a file.
judge() {
    (cd "$mnt" && ls -A | sed 's/^/name:/' &&
        find . -maxdepth 1 -type f -exec awk 'FNR == 1 { print "file:" substr(FILENAME, 3) ":" $0; nextfile }' {} +) |
        awk '
        /^name:/ { present[substr($0, 6)] = 1; names++; next }
        /^file:/ { rest = substr($0, 6); i = index(rest, ":"); content[substr(rest, 1, i - 1)] = substr(rest, i + 1) }
        END {
            lost = doubled = 0; wrong = ""
            for (f = 1000; f <= 1998; f++) {
                old = sprintf("ramka%d.bin", f); new = sprintf("ramka%03d.bin", f - 1000)
                old_holds = (old in content) && content[old] == "frame " f
                new_holds = (new in content) && content[new] == "frame " f
                if (!old_holds && !new_holds) lost++
                if ((old in present) && (new in present)) doubled++
                if (wrong == "" && !new_holds) wrong = new " does not hold frame " f
            }
            if (names != 999) verdict = "the directory holds " names " names"
            else if (wrong != "") verdict = wrong
            else verdict = "renamed"
            print lost, doubled, verdict
        }'
}

check_all_renamed() {
    local lost doubled verdict
    read -r lost doubled verdict < <(judge)
    [ "$verdict" = renamed ] || fail "$1: $verdict"
}

# Every name of the mounted directory with its kind, a link's target and a
# file's checksum: what must come back after an undo.
state_of_mount() {
    (cd "$mnt" && find . -mindepth 1 -maxdepth 1 -printf '%f %y %l\n' | sort &&
        find . -mindepth 1 -maxdepth 1 -type f -exec md5sum {} + | sort -k 2)
}

# One line of the scenario table: filesystem, scenario, rounds, frames lost.
scenario_row() { printf '%-26s %-34s %6s %11s\n' "$fs" "$1" "$2" "$3" >>"$dir/scenarios"; }

run_in() { (cd "$1" && shift && setsid -w "$@" </dev/null); }
run_in_mount() { run_in "$mnt" "$@"; }

# Sends the signal at a random moment of a run that takes about $run_ns.
start_and_signal() {
    (cd "$mnt" && exec setsid "$tool" 1000 </dev/null >/dev/null 2>&1) &
    local victim=$!
    sleep "$(awk -v ns="$run_ns" -v r=$RANDOM 'BEGIN { printf "%.6f", ns / 1e9 * r / 32768 }')"
    kill "-$1" $victim 2>/dev/null
    wait $victim 2>/dev/null
}

# A run held by strace in the second step of its sixth rename (the one call
# of a native rename) for $2 seconds while the same command is started in
# $1 a second after it; then the first goes on to its end. Sets
# first_status and second_status.
stalled_and_second() { # directory of the second run, seconds
    local microseconds
    microseconds=$(awk -v s="$2" 'BEGIN { printf "%d", s * 1e6 }')
    : >"$dir/out-first"
    (cd "$mnt" && exec setsid strace -qq -o /dev/null -e "inject=$stalled_call:delay_enter=$microseconds:when=6" \
        "$tool" 1000 </dev/null >"$dir/out-first" 2>"$dir/err-first") &
    local first=$!
    # The second starts once the first has written the sixth frame's block,
    # just before its stalled rename: then it holds the lock, however slow
    # the machine.
    while kill -0 $first 2>/dev/null && ! grep -q 'ramka1005\.bin' "$dir/out-first"; do
        sleep 0.05
    done
    run_in "$1" "$tool" 1000 >/dev/null 2>"$dir/err-second"
    second_status=$?
    wait $first
    first_status=$?
}

# A run killed by signal $1 as it enters the $2th call of its renames'
# second step ($stalled_call), and the rerun: a SIGKILL leaves that frame
# half done (under both names, or untouched), a SIGTERM is held until the
# step is made. True when the rerun's words and the frames are exactly so.
kill_at_step() { # signal, K
    # Its shell's own "Killed" or "Terminated" is the cut itself, no failure.
    (cd "$mnt" && setsid strace -qq -o /dev/null -e "trace=$stalled_call" \
        -e "inject=$stalled_call:signal=$1:when=$2" "$tool" 1000 </dev/null >/dev/null 2>&1) 2>/dev/null
    local cut=$(($2 + step_offset)) finished status before=$failures
    finished=$((cut - 1))
    [ "$1" = TERM ] && finished=$cut
    run_in_mount "$tool" 1000 >/dev/null 2>"$dir/err"
    status=$?
    if [ $finished = 0 ]; then
        [ $status = 0 ] && [ ! -s "$dir/err" ] ||
            fail "rerun after SIG$1 at step $2: exit $status: $(head -c 300 "$dir/err")"
    else
        [ $status = 1 ] && [ "$(cat "$dir/err")" = "$(summary $((999 - finished)) $finished 0)" ] ||
            fail "rerun after SIG$1 at step $2: exit $status: $(head -c 300 "$dir/err")"
    fi
    check_all_renamed "after SIG$1 at step $2"
    [ $failures = "$before" ]
}

# Two runs of the same command started at once, in $1 and $2.
two_at_once() {
    (cd "$1" && exec setsid "$tool" 1000 </dev/null >/dev/null 2>"$dir/err-first") &
    local first=$!
    (cd "$2" && exec setsid "$tool" 1000 </dev/null >/dev/null 2>"$dir/err-second") &
    local second=$!
    wait $first
    first_status=$?
    wait $second
    second_status=$?
}

# After a round of overlapping runs: nothing lost, nothing doubled, every
# frame renamed; adds the lost frames to $lost.
check_overlap_round() {
    local round_lost doubled verdict
    read -r round_lost doubled verdict < <(judge)
    lost=$((lost + round_lost))
    [ "$round_lost" = 0 ] || fail "$1: $round_lost frames lost"
    [ "$doubled" = 0 ] || fail "$1: $doubled frames under both names"
    [ "$verdict" = renamed ] || fail "$1: $verdict"
}

refusal_line="renumber: another run is working in this directory"

# The line that ends standard error when a run did not rename all 999, and a
# dry run's standard error after its first line, in the real run's words.
summary() { echo "renumber: 999 frames: $1 renamed now, $2 already under their new names (their old names are missing), $3 failed otherwise"; }
as_real_run() { tail -n +2 | sed -e 's/ would be renamed, / renamed now, /' -e 's/ would fail otherwise$/ failed otherwise/'; }

# What two overlapping runs may say, each of a frame the other had already
# renamed, or was renaming: its old name gone, or its new name taken (where
# the filesystem cannot show that the new name is the frame). Prints the
# other lines, and is false when there are none.
# mergerfs words a frame that the run through the other mount renamed first
# as a rename across devices.
unexpected_lines() {
    local also='No such file or directory$'
    [[ $fs == mergerfs* ]] && also='Invalid cross-device link$'
    grep -hv -e 'No such file or directory$' -e 'File exists$' -e "$also" -e '^renumber: 999 frames: ' "$dir/err-first" "$dir/err-second"
}

# A whole run that some frame fails, timed (in $run_ns): exit 1, and the
# transcript whole.
timed_whole_run() {
    local started status
    started=$(date +%s%N)
    run_in_mount "$tool" 1000 >"$dir/out" 2>"$dir/err"
    status=$?
    run_ns=$(($(date +%s%N) - started))
    [ $status = 1 ] || fail "whole run: exit $status"
    cmp -s "$dir/out" "$work/transcript" || fail "whole run: the transcript differs"
}

# Power cuts in the middle of a run, on the image through dm-flakey: from
# the cut on every write is dropped; the image as the cut left it, repaired
# by the filesystem's own fsck and mounted, must hold every frame under one
# of its two names, and under one only. Half the cuts come while the run
# renames (once a random frame has left its old name), half after its last
# rename, while it makes the renames durable: at a random point of that
# stretch, which an uncut run measures first. tests/helpers/power_cut.cpp makes the
# cut, built here once.
power_cut_rounds=${RENUMBER_CUT_ROUNDS:-8}
power_cut=""
power_cut_missing=""
build_power_cut() {
    if ! command -v c++ >/dev/null; then
        power_cut_missing="c++ is missing (Debian package g++)"
    elif c++ -O2 -o "$work/power_cut" "$(dirname "$0")/helpers/power_cut.cpp" 2>"$work/power_cut.log"; then
        power_cut=$work/power_cut
    else
        power_cut_missing="tests/helpers/power_cut.cpp does not build: $(head -c 200 "$work/power_cut.log")"
    fi
}
power_cuts() {
    declare -F "repair_$fs" >/dev/null && declare -F "mount_copy_$fs" >/dev/null || return 0
    local why=""
    if ! command -v dmsetup >/dev/null; then
        why="dmsetup is missing (Debian package dmsetup)"
    elif ! { modprobe -q dm_flakey 2>/dev/null; dmsetup targets 2>/dev/null | grep -qw flakey; }; then
        why="the dm-flakey target is missing in this kernel (tests/kernel-filesystems.sh boots one that has it)"
    elif [ -z "$power_cut" ]; then
        why=$power_cut_missing
    fi
    if [ -n "$why" ]; then
        # Where the machine was made for them, a skip is a failure.
        if [ "${RENUMBER_POWER_CUTS:-}" = required ]; then
            fail "power cuts in the middle of a run: cannot: $why"
        else
            progress "power cuts in the middle of a run: skipped: $why"
        fi
        return 0
    fi
    flakey=renumber-cut-$$-$fs
    local round tail_ns=0 lost=0 doubled=0 while_renaming=0 while_durable=0 after_end=0
    local round_lost round_doubled verdict at_cut
    for round in $(seq 0 "$power_cut_rounds"); do
        "make_$fs" 2>"$dir/mount.log" || {
            fail "power cuts: cannot mount it on dm-flakey: $(head -c 200 "$dir/mount.log")"
            unmount_flakey
            break
        }
        sync -f "$mnt/ramka1000.bin"
        if [ "$round" = 0 ]; then
            # Uncut: how long the run takes from its last rename to its end.
            tail_ns=$("$power_cut" - "$mnt" ramka1998.bin 0 "$tool" --no-wait 1000)
            check_all_renamed "power cuts: the uncut run on dm-flakey"
            unmount_flakey
            continue
        fi
        dmsetup load "$flakey" --table "$flakey_table 0 180 1 drop_writes"
        if [ $((round % 2)) = 1 ]; then
            at_cut=$("$power_cut" "$flakey" "$mnt" "ramka$((1000 + RANDOM % 998)).bin" 0 "$tool" --no-wait 1000)
            while_renaming=$((while_renaming + 1))
        else
            at_cut=$("$power_cut" "$flakey" "$mnt" ramka1998.bin $((tail_ns * RANDOM / 32768)) "$tool" --no-wait 1000)
            while_durable=$((while_durable + 1))
        fi
        [ "$at_cut" = ended ] && after_end=$((after_end + 1))
        # From the cut on the image changes no more.
        cp --sparse=always "$dir/image" "$dir/cut"
        unmount_flakey
        echo "power cut round $round ($at_cut at the cut): repair" >>"$dir/repair.log"
        if [ "$at_cut" != running ] && [ "$at_cut" != ended ]; then
            fail "power cut round $round: no cut: $at_cut"
        elif ! "repair_$fs" "$dir/cut" >>"$dir/repair.log" 2>&1; then
            fail "power cut round $round: the repair failed: $(tail -n 3 "$dir/repair.log" | head -c 300)"
        elif ! "mount_copy_$fs" "$dir/cut" 2>"$dir/mount.log"; then
            fail "power cut round $round: cannot mount the repaired image: $(head -c 200 "$dir/mount.log")"
        else
            read -r round_lost round_doubled verdict < <(judge)
            lost=$((lost + round_lost))
            doubled=$((doubled + round_doubled))
            [ "$round_lost" = 0 ] || fail "power cut round $round: $round_lost frames lost"
            [ "$round_doubled" = 0 ] || fail "power cut round $round: $round_doubled frames under both names"
            unmount
        fi
        rm -f "$dir/cut"
    done
    flakey=""
    progress "power cuts in the middle of a run: $power_cut_rounds cuts ($while_renaming while renaming, $while_durable while making the renames durable, $after_end of them after the run's end), repaired: $lost frames lost, $doubled under both names"
}
unmount_flakey() {
    unmount
    dmsetup remove "$flakey" 2>/dev/null
    losetup -d "$flakey_loop" 2>/dev/null
}

test_filesystem() {
    dir=$work/$fs
    mnt=$dir/mnt
    mnt2=$dir/mnt2
    mkdir -p "$mnt" "$mnt2"
    if ! "make_$fs" 2>"$dir/mount.log"; then
        echo "$fs: skipped: cannot mount it here: $(head -c 200 "$dir/mount.log" | tr '\n' ' ')" | tee -a "$work/skipped"
        progress "skipped: cannot mount it here: $(head -c 200 "$dir/mount.log" | tr '\n' ' ')"
        unmount
        return 0
    fi

    # A dry run and a whole run with a missing frame and taken targets.
    rm "$mnt/ramka1500.bin"
    echo taken >"$mnt/ramka000.bin"
    mkdir "$mnt/ramka001.bin"
    local taken=(1000 1001)
    if ln -s nowhere.bin "$mnt/ramka002.bin" 2>/dev/null; then taken+=(1002); fi
    # A copy that keeps the frame's times and bytes is still another file.
    # (FAT keeps no owner, so cp -p complains there, but copies.)
    cp -p "$mnt/ramka1003.bin" "$mnt/ramka003.bin" 2>/dev/null
    if [ -f "$mnt/ramka003.bin" ]; then taken+=(1003); fi
    : >"$dir/expected-err"
    for frame in "${taken[@]}"; do
        echo "renumber: rename ramka$frame.bin to ramka${frame#1}.bin: File exists" >>"$dir/expected-err"
    done
    echo "renumber: rename ramka1500.bin to ramka500.bin: No such file or directory" >>"$dir/expected-err"
    summary $((998 - ${#taken[@]})) 0 $((${#taken[@]} + 1)) >>"$dir/expected-err"
    state_of_mount >"$dir/before-the-run"
    run_in_mount "$tool" --dry-run 1000 >"$dir/out" 2>"$dir/err"
    local status=$? before_dry_run=$failures dry_agrees=yes
    [ $status = 1 ] || fail "dry run: exit $status"
    cmp -s "$dir/out" "$work/transcript" || fail "dry run: the transcript differs"
    as_real_run <"$dir/err" | cmp -s "$dir/expected-err" - || fail "dry run: standard error: $(head -c 300 "$dir/err")"
    [ $failures = "$before_dry_run" ] || dry_agrees=no
    timed_whole_run
    cmp -s "$dir/expected-err" "$dir/err" || fail "whole run: standard error: $(head -c 300 "$dir/err")"
    [ "$(cat "$mnt/ramka000.bin")" = taken ] || fail "whole run: ramka000.bin replaced"
    [ -d "$mnt/ramka001.bin" ] || fail "whole run: the directory ramka001.bin replaced"
    if [[ " ${taken[*]} " == *" 1002 "* ]]; then
        [ "$(readlink "$mnt/ramka002.bin")" = nowhere.bin ] || fail "whole run: the link ramka002.bin replaced"
    fi
    for frame in "${taken[@]}"; do
        [ "$(cat "$mnt/ramka$frame.bin")" = "frame $frame" ] || fail "whole run: ramka$frame.bin lost"
    done
    for frame in $(seq 1004 1998); do
        [ $frame = 1500 ] && continue
        if [ -e "$mnt/ramka$frame.bin" ] || [ "$(cat "$mnt/ramka${frame#1}.bin" 2>/dev/null)" != "frame $frame" ]; then
            fail "whole run: frame $frame not renamed"
            break
        fi
    done
    # Put back by --undo: the same frames fail the same way, the other way
    # round, and the directory is as it was before the run.
    sed -e 's/^renumber: rename \(ramka[0-9]*\.bin\) to \(ramka[0-9]*\.bin\):/renumber: rename \2 to \1:/' \
        -e 's/already under their new names (their old names/already under their old names (their new names/' \
        "$dir/expected-err" >"$dir/expected-undo-err"
    run_in_mount "$tool" --undo 1000 >/dev/null 2>"$dir/err"
    status=$?
    [ $status = 1 ] || fail "undo: exit $status"
    # Less the line that says, before the key, that names of the range are
    # no plain files (the directory and the link among the taken names).
    grep -v -e '^renumber: a frame of the range is no plain file: ' \
        -e '^renumber: [0-9]* frames of the range are no plain files, ' "$dir/err" |
        cmp -s "$dir/expected-undo-err" - || fail "undo: standard error: $(head -c 300 "$dir/err")"
    state_of_mount | cmp -s "$dir/before-the-run" - || fail "undo: the directory is not as it was before the run"
    unmount
    progress "dry run, whole run and undo with taken names (${#taken[@]}) and a missing frame: done"

    # A power cut right after the end: the image as the disk holds it the
    # moment the tool has ended, copied while still mounted, must show every
    # frame renamed. (Without the sync before "koniec" it shows none: the
    # journal has not been written yet. Checked by hand with the sync taken
    # out.)
    if declare -F "mount_copy_$fs" >/dev/null; then
        "make_$fs" 2>/dev/null || { fail "cannot mount it again"; unmount; return 1; }
        # The frames themselves were on the disk long before the run.
        sync -f "$mnt/ramka1000.bin"
        run_in_mount "$tool" 1000 >/dev/null 2>"$dir/err" || fail "run before the power cut: $(head -c 300 "$dir/err")"
        cp --sparse=always "$dir/image" "$dir/at-the-end"
        unmount
        if "mount_copy_$fs" "$dir/at-the-end" 2>"$dir/mount.log"; then
            local before_power_cut=$failures
            check_all_renamed "power cut right after the end"
            unmount
            [ $failures = "$before_power_cut" ] &&
                progress "power cut right after the end: every frame renamed on the disk"
        else
            fail "cannot mount the copy: $(head -c 200 "$dir/mount.log")"
        fi
        rm -f "$dir/at-the-end"
    fi
    power_cuts

    # The calls on the frames' names in a clean run.
    local strategy="unknown" per_frame="not counted"
    if $have_strace; then
        "make_$fs" 2>/dev/null || { fail "cannot mount it again"; unmount; return 1; }
        run_in_mount strace -qq -o "$dir/strace" "$tool" 1000 >/dev/null 2>"$dir/err" ||
            fail "clean run under strace: $(head -c 300 "$dir/err")"
        # From the first rename on: before it the run looks at the frames once
        # to say what will fail.
        sed -n '/^\(renameat2\|linkat\|renameat\)(.*"ramka/,$p' "$dir/strace" >"$dir/strace-renames"
        count() { grep -c "^$1(.*\"ramka" "$dir/strace-renames"; }
        # The second step of each rename, where a kill leaves a frame half
        # done, and how many frames went another way before it.
        step_offset=0
        case "$(count renameat2):$(count linkat):$(count unlinkat):$(count newfstatat):$(count renameat)" in
        999:0:0:0:0) strategy="native" per_frame="renameat2" stalled_call=renameat2 ;;
        1:999:999:0:0) strategy="link + unlink" per_frame="linkat, unlinkat" stalled_call=unlinkat ;;
        # A refused link has the frame looked at (a newfstatat or two more,
        # and its flags read), to tell a filesystem without links from a
        # frame that may not have one.
        1:1:0:999:999 | 1:1:0:1000:999 | 1:1:0:1001:999) strategy="check + rename" per_frame="newfstatat, renameat" stalled_call=renameat ;;
        # The first link shows two files: the rest by check + rename.
        1:1:1:998:998) strategy="link, check + rename" per_frame="newfstatat, renameat" stalled_call=renameat step_offset=1 ;;
        *)
            per_frame=$(grep '"ramka' "$dir/strace-renames" | sed 's/(.*//' | sort | uniq -c | awk '{printf "%s=%s ", $2, $1}')
            fail "calls of no one strategy: $per_frame"
            ;;
        esac
        # The end's sync: the directory's alone where that holds the
        # renames, the whole filesystem's after every rename where they are
        # not written in order.
        syncfs_calls=$(grep -c '^syncfs(' "$dir/strace")
        case $fs in
        tmpfs | ext4 | xfs | btrfs | f2fs | ext4_casefold | nfs3 | nfs4_2 | smb1_unix | smb3_1_1)
            [ "$syncfs_calls" = 0 ] || fail "the end synced the whole filesystem ($syncfs_calls syncfs)" ;;
        vfat | exfat | udf)
            [ "$syncfs_calls" = 1000 ] || fail "$syncfs_calls syncfs, not one after each rename and one at the end" ;;
        esac
        check_all_renamed "clean run"
        unmount
        progress "system calls of a clean run: $strategy ($per_frame)"
    fi

    # Killed at fixed points of the renames, just before the Kth call of
    # their second step, then run again: the rerun's one summary line counts
    # exactly the frames the first run finished, and it finishes the rest.
    # A SIGTERM there is held by the two-step ways until that step is made.
    # Without strace, killed at random moments instead.
    local survived=0 rounds=0 k signal
    if $have_strace && [ "$strategy" != unknown ]; then
        local signals=KILL
        [ "$strategy" != native ] && signals="KILL TERM"
        for signal in $signals; do
            for k in 1 2 500 $((999 - step_offset)); do
                "make_$fs" 2>/dev/null || { fail "cannot mount it again"; unmount; return 1; }
                kill_at_step "$signal" "$k" && survived=$((survived + 1))
                rounds=$((rounds + 1))
                unmount
            done
        done
    else
        rounds=$kill_rounds
        for round in $(seq $rounds); do
            "make_$fs" 2>/dev/null || { fail "cannot mount it again"; unmount; return 1; }
            start_and_signal KILL
            run_in_mount "$tool" 1000 >/dev/null 2>"$dir/err"
            # The frames the first run renamed are counted in one summary line.
            if grep -v -e 'No such file or directory$' -e '^renumber: 999 frames: [0-9]* renamed now, [0-9]* already under their new names (their old names are missing), 0 failed otherwise$' "$dir/err" | grep -q .; then
                fail "second run after a kill: $(head -c 300 "$dir/err")"
            fi
            local before=$failures
            check_all_renamed "after kill round $round"
            [ $failures = "$before" ] && survived=$((survived + 1))
            unmount
        done
    fi
    progress "killed and run again: $survived of $rounds rounds complete"

    # Overlapping runs in one directory: the second refuses.
    local lost
    if $have_strace && [ "$strategy" != unknown ]; then
        lost=0
        for round in $(seq $stall_rounds); do
            "make_$fs" 2>/dev/null || { fail "cannot mount it again"; unmount; return 1; }
            stalled_and_second "$mnt" 3
            [ $second_status = 2 ] || fail "stalled round $round: the second run's exit $second_status"
            [[ "$(cat "$dir/err-second")" =~ ^"$refusal_line"( \(process [0-9]+\))?$ ]] ||
                fail "stalled round $round: the second run said $(head -c 300 "$dir/err-second")"
            [ $first_status = 0 ] || fail "stalled round $round: the first run's exit $first_status: $(head -c 300 "$dir/err-first")"
            check_overlap_round "stalled round $round"
            unmount
        done
        scenario_row "stalled run, same command" "$stall_rounds" "$lost"
        progress "a run stalled in a rename while the same command starts: $stall_rounds rounds, $lost frames lost"
    fi
    lost=0
    for round in $(seq $together_rounds); do
        "make_$fs" 2>/dev/null || { fail "cannot mount it again"; unmount; return 1; }
        two_at_once "$mnt" "$mnt"
        check_overlap_round "together round $round"
        unmount
    done
    scenario_row "two started at once" "$together_rounds" "$lost"
    progress "two runs started at once: $together_rounds rounds, $lost frames lost"

    # The same through a second mount of the same files, where the runs do
    # overlap: each frame must still end under its new name once.
    if declare -F "mount_again_$fs" >/dev/null; then
        if $have_strace && [ "$strategy" != unknown ]; then
            lost=0
            for round in $(seq $stall_rounds); do
                "make_$fs" 2>/dev/null && "mount_again_$fs" 2>/dev/null ||
                    { fail "cannot mount it twice"; unmount; return 1; }
                # Held long enough for the second run to end first.
                stalled_and_second "$mnt2" "$(awk -v ns="$run_ns" 'BEGIN { printf "%.1f", 3 * ns / 1e9 + 3 }')"
                unexpected_lines && fail "stalled round $round through a second mount: $(unexpected_lines | head -c 300)"
                check_overlap_round "stalled round $round through a second mount"
                unmount
            done
            scenario_row "stalled run, second mount" "$stall_rounds" "$lost"
            progress "a run stalled in a rename while the same command runs through a second mount: $stall_rounds rounds, $lost frames lost"
        fi
        lost=0
        for round in $(seq $together_rounds); do
            "make_$fs" 2>/dev/null && "mount_again_$fs" 2>/dev/null ||
                { fail "cannot mount it twice"; unmount; return 1; }
            two_at_once "$mnt" "$mnt2"
            unexpected_lines && fail "together round $round through a second mount: $(unexpected_lines | head -c 300)"
            check_overlap_round "together round $round through a second mount"
            unmount
        done
        scenario_row "two at once, second mount" "$together_rounds" "$lost"
        progress "two runs started at once through two mounts: $together_rounds rounds, $lost frames lost"
    fi

    if declare -F "also_$fs" >/dev/null; then "also_$fs"; fi
    printf '%-26s %-20s %-19s %13s %-14s %s\n' "$fs" "$strategy" "$per_frame" \
        "$(awk -v ns=$run_ns 'BEGIN { printf "%.3f", ns / 999 / 1e6 }')" "$survived of $rounds" "$dry_agrees" >"$dir/row"
    [ $failures = 0 ]
}

# A read-only filesystem that calls itself writable: the real run fails on
# every frame with the filesystem's one reason and changes nothing; the dry
# run cannot see it (the manual page says so), which the row records.
test_read_only_filesystem() {
    dir=$work/$fs
    mnt=$dir/mnt
    mnt2=$dir/mnt2
    mkdir -p "$mnt"
    if ! "make_$fs" 2>"$dir/mount.log"; then
        echo "$fs: skipped: cannot mount it here: $(head -c 200 "$dir/mount.log" | tr '\n' ' ')" | tee -a "$work/skipped"
        progress "skipped: cannot mount it here: $(head -c 200 "$dir/mount.log" | tr '\n' ' ')"
        unmount
        return 0
    fi
    run_in_mount "$tool" --dry-run 1000 >"$dir/out" 2>"$dir/err"
    local dry_status=$? dry_agrees="cannot see it (documented)"
    [ $dry_status = 1 ] && dry_agrees=yes
    local reason
    timed_whole_run
    reason=$(sed -n '1s/^renumber: rename ramka1000.bin to ramka000.bin: //p' "$dir/err")
    [ -n "$reason" ] || fail "whole run: the first frame's line: $(head -c 300 "$dir/err")"
    for frame in $(seq 1000 1998); do
        echo "renumber: rename ramka$frame.bin to ramka${frame#1}.bin: $reason"
    done >"$dir/expected-err"
    summary 0 0 999 >>"$dir/expected-err"
    cmp -s "$dir/expected-err" "$dir/err" || fail "whole run: standard error: $(head -c 300 "$dir/err")"
    diff -r "$work/frames" "$mnt" >/dev/null || fail "whole run: the frames changed"
    unmount
    progress "read-only: every frame refused ($reason), nothing changed; dry run agrees: $dry_agrees"
    printf '%-26s %-20s %-19s %13s %-14s %s\n' "$fs" "none: read-only" "$reason" \
        "$(awk -v ns=$run_ns 'BEGIN { printf "%.3f", ns / 999 / 1e6 }')" "-" "$dry_agrees" >"$dir/row"
    [ $failures = 0 ]
}

# bindfs can show what other filesystems only sometimes do.
also_bindfs() {
    # A symbolic link under the new name, shown as the frame itself: it is
    # not the frame, which must stay.
    fresh_backing && ln -s ramka1000.bin "$dir/backing/ramka000.bin" &&
        bindfs --resolve-symlinks "$dir/backing" "$mnt" || { fail "cannot mount with --resolve-symlinks"; unmount; return; }
    local line
    line="renumber: rename ramka1000.bin to ramka000.bin: File exists
$(summary 998 0 1)"
    run_in_mount "$tool" --dry-run 1000 >/dev/null 2>"$dir/err"
    local status=$?
    [ $status = 1 ] && [ "$(as_real_run <"$dir/err")" = "$line" ] ||
        fail "--resolve-symlinks dry run: exit $status: $(head -c 300 "$dir/err")"
    run_in_mount "$tool" 1000 >/dev/null 2>"$dir/err"
    status=$?
    [ $status = 1 ] && [ "$(cat "$dir/err")" = "$line" ] ||
        fail "--resolve-symlinks: exit $status: $(head -c 300 "$dir/err")"
    [ "$(cat "$dir/backing/ramka1000.bin" 2>/dev/null)" = "frame 1000" ] || fail "--resolve-symlinks: frame 1000 lost"
    [ "$(readlink "$dir/backing/ramka000.bin")" = ramka1000.bin ] || fail "--resolve-symlinks: the link replaced"
    unmount
    progress "a new name that is a link shown as the frame (--resolve-symlinks): refused, frame kept"

    # Names that cannot be removed: the first frame stays under both names
    # and says so; the others are renamed without a link.
    fresh_backing && bindfs --delete-deny "$dir/backing" "$mnt" || { fail "cannot mount with --delete-deny"; unmount; return; }
    run_in_mount "$tool" 1000 >/dev/null 2>"$dir/err"
    status=$?
    [ $status = 1 ] && [ "$(cat "$dir/err")" = "renumber: rename ramka1000.bin to ramka000.bin: Operation not permitted (the frame is now under both names)
$(summary 998 0 1)" ] ||
        fail "--delete-deny: exit $status: $(head -c 300 "$dir/err")"
    [ "$(ls -A "$mnt" | wc -l)" = 1000 ] || fail "--delete-deny: $(ls -A "$mnt" | wc -l) names"
    [ "$(cat "$mnt/ramka000.bin")" = "frame 1000" ] && [ "$(cat "$mnt/ramka998.bin")" = "frame 1998" ] ||
        fail "--delete-deny: frames not renamed"
    unmount
    progress "names that cannot be removed (--delete-deny): one frame under both names, said so; the rest renamed"
}

# RENUMBER_FILESYSTEMS may name a few of them, to test those alone.
read -r -a filesystems <<<"${RENUMBER_FILESYSTEMS:-tmpfs ext4 xfs btrfs overlayfs exfat_fuse fusefat ntfs_3g bindfs fuse2fs sshfs sshfs_without_hard_links rclone_cache_off rclone_cache_writes mergerfs mergerfs_two_branches unionfs unionfs_cow encfs gocryptfs smbnetfs squashfuse fuseiso fuse_overlayfs_lower_only}"
build_power_cut
if needs_sshfs && ! start_sshd; then
    echo "sshfs: cannot start a local sshd"
fi
smbd_trouble="no local smbd"
if [[ " ${filesystems[*]} " =~ " "(smbnetfs|smb1_unix|smb3_1_1)" " ]] && have smbd samba && ! start_smbd; then
    echo "smbnetfs and SMB shares: $smbd_trouble"
fi
if [[ " ${filesystems[*]} " =~ " "nfs ]] && needs_nfs; then
    if start_nfs_server; then nfs_started=true; else echo "NFS: cannot start the kernel's NFS server"; fi
fi
# All at once, each in its own folder: a run mostly waits on its filesystem,
# not on a core.
testers=()
for fs in "${filesystems[@]}"; do
    missing="" why=""
    if ! "needs_$fs"; then
        [ -n "$missing" ] && why="$missing is missing"
        echo "$fs: skipped: $why" | tee -a "$work/skipped"
        continue
    fi
    if [[ $read_only_filesystems == *" $fs "* ]]; then
        (test_read_only_filesystem >"$work/$fs.log" 2>&1) &
    else
        (test_filesystem >"$work/$fs.log" 2>&1) &
    fi
    testers+=($!)
done
all_passed=true
for tester in "${testers[@]}"; do
    wait "$tester" || all_passed=false
done
printf '%-26s %-20s %-19s %13s %-14s %s\n' filesystem strategy "calls per frame" "ms per frame" "kills survived" "dry run agrees"
for fs in "${filesystems[@]}"; do
    if [ -f "$work/$fs/row" ]; then cat "$work/$fs/row"; fi
done
echo
printf '%-26s %-34s %6s %11s\n' filesystem "overlapping runs" rounds "frames lost"
for fs in "${filesystems[@]}"; do
    if [ -f "$work/$fs/scenarios" ]; then cat "$work/$fs/scenarios"; fi
done
for fs in "${filesystems[@]}"; do
    if [ -s "$work/$fs.log" ]; then cat "$work/$fs.log"; fi
done
if ! $all_passed; then
    echo "filesystems test: failed"
    exit 1
fi
if [ -s "$work/skipped" ]; then
    echo "filesystems test: passed, but $(wc -l <"$work/skipped") filesystems were not tested:"
    cat "$work/skipped"
    exit 77
fi
echo "filesystems test: passed"
