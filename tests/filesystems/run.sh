#!/bin/bash
# Runs renumber on every kind of filesystem frames live on, each mounted here
# in a temporary folder (mounts.sh): tmpfs, ext4, xfs and btrfs on loop
# images, overlayfs, and through FUSE exFAT, FAT, NTFS, bindfs, fuse2fs,
# sshfs (to an sshd on 127.0.0.1 that this script starts and stops, with and
# without hard links), rclone's mount of a folder (no cache, and a cache for
# writes), mergerfs (one branch, and two with the frames split),
# unionfs-fuse (one writable branch, and copy-on-write over a read-only
# one), encfs, gocryptfs and smbnetfs (to an smbd on 127.0.0.1 that it
# starts and stops); and, where this kernel has them (kernel-vm.sh boots one
# that does), vfat, exfat, f2fs, udf, ext4 with casefold, NFS and SMB.
# On each, the scenarios of scenarios.sh, each with its prerequisites:
# taken names with a dry run, a whole run and an undo; power cuts right
# after the end and in the middle of a run (loop images through dm-flakey);
# the system calls of one rename strategy; runs killed and run again;
# overlapping runs, in one directory and through a second mount. The
# read-only FUSE filesystems that call themselves writable (squashfuse,
# fuseiso, fuse-overlayfs with a lower folder alone) get a dry run and a
# real run: every frame refused with the one reason, nothing changed.
# Prints one line per case as it goes ("ok - ...", "not ok - ...", and
# "ok - ... # skip" saying why), then the tables and each filesystem's log.
# A filesystem that cannot be mounted here, or whose tools are missing, is
# skipped, saying why and naming the missing package, and the script then
# exits 77, as automake counts a skip, as it does without root: it could not
# test all it was asked.
# Usage: tests/filesystems/run.sh path/to/renumber
# RENUMBER_FILESYSTEMS may name a few filesystems, to test those alone.
set -uo pipefail
tool=$(realpath "$1")
here=$(dirname "$(realpath "$0")")
# Fewer rounds where runs are slow (an emulated machine).
kill_rounds=${RENUMBER_KILL_ROUNDS:-5}
stall_rounds=2
together_rounds=2

if [ "$(id -u)" != 0 ]; then
    echo "filesystems test: skipped: mounting needs root"
    exit 77
fi
# The case lines go straight to the terminal; each filesystem's details go
# to its log, shown at the end.
exec 3>&1
have_strace=true
command -v strace >/dev/null || have_strace=false
work=$(mktemp -d /tmp/renumber-fs-XXXXXX)
mkdir -p "$work/frames"
sshd_pid=""
smbd_pid=""
nfs_started=false
cleanup() {
    for mount_point in "$work"/*/mnt "$work"/*/mnt2 "$work"/*/network "$work"/*/export \
        "$work"/*/rounds/*/mnt; do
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

source "$here/lib.sh"
source "$here/mounts.sh"
source "$here/scenarios.sh"

for frame in $(seq 1000 1998); do
    echo "frame $frame" >"$work/frames/ramka$frame.bin"
done
# The transcript depends on the first frame number alone.
(cd "$work" && mkdir empty && cd empty && setsid -w "$tool" 1000 </dev/null >"$work/transcript" 2>/dev/null)

# The power cuts' helper, built here once.
power_cut=""
power_cut_missing=""
if ! command -v c++ >/dev/null; then
    power_cut_missing="c++ is missing (Debian package g++)"
elif c++ -O2 -o "$work/power_cut" "$here/../helpers/power_cut.cpp" 2>"$work/power_cut.log"; then
    power_cut=$work/power_cut
else
    power_cut_missing="tests/helpers/power_cut.cpp does not build: $(head -c 200 "$work/power_cut.log")"
fi

# The scenarios of a writable filesystem, in their order: each later one
# uses what the earlier ones found.
test_writable_filesystem() {
    strategy=unknown per_frame="not counted" run_ns=0 dry_agrees=yes survived=0 rounds=0
    run_scenario taken_names "a transcript onto a frame refused; dry run, whole run and undo with taken names and a missing frame"
    run_scenario power_cut_after_end "a power cut right after the end" image_can_be_copied
    run_scenario power_cuts "power cuts in the middle of a run" image_can_be_copied image_can_be_repaired \
        power_cuts_possible
    run_scenario system_calls "system calls of a clean run" strace_installed
    run_scenario kills_at_steps "killed at fixed points of the renames, then run again" rounds_in_this_run \
        strategy_known
    run_scenario kills_at_random "killed at random moments, then run again" rounds_in_this_run \
        strategy_unknown
    run_scenario stalled_run "a run stalled in a rename while the same command starts" rounds_in_this_run \
        strategy_known
    run_scenario two_at_once "two runs started at once" rounds_in_this_run
    run_scenario stalled_second_mount "a run stalled in a rename while the same command runs through a second mount" \
        rounds_in_this_run second_mount strategy_known
    run_scenario two_at_once_second_mount "two runs started at once through two mounts" rounds_in_this_run \
        second_mount
    if [ "$fs" = bindfs ]; then
        run_scenario shown_link "a new name that is a link shown as the frame (--resolve-symlinks)"
        run_scenario removals_refused "names that cannot be removed (--delete-deny)"
    fi
    local kills="$survived of $rounds"
    [ $rounds = 0 ] && kills="-"
    strategy_row "$strategy" "$per_frame" "$kills" "$dry_agrees"
}
test_read_only_filesystem() {
    strategy=unknown per_frame="" run_ns=0 dry_agrees=""
    run_scenario read_only "every frame refused, nothing changed"
    strategy_row "$strategy" "$per_frame" "-" "$dry_agrees"
}

# One filesystem, in a process of its own: skipped, saying why, where it
# cannot be mounted here at all; true when every case passed.
test_filesystem() {
    dir=$work/$fs
    mnt=$dir/mnt
    mnt2=$dir/mnt2
    mkdir -p "$mnt" "$mnt2"
    if ! "make_$fs" 2>"$dir/mount.log"; then
        echo "$fs: skipped: cannot mount it here: $(head -c 200 "$dir/mount.log" | tr '\n' ' ')" >>"$work/skipped"
        case_line ok "# skip: cannot mount it here: $(head -c 200 "$dir/mount.log" | tr '\n' ' ')"
        unmount
        return 0
    fi
    unmount
    if [[ $read_only_filesystems == *" $fs "* ]]; then
        test_read_only_filesystem
    else
        test_writable_filesystem
    fi
    [ $failures = 0 ]
}

read -r -a filesystems <<<"${RENUMBER_FILESYSTEMS:-tmpfs ext4 xfs btrfs overlayfs exfat_fuse fusefat ntfs_3g bindfs fuse2fs sshfs sshfs_without_hard_links rclone_cache_off rclone_cache_writes mergerfs mergerfs_two_branches unionfs unionfs_cow encfs gocryptfs smbnetfs squashfuse fuseiso fuse_overlayfs_lower_only}"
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
        echo "$fs: skipped: $why" >>"$work/skipped"
        case_line ok "# skip: $why"
        continue
    fi
    (test_filesystem >"$work/$fs.log" 2>&1) &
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
