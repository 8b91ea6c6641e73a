#!/bin/bash
# Times renumber against its floors and against the batch renamers users know,
# on 999 frames of 64 KiB, every run on a fresh copy of the frames made
# outside the timed part: on the disk as it is, cold, on bindfs, with another
# program's data pending on the same filesystem (ext4, xfs, btrfs), and in a
# directory of a million other files. The commands of a table take turns,
# one run each a round, so that drift of the machine hits them all alike; the
# tool timed twice as two commands (A/A) shows the noise.
# Usage: bash bench/run.sh [RUNS]  (rounds, default 30)
# Writes the tables to standard output and to bench/last-results.md.
set -euo pipefail
cd "$(dirname "$0")/.."
project=$PWD
runs=${1:-30}

need=()
for tool in hyperfine:hyperfine file-rename:rename mmv:mmv strace:strace python3:python3 \
    dpkg-buildflags:dpkg-dev bindfs:bindfs mkfs.xfs:xfsprogs mkfs.btrfs:btrfs-progs; do
    command -v "${tool%%:*}" >/dev/null || need+=("${tool##*:}")
done
if [ ${#need[@]} -gt 0 ]; then
    if [ "$(id -u)" = 0 ]; then
        apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y "${need[@]}"
    else
        echo "bench: install ${need[*]} first (Debian packages)" >&2
        exit 1
    fi
fi

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DRENUMBER_TESTS=OFF -DRENUMBER_BENCH=ON >/dev/null
cmake --build build-bench -j"$(nproc)" >/dev/null
renumber=$project/build-bench/renumber
# The Debian package's build: its build type and Debian's hardening flags.
cmake -S . -B build-bench-hardened -DRENUMBER_TESTS=OFF -DRENUMBER_DEBIAN_HARDENING=ON >/dev/null
cmake --build build-bench-hardened -j"$(nproc)" >/dev/null
hardened=$project/build-bench-hardened/renumber
floor=$project/build-bench/bench/bench_floor

work=$(mktemp -d "${TMPDIR:-/tmp}/renumber-bench-XXXXXX")
mounts=()
loops=()
# "file value" of the kernel settings changed, to be put back in reverse.
settings=()
change_setting() { # file value
    settings+=("$1 $(cat "$1")")
    echo "$2" >"$1"
}
restore_settings() {
    local index
    for ((index = ${#settings[@]} - 1; index >= 0; --index)); do
        echo "${settings[index]#* }" >"${settings[index]%% *}"
    done
    settings=()
}
finish() {
    local index
    # Everything is put back that can be, whatever fails.
    set +e
    restore_settings
    for ((index = ${#mounts[@]} - 1; index >= 0; --index)); do
        if mountpoint -q "${mounts[index]}"; then umount "${mounts[index]}"; fi
    done
    for index in "${loops[@]}"; do losetup -d "$index"; done
    rm -rf "$work"
}
trap finish EXIT
mkdir "$work/frames"
head -c 65536 /dev/urandom >"$work/frame-contents"
for frame in $(seq 1000 1998); do
    cp "$work/frame-contents" "$work/frames/ramka$frame.bin"
done
seq -f 'ramka%03.0f.bin' 0 998 >"$work/new-names"
# The copy is synced so that its writeback does not fall into the timed part.
fresh_copy() { # directory
    echo "rm -rf '$1/run' && cp -a '$work/frames' '$1/run' && sync"
}
fresh=$(fresh_copy "$work")

# The floor's transcript must be the tool's, byte for byte, and its syncs the
# tool's, call by call, in the frames' directory (made afresh by prepare).
traced() { # name directory command...
    local name=$1 directory=$2
    shift 2
    (cd "$directory" && setsid -w strace -f -qq -o "$work/$name.strace" \
        -e trace=fsync,fdatasync,syncfs,sync "$@" >"$work/$name.out")
    sed -E 's/^[0-9]+ +([a-z0-9_]+)\(.*/\1/' "$work/$name.strace" >"$work/$name.syncs"
}
check_floor() { # directory prepare floor-options...
    local directory=$1 prepare=$2
    shift 2
    sh -c "$prepare"
    traced renumber "$directory" "$renumber" 1000
    sh -c "$prepare"
    traced floor "$directory" "$floor" "$@"
    cmp "$work/renumber.out" "$work/floor.out"
    if ! cmp -s "$work/renumber.syncs" "$work/floor.syncs"; then
        echo "bench: in $directory renumber syncs by" $(cat "$work/renumber.syncs") \
            "and the floor by" $(cat "$work/floor.syncs") >&2
        exit 1
    fi
}

# Times each "name|command" once a round, in the order given, two warm-up
# rounds first, each run after its own prepare. Every run leaves its time in
# $work/times/TABLE/ROUND-INDEX.json, and the page cache's dirty and
# writeback sizes as the run starts (.start) and after it (.after).
interleave() { # table prepare name|command...
    local table=$1 prepare=$2 round index entry try
    shift 2
    local times=$work/times/$table
    mkdir -p "$times"
    for round in $(seq -1 "$runs"); do
        echo "bench: $table, round $round of $runs" >&2
        index=0
        for entry in "$@"; do
            index=$((index + 1))
            # No controlling terminal, so that both of renumber's waits pass
            # at once. A prepare that fails (hyperfine drops what it says, so
            # it goes to a file) is tried twice more, and each try is counted.
            for try in 1 2 3; do
                if setsid -w hyperfine --runs 1 --style none --export-json "$times/$round-$index.json" \
                    --prepare "{ $prepare && grep -E '^(Dirty|Writeback):' /proc/meminfo >'$times/$round-$index.start'; } 2>'$times/$round-$index.errors'" \
                    --command-name "${entry%%|*}" "${entry#*|}" >/dev/null; then
                    break
                fi
                echo "bench: $table, ${entry%%|*}: try $try failed:" $(cat "$times/$round-$index.errors") \
                    "; now" $(grep -E '^(Dirty|Writeback):' /proc/meminfo) | tee -a "$work/times/failed-tries" >&2
                [ "$try" = 3 ] && exit 1
            done
            grep -E '^(Dirty|Writeback):' /proc/meminfo >"$times/$round-$index.after"
        done
    done
    rm -f "$times"/-1-* "$times"/0-*
}
# The entries of a table run in the frames' directory with standard output to
# the transcript file.
in_directory() { # directory transcript name|command...
    local directory=$1 transcript=$2 entry
    shift 2
    for entry in "$@"; do
        echo "${entry%%|*}|cd '$directory' && ${entry#*|} >'$transcript'"
    done
}

check_floor "$work/run" "$fresh"
commands=(
    "renumber|$renumber 1000"
    "renumber, hardened as packaged|$hardened 1000"
    "floor: same renames and writes|$floor"
    "floor without the sync at the end|$floor --no-sync"
    "absolute floor: renames only|$floor --quiet"
    "Perl rename|file-rename 's/^ramka1(\\d{3})\\.bin\$/ramka\$1.bin/' ramka1*.bin"
    "mmv|mmv 'ramka1???.bin' 'ramka#1#2#3.bin'"
)
if command -v rename.ul >/dev/null; then
    commands+=("util-linux rename|rename.ul -o ramka1 ramka ramka1*.bin")
fi
commands+=("renumber again (A/A control)|$renumber 1000")
for output in file null; do
    target=$work/transcript.out
    [ $output = null ] && target=/dev/null
    mapfile -t entries < <(in_directory "$work/run" "$target" "${commands[@]}")
    interleave "$output" "$fresh" "${entries[@]}"
done

# Cold: the tool's and the floor's binaries evicted from the page cache before
# every run (dd's nocache is posix_fadvise DONTNEED), as on the first run of
# a day, or after a big copy of frames.
evict="dd if='$renumber' iflag=nocache count=0 status=none && dd if='$floor' iflag=nocache count=0 status=none"
mapfile -t entries < <(in_directory "$work/run" "$work/transcript.out" "renumber|$renumber 1000" \
    "floor: same renames and writes|$floor" "renumber again (A/A control)|$renumber 1000")
interleave cold "$fresh && $evict" "${entries[@]}"

# The same on FUSE (bindfs over the same disk), where renumber renames by
# link and unlink, against a floor that makes those calls and nothing else.
mkdir "$work/backing" "$work/fuse"
bindfs "$work/backing" "$work/fuse"
mounts+=("$work/fuse")
fresh_fuse="rm -rf '$work/backing/run' && cp -a '$work/frames' '$work/backing/run' && sync"
check_floor "$work/fuse/run" "$fresh_fuse" --link
mapfile -t entries < <(in_directory "$work/fuse/run" "$work/transcript.out" "renumber|$renumber 1000" \
    "floor: link + unlink, same writes|$floor --link" \
    "absolute floor: link + unlink only|$floor --link --quiet" \
    "renumber again (A/A control)|$renumber 1000")
interleave fuse "$fresh_fuse" "${entries[@]}"
umount "$work/fuse"

# ext4 is the disk's own filesystem where the work directory is on ext4;
# xfs and btrfs (and ext4 elsewhere) are loop images on it, written through
# to it (direct I/O) so that their data is not cached twice.
loop_filesystem() { # name mkfs...
    local name=$1 device
    shift
    truncate -s 4G "$work/$name.image"
    device=$(losetup --direct-io=on -f --show "$work/$name.image")
    loops+=("$device")
    "$@" "$device" >/dev/null
    mkdir "$work/$name"
    mount "$device" "$work/$name"
    mounts+=("$work/$name")
}
case $(stat -f -c %T "$work") in
ext2/ext3) ext4=$work ;;
*)
    # Room for the million files of the crowded directory.
    loop_filesystem ext4 mkfs.ext4 -q -N 1100000
    ext4=$work/ext4
    ;;
esac

# Another program's data pending on the frames' filesystem: dd writes it to a
# file there, not synced, just before every timed run (after the fresh copy's
# sync, which would write it out, and after removing the last run's, whose
# dirty pages go with it). The kernel's dirty limits are raised above it for
# the runs so that its writeback does not start on its own before or during
# the timed part, and every run checks that it is still dirty as it starts.
pending_mib=1536
# The writeback device of a directory's filesystem (btrfs has one of its own).
bdi_of() { # directory
    local uuid device
    uuid=$(findmnt -n -r -o UUID -T "$1")
    if [ -n "$uuid" ] && [ -e "/sys/fs/btrfs/$uuid/bdi" ]; then
        echo "/sys/fs/btrfs/$uuid/bdi"
        return
    fi
    device=/sys/dev/block/$(findmnt -n -r -o MAJ:MIN -T "$1")
    # A partition writes back through its disk.
    [ -e "$device/bdi" ] || device=$device/..
    echo "$device/bdi"
}
available_mib=$(awk '/^MemAvailable:/ {print int($2 / 1024)}' /proc/meminfo)
if [ "$available_mib" -gt $((pending_mib * 5)) ]; then
    # Setting a limit in bytes clears its ratio: the one in use is put back.
    for limit in dirty_background dirty; do
        if [ "$(cat /proc/sys/vm/${limit}_bytes)" = 0 ]; then
            settings+=("/proc/sys/vm/${limit}_ratio $(cat /proc/sys/vm/${limit}_ratio)")
        else
            settings+=("/proc/sys/vm/${limit}_bytes $(cat /proc/sys/vm/${limit}_bytes)")
        fi
    done
    echo $((pending_mib * 4 << 20)) >/proc/sys/vm/dirty_bytes
    echo $((pending_mib * 3 << 20)) >/proc/sys/vm/dirty_background_bytes
    loop_filesystem xfs mkfs.xfs -q -f
    loop_filesystem btrfs mkfs.btrfs -q -f
    for filesystem in ext4 xfs btrfs; do
        directory=$work/$filesystem
        [ $filesystem = ext4 ] && directory=$ext4
        pending="rm -f '$directory/pending' && $(fresh_copy "$directory") && dd if=/dev/zero of='$directory/pending' bs=1M count=$pending_mib status=none && awk '/^Dirty:/ {if (\$2 < $((pending_mib * 1024 * 9 / 10))) {print \"not dirty: \" \$0; exit 1}}' /proc/meminfo >&2"
        check_floor "$directory/run" "$(fresh_copy "$directory")"
        mapfile -t entries < <(in_directory "$directory/run" "$directory/transcript.out" \
            "renumber|$renumber 1000" "floor: same renames and writes|$floor" \
            "floor with syncfs at the end (renumber before)|$floor --syncfs" \
            "renumber again (A/A control)|$renumber 1000")
        # The background limit is shared among the devices by their recent
        # writeback, which leaves a fresh loop device almost none: this one
        # is given at least 40 per cent of it.
        change_setting "$(bdi_of "$directory")/min_ratio" 40
        interleave "pending-$filesystem" "$pending" "${entries[@]}"
        echo "${settings[-1]#* }" >"${settings[-1]%% *}"
        unset 'settings[-1]'
        rm -f "$directory/pending"
    done
    restore_settings
else
    echo "bench: ${available_mib} MiB of memory available, too little for" \
        "$pending_mib MiB of pending data: that table is left out" >&2
fi

# A directory that holds a million other files besides the frames (made once;
# every run then takes away the frames' new names and copies the frames in).
crowd=$ext4/crowd
mkdir "$crowd"
(cd "$crowd" && seq -f 'other%07.0f.dat' 1 1000000 | xargs touch)
fresh_crowd="cd '$crowd' && xargs rm -f <'$work/new-names' && cp -a '$work/frames/.' . && sync"
check_floor "$crowd" "$fresh_crowd"
mapfile -t entries < <(in_directory "$crowd" "$work/transcript.out" "renumber|$renumber 1000" \
    "floor: same renames and writes|$floor" "renumber again (A/A control)|$renumber 1000")
interleave crowd "$fresh_crowd" "${entries[@]}"
rm -rf "$crowd"

eval "$fresh"
(cd "$work/run" && setsid -w strace -f -c -o "$work/strace.txt" "$renumber" 1000 >"$work/renumber.out")

strip -o "$work/renumber.stripped" "$hardened"
python3 - "$work" "$runs" "$renumber" "$work/renumber.stripped" "$floor" "$pending_mib" <<'PY' | tee bench/last-results.md
import glob, json, os, re, sys, statistics
work, runs, pending_mib = sys.argv[1], sys.argv[2], int(sys.argv[6])
def table(name):
    """Each command's times by round, in the table's order."""
    times, order = {}, {}
    for path in glob.glob(f"{work}/times/{name}/*.json"):
        round_number, index = map(int, os.path.basename(path)[:-5].split("-"))
        result = json.load(open(path))["results"][0]
        order[result["command"]] = index
        times.setdefault(result["command"], {})[round_number] = result["times"][0]
    return {command: times[command] for command in sorted(times, key=order.get)}
def median(by_round):
    return statistics.median(by_round.values())
def paired(by_round, base):
    """The median of the rounds' own ratios, which drift between rounds leaves out."""
    return statistics.median(by_round[r] / base[r] for r in by_round if r in base)
FLOOR, AA = "floor: same renames and writes", "renumber again (A/A control)"
print(f"Median of {runs} rounds, 999 frames of 64 KiB, on a fresh copy every run; "
      "in each round every command of a table runs once, in the order shown.\n")
to_file, to_null = table("file"), table("null")
print("| command | stdout to a file | ratio to the floor | stdout to /dev/null | ratio to the floor |")
print("|---|---:|---:|---:|---:|")
base_file, base_null = median(to_file[FLOOR]), median(to_null[FLOOR])
for name in to_file:
    print(f"| {name} | {median(to_file[name])*1000:.2f} ms | {median(to_file[name])/base_file:.3f} "
          f"| {median(to_null[name])*1000:.2f} ms | {median(to_null[name])/base_null:.3f} |")
def against_floor(title, times, floor=FLOOR):
    print(f"\n{title}:\n")
    print("| command | median | ratio to the floor |")
    print("|---|---:|---:|")
    for name in times:
        print(f"| {name} | {median(times[name])*1000:.2f} ms | {median(times[name])/median(times[floor]):.3f} |")
def memory(name, index, when):
    """Dirty and Writeback in MiB at each run's start or after it."""
    sizes = []
    for path in glob.glob(f"{work}/times/{name}/*-{index}.{when}"):
        fields = dict(re.findall(r"^(\w+):\s+(\d+) kB", open(path).read(), re.M))
        sizes.append((int(fields["Dirty"]) / 1024, int(fields["Writeback"]) / 1024))
    return sizes
summary = [("stdout to a file", to_file, FLOOR), ("stdout to /dev/null", to_null, FLOOR)]
cold = table("cold")
against_floor("Cold: both binaries evicted from the page cache before every run, stdout to a file", cold)
summary.append(("cold", cold, FLOOR))
fuse_floor = "floor: link + unlink, same writes"
fuse = table("fuse")
against_floor("On bindfs over the same disk (renames by link and unlink), stdout to a file", fuse, fuse_floor)
summary.append(("bindfs", fuse, fuse_floor))
for filesystem in ("ext4", "xfs", "btrfs"):
    pending = table(f"pending-{filesystem}")
    if not pending:
        continue
    against_floor(f"{pending_mib} MiB of another program's data pending on the same {filesystem} "
                  "filesystem, stdout to a file there", pending)
    start = [size for index in range(1, len(pending) + 1) for size in memory(f"pending-{filesystem}", index, "start")]
    print(f"\nAs the timed runs started: Dirty {min(d for d, _ in start):.0f} to "
          f"{max(d for d, _ in start):.0f} MiB, Writeback at most {max(w for _, w in start):.0f} MiB. "
          "Dirty after the runs, least of each command's: " + ", ".join(
              f"{name} {min(d for d, _ in memory(f'pending-{filesystem}', index, 'after')):.0f} MiB"
              for index, name in enumerate(pending, 1)) + ".")
    summary.append((f"data pending on {filesystem}", pending, FLOOR))
if os.path.exists(f"{work}/times/failed-tries"):
    print("\nPrepares tried again:\n")
    for line in open(f"{work}/times/failed-tries"):
        print(f"- {line.strip()}")
crowd = table("crowd")
against_floor("A directory of a million other files besides the frames, on ext4, stdout to a file", crowd)
summary.append(("a million other files", crowd, FLOOR))
print("\nrenumber against its floor, and the A/A control (renumber timed again as a "
      "second command), the ratios of the medians and the medians of the rounds' own ratios:\n")
print("| scenario | renumber | floor | renumber / floor | per round | A/A | per round | within 1.05 |")
print("|---|---:|---:|---:|---:|---:|---:|---|")
for scenario, times, floor in summary:
    tool, base, again = times["renumber"], times[floor], times[AA]
    ratio = median(tool) / median(base)
    print(f"| {scenario} | {median(tool)*1000:.2f} ms | {median(base)*1000:.2f} ms | {ratio:.3f} "
          f"| {paired(tool, base):.3f} | {median(again)/median(tool):.3f} | {paired(again, tool):.3f} "
          f"| {'yes' if ratio <= 1.05 else 'no'} |")
calls = {}
for line in open(f"{work}/strace.txt"):
    fields = line.split()
    if not fields or fields[-1] == "total":
        continue
    if len(fields) >= 5 and fields[-1].isidentifier() and fields[3].isdigit():
        calls[fields[-1]] = int(fields[3])
    elif len(fields) >= 4 and fields[-1].isidentifier() and fields[2].isdigit():
        calls[fields[-1]] = int(fields[2])
total = sum(calls.values())
print(f"\nBinary sizes: renumber {os.path.getsize(sys.argv[3])} bytes as built here "
      f"(stripped: {os.path.getsize(sys.argv[4])}), the floor {os.path.getsize(sys.argv[5])}.")
print(f"\nSystem calls of `renumber 1000 > file` (strace -c -f): {total} in all, "
      f"{total/999:.2f} per frame.\n")
print("| system call | calls | per frame |")
print("|---|---:|---:|")
for name, count in sorted(calls.items(), key=lambda item: -item[1]):
    print(f"| {name} | {count} | {count/999:.3f} |")
PY
