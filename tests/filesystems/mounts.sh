# The filesystems of the matrix, one group of functions each, sourced by
# run.sh:
#   needs_NAME   checks for its tools, naming in $missing what lacks (or
#                setting $why);
#   make_NAME    makes it anew, mounted at $mnt, with the frames in it;
#   unmake_NAME  undoes what make_NAME made beyond the mount, where it made
#                more;
#   mount_again_NAME  where the same files can be mounted a second time,
#                mounts them at $mnt2, as another machine would see a share
#                (no_second_mount_NAME says why not, where that is worth
#                saying);
#   mount_copy_NAME and repair_NAME  on loop images: mounts a copy of the
#                image at $mnt, and repairs one as the machine would after a
#                power cut.
#   seen_beneath_NAME  where a second mount's changes may show late through
#                the first, the folder in $dir that judges the frames while
#                both are mounted;
#   rounds_apart_NAME  set where each make_NAME is wholly its own (its own
#                image in $dir, no server's state), so that rounds of a
#                scenario can run side by side, each in a folder of its own;
#   slow_rounds_NAME  set where a whole run takes a minute: its rounds of
#                kills and overlapping runs are left to slow-rounds.sh.
# And the local servers some of them need (sshd, smbd, the kernel's NFS
# server), which run.sh starts and stops.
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
# A whole run takes a minute here: the daemon spends some 50 ms of
# processor time on each rename, reading its image in small pieces. Its
# rounds of kills and overlapping runs are slow-rounds.sh's, and go side by
# side there.
slow_rounds_fusefat=yes
rounds_apart_fusefat=yes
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
# With both mounts up, the first one's cache of names may still show for a
# while what the runs through the second changed (names gone, files that no
# longer open): what the runs left is judged in the folder beneath.
seen_beneath_sshfs=backing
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
no_second_mount_unionfs_cow="two mounts over the same branches race within one rename (unionfs-fuse does not support them)"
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

# The kernel's own drivers, which tests/filesystems/kernel-vm.sh boots a kernel
# for where this one lacks them: removable media on loop images, and NFS and
# SMB shares of an ext4 image to this machine.
kernel_has() {
    grep -qw "$1" /proc/filesystems || { modprobe -q "$1" 2>/dev/null && grep -qw "$1" /proc/filesystems; } ||
        { missing="the $1 driver in this kernel (tests/filesystems/kernel-vm.sh boots one that has it)"; false; }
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
# The kernel's cifs client to the local smbd. With every filesystem of the
# kernel matrix made at once, smbd has closed an SMB 3.1.1 connection as it
# negotiated (twice in two runs, never with it alone), so a mount is tried
# up to three times; the smbd's log goes to this filesystem's log where all
# fail.
cifs_mount() { # share, mount point, options
    local attempt
    for attempt in 1 2 3; do
        mount -t cifs -o "$cifs_login,$3" "//127.0.0.1/$1" "$2" && return 0
        echo "cifs mount of $1, attempt $attempt, failed"
    done
    tail -n 40 "$work/smb/log"
    false
}
make_smb1_unix() { share_image && cifs_mount smb1_unix "$mnt" vers=1.0,unix; }
mount_again_smb1_unix() { cifs_mount smb1_unix "$mnt2" vers=1.0,unix,nosharesock; }
unmake_smb1_unix() { unshare_image; }
needs_smb3_1_1() { needs_cifs; }
make_smb3_1_1() { share_image && cifs_mount smb3_1_1 "$mnt" vers=3.1.1; }
mount_again_smb3_1_1() { cifs_mount smb3_1_1 "$mnt2" vers=3.1.1,nosharesock; }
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
no_second_mount_smbnetfs="libsmbclient deletes a taken new name to rename onto it"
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

