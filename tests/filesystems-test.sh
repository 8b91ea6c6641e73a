#!/bin/bash
# Runs renumber on every kind of filesystem frames live on, each mounted here
# in a temporary folder: tmpfs, ext4, xfs and btrfs on loop images,
# overlayfs, and through FUSE exFAT, FAT, NTFS, bindfs, fuse2fs and sshfs (to
# an sshd on 127.0.0.1 that this script starts and stops, with and without
# hard links). On each:
#   - a whole run with a missing frame and taken targets: the exact failure
#     lines, exit 1, nothing replaced, every other frame renamed;
#   - the system calls on the frames' names (strace), which must be those of
#     one rename strategy only;
#   - rounds of SIGKILL at a random moment, each followed by a second run
#     of the same command, after which every frame is under its new name
#     exactly once with its own contents and nothing else is there; and, on
#     the two-step strategies, SIGTERM rounds after which no frame is under
#     two names.
# Skips, saying why, where it cannot mount (not root, no FUSE device) or a
# filesystem's tools are missing. Usage: tests/filesystems-test.sh path/to/renumber
set -uo pipefail
tool=$(realpath "$1")
kill_rounds=5
term_rounds=2

if [ "$(id -u)" != 0 ]; then
    echo "filesystems test: skipped: mounting needs root"
    exit 0
fi
work=$(mktemp -d /tmp/renumber-fs-XXXXXX)
mkdir -p "$work/frames"
sshd_pid=""
cleanup() {
    for mount_point in "$work"/*/mnt; do
        if mountpoint -q "$mount_point"; then umount -l "$mount_point"; fi
    done
    for image in "$work"/*/image; do
        [ -f "$image" ] && losetup -j "$image" | cut -d: -f1 | xargs -r -n1 losetup -d
    done
    [ -n "$sshd_pid" ] && kill "$sshd_pid" 2>/dev/null && wait "$sshd_pid" 2>/dev/null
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
    failures=$((failures + 1))
}

# Each filesystem: make_NAME makes it anew, mounted at $mnt, with the frames
# in it; needs_NAME checks for its tools first.
have() { command -v "$1" >/dev/null; }
fuse_ok() { [ -c /dev/fuse ]; }
populate() { cp "$work/frames/"* "$mnt/"; }
loop_image() { # size mkfs...
    rm -f "$dir/image"
    truncate -s "$1" "$dir/image" && shift && "$@" "$dir/image" >/dev/null 2>&1
}

needs_tmpfs() { :; }
make_tmpfs() { mount -t tmpfs tmpfs "$mnt" && populate; }
needs_ext4() { have mkfs.ext4; }
# mkfs.ext4 makes a lost+found folder; the frames' directory holds only frames.
make_ext4() { loop_image 64M mkfs.ext4 -q -F && mount -o loop "$dir/image" "$mnt" && rmdir "$mnt/lost+found" && populate; }
needs_xfs() { have mkfs.xfs; }
make_xfs() { loop_image 320M mkfs.xfs -q -f && mount -o loop "$dir/image" "$mnt" && populate; }
needs_btrfs() { have mkfs.btrfs; }
make_btrfs() { loop_image 128M mkfs.btrfs -q -f && mount -o loop "$dir/image" "$mnt" && populate; }
needs_overlayfs() { grep -qw overlay /proc/filesystems; }
make_overlayfs() {
    rm -rf "$dir/overlay" && mkdir -p "$dir/overlay/lower" "$dir/overlay/upper" "$dir/overlay/work" &&
        cp "$work/frames/"* "$dir/overlay/lower/" &&
        mount -t overlay overlay -o "lowerdir=$dir/overlay/lower,upperdir=$dir/overlay/upper,workdir=$dir/overlay/work" "$mnt"
}
needs_exfat_fuse() { fuse_ok && have mount.exfat-fuse && have mkfs.exfat && have losetup; }
# exfat-fuse wants a block device: the image through a loop device.
make_exfat_fuse() {
    loop_image 64M mkfs.exfat && loop_device=$(losetup -f --show "$dir/image") &&
        mount.exfat-fuse "$loop_device" "$mnt" >/dev/null && populate
}
unmake_exfat_fuse() { [ -n "${loop_device:-}" ] && losetup -d "$loop_device"; loop_device=""; }
needs_fusefat() { fuse_ok && have fusefat && have mkfs.vfat && have mcopy; }
make_fusefat() {
    # The frames go in with mcopy, once, for creating files through fusefat
    # is slow; FAT32, whose root folder has room for them all.
    if [ ! -f "$dir/filled-image" ]; then
        loop_image 64M mkfs.vfat -F 32 && mcopy -i "$dir/image" "$work/frames/"* ::/ &&
            mv "$dir/image" "$dir/filled-image" || return 1
    fi
    cp --sparse=always "$dir/filled-image" "$dir/image" && fusefat -o rw+ "$dir/image" "$mnt"
}
needs_ntfs_3g() { fuse_ok && have ntfs-3g && have mkntfs; }
make_ntfs_3g() { loop_image 64M mkntfs -Q -F && ntfs-3g "$dir/image" "$mnt" && populate; }
# Over a folder of this machine the frames go straight into that folder.
fresh_backing() { rm -rf "$dir/backing" && mkdir "$dir/backing" && cp "$work/frames/"* "$dir/backing/"; }
needs_bindfs() { fuse_ok && have bindfs; }
make_bindfs() { fresh_backing && bindfs "$dir/backing" "$mnt"; }
needs_fuse2fs() { fuse_ok && have fuse2fs && have mkfs.ext4; }
make_fuse2fs() {
    # Filled through the kernel's ext4, which is faster, then mounted by FUSE.
    loop_image 64M mkfs.ext4 -q -F && mount -o loop "$dir/image" "$mnt" && rmdir "$mnt/lost+found" &&
        populate && umount "$mnt" && fuse2fs "$dir/image" "$mnt" >/dev/null
}
needs_sshfs() { fuse_ok && have sshfs && [ -x /usr/sbin/sshd ] && have ssh-keygen; }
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
sshfs_mount() {
    [ -n "$sshd_pid" ] && fresh_backing &&
        sshfs -p "$sshd_port" -o "IdentityFile=$work/ssh/client_key" -o StrictHostKeyChecking=no \
            -o UserKnownHostsFile=/dev/null -o BatchMode=yes -o LogLevel=ERROR "$@" \
            "root@127.0.0.1:$dir/backing" "$mnt"
}
make_sshfs() { sshfs_mount; }
needs_sshfs_without_hard_links() { needs_sshfs; }
make_sshfs_without_hard_links() { sshfs_mount -o disable_hardlink; }

unmount() {
    cd "$work" || return
    if mountpoint -q "$mnt"; then
        umount "$mnt" 2>/dev/null || umount -l "$mnt"
    fi
    if declare -F "unmake_$fs" >/dev/null; then "unmake_$fs"; fi
}

# Every frame under its new name exactly once, with its own contents, and
# nothing else in the directory.
check_all_renamed() {
    local listed expected
    listed=$(ls -A "$mnt" | sort | tr '\n' ' ')
    expected=$(for n in $(seq 0 998); do printf 'ramka%03d.bin ' "$n"; done)
    if [ "$listed" != "$expected" ]; then
        fail "$1: the directory holds $(ls -A "$mnt" | wc -l) names: $(ls -A "$mnt" | grep -v '^ramka[0-9][0-9][0-9]\.bin$' | head -5 | tr '\n' ' ')"
        return
    fi
    for frame in $(seq 1000 1998); do
        if [ "$(cat "$mnt/ramka${frame#1}.bin")" != "frame $frame" ]; then
            fail "$1: ramka${frame#1}.bin holds the wrong frame"
            return
        fi
    done
}

run_in_mount() { (cd "$mnt" && setsid -w "$@" </dev/null); }

# Sends the signal at a random moment of a run that takes about $run_ns.
start_and_signal() {
    (cd "$mnt" && exec setsid "$tool" 1000 </dev/null >/dev/null 2>&1) &
    local victim=$!
    sleep "$(awk -v ns="$run_ns" -v r=$RANDOM 'BEGIN { printf "%.6f", ns / 1e9 * r / 32768 }')"
    kill "-$1" $victim 2>/dev/null
    wait $victim 2>/dev/null
}

test_filesystem() {
    dir=$work/$fs
    mnt=$dir/mnt
    mkdir -p "$mnt"
    if ! "make_$fs" 2>"$dir/mount.log"; then
        echo "$fs: skipped: cannot mount it here: $(head -c 200 "$dir/mount.log" | tr '\n' ' ')"
        unmount
        return 0
    fi

    # A whole run with a missing frame and taken targets.
    rm "$mnt/ramka1500.bin"
    echo taken >"$mnt/ramka000.bin"
    mkdir "$mnt/ramka001.bin"
    local taken=(1000 1001)
    if ln -s nowhere.bin "$mnt/ramka002.bin" 2>/dev/null; then taken+=(1002); fi
    local started
    started=$(date +%s%N)
    run_in_mount "$tool" 1000 >"$dir/out" 2>"$dir/err"
    local status=$?
    run_ns=$(($(date +%s%N) - started))
    [ $status = 1 ] || fail "whole run: exit $status"
    cmp -s "$dir/out" "$work/transcript" || fail "whole run: the transcript differs"
    : >"$dir/expected-err"
    for frame in "${taken[@]}"; do
        echo "renumber: rename ramka$frame.bin to ramka${frame#1}.bin: File exists" >>"$dir/expected-err"
    done
    echo "renumber: rename ramka1500.bin to ramka500.bin: No such file or directory" >>"$dir/expected-err"
    cmp -s "$dir/expected-err" "$dir/err" || fail "whole run: standard error: $(head -c 300 "$dir/err")"
    [ "$(cat "$mnt/ramka000.bin")" = taken ] || fail "whole run: ramka000.bin replaced"
    [ -d "$mnt/ramka001.bin" ] || fail "whole run: the directory ramka001.bin replaced"
    if [ ${#taken[@]} = 3 ]; then
        [ "$(readlink "$mnt/ramka002.bin")" = nowhere.bin ] || fail "whole run: the link ramka002.bin replaced"
    fi
    for frame in "${taken[@]}"; do
        [ "$(cat "$mnt/ramka$frame.bin")" = "frame $frame" ] || fail "whole run: ramka$frame.bin lost"
    done
    for frame in $(seq 1003 1998); do
        [ $frame = 1500 ] && continue
        if [ -e "$mnt/ramka$frame.bin" ] || [ "$(cat "$mnt/ramka${frame#1}.bin" 2>/dev/null)" != "frame $frame" ]; then
            fail "whole run: frame $frame not renamed"
            break
        fi
    done
    unmount

    # The calls on the frames' names in a clean run.
    "make_$fs" 2>/dev/null || { fail "cannot mount it again"; unmount; return 1; }
    run_in_mount strace -qq -o "$dir/strace" "$tool" 1000 >/dev/null 2>"$dir/err" ||
        fail "clean run under strace: $(head -c 300 "$dir/err")"
    count() { grep -c "^$1(.*\"ramka" "$dir/strace"; }
    local strategy per_frame
    case "$(count renameat2):$(count link):$(count unlink):$(count newfstatat):$(count rename)" in
    999:0:0:0:0) strategy="native" per_frame="renameat2" ;;
    1:999:999:0:0) strategy="link + unlink" per_frame="link, unlink" ;;
    1:1:0:999:999) strategy="check + rename" per_frame="newfstatat, rename" ;;
    *)
        strategy="?"
        per_frame=$(grep '"ramka' "$dir/strace" | sed 's/(.*//' | sort | uniq -c | awk '{printf "%s=%s ", $2, $1}')
        fail "calls of no one strategy: $per_frame"
        ;;
    esac
    check_all_renamed "clean run"
    unmount

    # Killed at a random moment, then run again: the second run completes it.
    local survived=0 round before
    for round in $(seq $kill_rounds); do
        "make_$fs" 2>/dev/null || { fail "cannot mount it again"; unmount; return 1; }
        start_and_signal KILL
        run_in_mount "$tool" 1000 >/dev/null 2>"$dir/err"
        if grep -v 'No such file or directory$' "$dir/err" | grep -q .; then
            fail "second run after a kill: $(grep -v 'No such file' "$dir/err" | head -c 300)"
        fi
        before=$failures
        check_all_renamed "after kill round $round"
        [ $failures = "$before" ] && survived=$((survived + 1))
        unmount
    done

    # On the two-step strategies a catchable signal waits for the second step.
    if [ "$strategy" != native ]; then
        for round in $(seq $term_rounds); do
            "make_$fs" 2>/dev/null || { fail "cannot mount it again"; unmount; return 1; }
            start_and_signal TERM
            for frame in $(seq 1000 1998); do
                if [ -e "$mnt/ramka$frame.bin" ] && [ -e "$mnt/ramka${frame#1}.bin" ]; then
                    fail "SIGTERM round $round left ramka$frame.bin under two names"
                    break
                fi
            done
            [ "$(ls -A "$mnt" | wc -l)" = 999 ] || fail "SIGTERM round $round: $(ls -A "$mnt" | wc -l) names"
            unmount
        done
    fi
    printf '%-26s %-15s %-19s %13s %s\n' "$fs" "$strategy" "$per_frame" \
        "$(awk -v ns=$run_ns 'BEGIN { printf "%.3f", ns / 999 / 1e6 }')" "$survived of $kill_rounds" >"$dir/row"
    [ $failures = 0 ]
}

# RENUMBER_FILESYSTEMS may name a few of them, to test those alone.
read -r -a filesystems <<<"${RENUMBER_FILESYSTEMS:-tmpfs ext4 xfs btrfs overlayfs exfat_fuse fusefat ntfs_3g bindfs fuse2fs sshfs sshfs_without_hard_links}"
if needs_sshfs && ! start_sshd; then
    echo "sshfs: cannot start a local sshd"
fi
# All at once, each in its own folder: a run mostly waits on its filesystem,
# not on a core.
testers=()
for fs in "${filesystems[@]}"; do
    if ! "needs_$fs"; then
        echo "$fs: skipped: its tools or FUSE are missing"
        continue
    fi
    (test_filesystem >"$work/$fs.log" 2>&1) &
    testers+=($!)
done
all_passed=true
for tester in "${testers[@]}"; do
    wait "$tester" || all_passed=false
done
printf '%-26s %-15s %-19s %13s %s\n' filesystem strategy "calls per frame" "ms per frame" "kills survived"
for fs in "${filesystems[@]}"; do
    if [ -f "$work/$fs/row" ]; then cat "$work/$fs/row"; fi
done
for fs in "${filesystems[@]}"; do
    if [ -s "$work/$fs.log" ]; then cat "$work/$fs.log"; fi
done
if ! $all_passed; then
    echo "filesystems test: failed"
    exit 1
fi
echo "filesystems test: passed"
