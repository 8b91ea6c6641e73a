#!/bin/bash
# Times renumber against its floors and against the batch renamers users know,
# on 999 frames of 64 KiB, every run on a fresh copy of the frames made
# outside the timed part: on the disk as it is, the dry run, --undo, the time
# to the first prompt on a pty, cold, on bindfs, with another program's data
# pending on the same filesystem (ext4, xfs, btrfs, each a loop image of its
# own), in a directory of a million other files, and a rerun on a finished
# folder there. The commands of a table take turns, one run each a round, the
# order turning from round to round, so that drift of the machine hits them
# all alike; the tool timed twice as two commands (A/A) shows the noise of
# every table. Ratios are paired (each round's own), with bootstrap 95 %
# intervals. Not part of the test suite: run it by hand, best on cores of its
# own (taskset -c 10-13 bash bench/run.sh).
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
seq -f 'ramka%04.0f.bin' 1000 1998 >"$work/old-names"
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
        -e trace=fsync,fdatasync,syncfs,sync "$@" >"$work/$name.out") || true
    sed -E 's/^[0-9]+ +([a-z0-9_]+)\(.*/\1/' "$work/$name.strace" >"$work/$name.syncs"
}
check_floor_with() { # directory prepare renumber-options -- floor-options...
    local directory=$1 prepare=$2 options=()
    shift 2
    while [ "$1" != -- ]; do options+=("$1"); shift; done
    shift
    sh -c "$prepare"
    traced renumber "$directory" "$renumber" "${options[@]}" 1000
    sh -c "$prepare"
    traced floor "$directory" "$floor" "$@"
    cmp "$work/renumber.out" "$work/floor.out"
    if ! cmp -s "$work/renumber.syncs" "$work/floor.syncs"; then
        echo "bench: in $directory renumber${options[*]:+ ${options[*]}} syncs by" \
            $(cat "$work/renumber.syncs") "and the floor${*:+ $*} by" $(cat "$work/floor.syncs") >&2
        exit 1
    fi
}
check_floor() { # directory prepare floor-options...
    local directory=$1 prepare=$2
    shift 2
    check_floor_with "$directory" "$prepare" -- "$@"
}

# Times each "name|command" once a round, two warm-up rounds first, each run
# after its own prepare. The order turns from round to round (round r starts
# with the r-th command), so that no command always follows the same one.
# Every run leaves its time in $work/times/TABLE/ROUND-INDEX.json (INDEX the
# command's place in the table), and the page cache's dirty and writeback
# sizes as the run starts (.start) and after it (.after).
interleave() { # table prepare name|command...
    local table=$1 prepare=$2 round index entry try turn
    shift 2
    local times=$work/times/$table
    local entries=("$@")
    mkdir -p "$times"
    for round in $(seq -1 "$runs"); do
        echo "bench: $table, round $round of $runs" >&2
        for ((turn = 0; turn < ${#entries[@]}; ++turn)); do
            index=$(((round + 1 + turn) % ${#entries[@]} + 1))
            entry=${entries[index - 1]}
            # No controlling terminal, so that both of renumber's waits pass
            # at once. A prepare that fails (hyperfine drops what it says, so
            # it goes to a file) is tried again, up to five times, each try
            # counted; after the fifth the run is left out of its round (a
            # sync of another program's on a shared machine writes the
            # pending data out), and the round's ratios with it.
            for try in 1 2 3 4 5; do
                if setsid -w hyperfine --runs 1 --ignore-failure --style none --export-json "$times/$round-$index.json" \
                    --prepare "{ $prepare && grep -E '^(Dirty|Writeback):' /proc/meminfo >'$times/$round-$index.start'; } 2>'$times/$round-$index.errors'" \
                    --command-name "${entry%%|*}" "${entry#*|}" >/dev/null; then
                    break
                fi
                echo "bench: $table, ${entry%%|*}: try $try failed:" $(cat "$times/$round-$index.errors") \
                    "; now" $(grep -E '^(Dirty|Writeback):' /proc/meminfo) | tee -a "$work/times/failed-tries" >&2
                if [ "$try" = 5 ]; then
                    echo "bench: $table, ${entry%%|*}: left out of round $round" | tee -a "$work/times/failed-tries" >&2
                    rm -f "$times/$round-$index.json"
                fi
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

# The system calls of one run (strace -c -f), after its own prepare.
strace_counts() { # name directory prepare command...
    local name=$1 directory=$2 prepare=$3
    shift 3
    sh -c "$prepare"
    (cd "$directory" && setsid -w strace -f -c -o "$work/strace-$name.txt" "$@" \
        >"$work/transcript.out") || true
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

# The dry run, against a floor that makes its own checks (both names looked
# up, the frame's flags read) and the same writes; and --undo, from frames
# under their new names, against a floor that renames them back.
check_floor_with "$work/run" "$fresh" --dry-run -- --dry-run
mapfile -t entries < <(in_directory "$work/run" "$work/transcript.out" \
    "renumber --dry-run|$renumber --dry-run 1000" \
    "floor: both names looked up, flags read, same writes|$floor --dry-run" \
    "renumber --dry-run again (A/A control)|$renumber --dry-run 1000")
interleave dry-run "$fresh" "${entries[@]}"
mkdir "$work/renamed"
for frame in $(seq 0 998); do
    cp "$work/frame-contents" "$work/renamed/$(printf 'ramka%03d.bin' "$frame")"
done
fresh_renamed="rm -rf '$work/run' && cp -a '$work/renamed' '$work/run' && sync"
check_floor_with "$work/run" "$fresh_renamed" --undo -- --undo
mapfile -t entries < <(in_directory "$work/run" "$work/transcript.out" \
    "renumber --undo|$renumber --undo 1000" \
    "floor: same renames back and writes|$floor --undo" \
    "renumber --undo again (A/A control)|$renumber --undo 1000")
interleave undo "$fresh_renamed" "${entries[@]}"

# The time from the start to the first wait's line on a terminal (a pty),
# against a floor that takes the directory's lock, reads its names once,
# sets the terminal to take one key and writes the banner and the same line;
# Ctrl+C then backs out. Rounds turn as above.
python3 - "$work/run" "$renumber" "$floor" "$runs" "$work/times/prompt.json" <<'PY'
import json, os, pty, sys, time
directory, renumber, floor, runs, out = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5]
commands = [("renumber", [renumber, "1000"]),
            ("floor: lock, names read, banner and the wait's line", [floor, "--prompt"]),
            ("renumber again (A/A control)", [renumber, "1000"])]
def time_to_prompt(argv):
    start = time.perf_counter()
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(directory)
        os.execve(argv[0], argv, {"TERM": "xterm", "PATH": "/usr/bin:/bin"})
    seen = b""
    while b"press a key" not in seen:
        seen += os.read(fd, 4096)
    elapsed = time.perf_counter() - start
    os.write(fd, b"\x03")
    try:
        while os.read(fd, 4096):
            pass
    except OSError:
        pass
    os.waitpid(pid, 0)
    os.close(fd)
    return elapsed
times = {name: {} for name, _ in commands}
for round_number in range(-1, runs + 1):
    for turn in range(len(commands)):
        name, argv = commands[(round_number + 1 + turn) % len(commands)]
        elapsed = time_to_prompt(argv)
        if round_number > 0:
            times[name][round_number] = elapsed
json.dump({"order": [name for name, _ in commands], "times": times}, open(out, "w"))
PY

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
# ext4 too is an image of its own, so that other programs' writes to the
# disk's own filesystem do not count as the pending data (room for the million
# files of the crowded directory).
loop_filesystem ext4 mkfs.ext4 -q -N 1100000
ext4=$work/ext4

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
    "floor: same renames and writes|$floor" \
    "floor: both names looked up first, same renames and writes|$floor --look-up-first" \
    "renumber again (A/A control)|$renumber 1000")
interleave crowd "$fresh_crowd" "${entries[@]}"
# A rerun on a finished folder of the million files: every frame under its
# new name already, against a floor that tries the same renames and looks up
# each new name to count the frame. In both tables a second floor looks each
# frame's two names up first, as the checks before the key must where the
# directory is too big to read.
finished_crowd="cd '$crowd' && xargs rm -f <'$work/new-names' && xargs rm -f <'$work/old-names' && cp -a '$work/renamed/.' . && sync"
check_floor_with "$crowd" "$finished_crowd" -- --rerun
mapfile -t entries < <(in_directory "$crowd" "$work/transcript.out" "renumber|$renumber 1000" \
    "floor: same failed renames, new names looked up|$floor --rerun" \
    "floor: both names looked up first, same failed renames|$floor --rerun --look-up-first" \
    "renumber again (A/A control)|$renumber 1000")
interleave rerun-crowd "$finished_crowd" "${entries[@]}"
strace_counts rerun-crowd "$crowd" "$finished_crowd" "$renumber" 1000
rm -rf "$crowd"

strace_counts run "$work/run" "$fresh" "$renumber" 1000
strace_counts dry-run "$work/run" "$fresh" "$renumber" --dry-run 1000
strace_counts undo "$work/run" "$fresh_renamed" "$renumber" --undo 1000
strace_counts floor "$work/run" "$fresh" "$floor"

strip -o "$work/renumber.stripped" "$renumber"
strip -o "$work/hardened.stripped" "$hardened"
python3 - "$work" "$runs" "$renumber" "$work/renumber.stripped" "$floor" "$pending_mib" \
    "$work/hardened.stripped" <<'PY' | tee bench/last-results.md
import glob, json, os, random, re, sys, statistics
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
def ratios(by_round, base):
    return [by_round[r] / base[r] for r in sorted(by_round) if r in base]
def paired(by_round, base):
    """The median of the rounds' own ratios, with a bootstrap 95 % interval
    (the rounds drawn again with replacement, 4000 times)."""
    own = ratios(by_round, base)
    draw = random.Random(37)
    medians = sorted(statistics.median(draw.choices(own, k=len(own))) for _ in range(4000))
    return statistics.median(own), medians[int(0.025 * len(medians))], medians[int(0.975 * len(medians)) - 1]
def shown(estimate):
    middle, low, high = estimate
    return f"{middle:.3f} [{low:.3f}–{high:.3f}]"
def memory(name, index, when):
    """Dirty and Writeback in MiB at each run's start or after it."""
    sizes = []
    for path in glob.glob(f"{work}/times/{name}/*-{index}.{when}"):
        fields = dict(re.findall(r"^(\w+):\s+(\d+) kB", open(path).read(), re.M))
        sizes.append((int(fields["Dirty"]) / 1024, int(fields["Writeback"]) / 1024))
    return sizes
FLOOR, AA, TOOL = "floor: same renames and writes", "renumber again (A/A control)", "renumber"
summary = []
def row(scenario, times, floor=FLOOR, tool=TOOL, again=AA):
    summary.append((scenario, times, floor, tool, again))
print(f"Medians of {runs} rounds, 999 frames of 64 KiB, on a fresh copy every run; in each "
      "round every command of a table runs once, the order turning from round to round. "
      "Paired ratios: the median of the rounds' own ratios, with a bootstrap 95 % interval.\n")
to_file, to_null = table("file"), table("null")
print("| command | stdout to a file | paired ratio to the floor | stdout to /dev/null | paired ratio to the floor |")
print("|---|---:|---:|---:|---:|")
for name in to_file:
    print(f"| {name} | {median(to_file[name])*1000:.2f} ms | {shown(paired(to_file[name], to_file[FLOOR]))} "
          f"| {median(to_null[name])*1000:.2f} ms | {shown(paired(to_null[name], to_null[FLOOR]))} |")
row("stdout to a file", to_file)
row("stdout to /dev/null", to_null)
def against(title, times, floor=FLOOR):
    print(f"\n{title}:\n")
    print("| command | median | paired ratio to the floor [95 %] |")
    print("|---|---:|---:|")
    for name in times:
        print(f"| {name} | {median(times[name])*1000:.2f} ms | {shown(paired(times[name], times[floor]))} |")
dry = table("dry-run")
dry_floor = "floor: both names looked up, flags read, same writes"
against("--dry-run, stdout to a file", dry, dry_floor)
row("--dry-run", dry, dry_floor, "renumber --dry-run", "renumber --dry-run again (A/A control)")
undo = table("undo")
undo_floor = "floor: same renames back and writes"
against("--undo, from frames under their new names, stdout to a file", undo, undo_floor)
row("--undo", undo, undo_floor, "renumber --undo", "renumber --undo again (A/A control)")
prompt = json.load(open(f"{work}/times/prompt.json"))
prompt_times = {name: {int(r): t for r, t in prompt["times"][name].items()} for name in prompt["order"]}
prompt_floor = "floor: lock, names read, banner and the wait's line"
against("Time from the start to the first wait's line, on a pty", prompt_times, prompt_floor)
row("time to the first prompt", prompt_times, prompt_floor)
cold = table("cold")
against("Cold: both binaries evicted from the page cache before every run, stdout to a file", cold)
row("cold", cold)
fuse_floor = "floor: link + unlink, same writes"
fuse = table("fuse")
against("On bindfs over the same disk (renames by link and unlink), stdout to a file", fuse, fuse_floor)
row("bindfs", fuse, fuse_floor)
for filesystem in ("ext4", "xfs", "btrfs"):
    pending = table(f"pending-{filesystem}")
    if not pending:
        continue
    against(f"{pending_mib} MiB of another program's data pending on the same {filesystem} "
            "filesystem (a loop image of its own), stdout to a file there", pending)
    start = [size for index in range(1, len(pending) + 1) for size in memory(f"pending-{filesystem}", index, "start")]
    print(f"\nAs the timed runs started: Dirty {min(d for d, _ in start):.0f} to "
          f"{max(d for d, _ in start):.0f} MiB, Writeback at most {max(w for _, w in start):.0f} MiB. "
          "Dirty after the runs, least of each command's: " + ", ".join(
              f"{name} {min(d for d, _ in memory(f'pending-{filesystem}', index, 'after')):.0f} MiB"
              for index, name in enumerate(pending, 1)) + ".")
    row(f"data pending on {filesystem}", pending)
if os.path.exists(f"{work}/times/failed-tries"):
    print("\nPrepares tried again:\n")
    for line in open(f"{work}/times/failed-tries"):
        print(f"- {line.strip()}")
crowd = table("crowd")
against("A directory of a million other files besides the frames, on ext4, stdout to a file", crowd)
row("a million other files", crowd)
# Where the directory is too big to read, the checks before the key look
# each frame's two names up: against a floor that does so too.
looked_up = "floor: both names looked up first, same renames and writes"
row("a million other files, against the floor that looks names up first", crowd, looked_up)
rerun = table("rerun-crowd")
rerun_floor = "floor: same failed renames, new names looked up"
against("A rerun on a finished folder (every frame under its new name) among a million other "
        "files, on ext4, stdout to a file", rerun, rerun_floor)
row("rerun, finished, a million other files", rerun, rerun_floor)
rerun_looked_up = "floor: both names looked up first, same failed renames"
row("rerun, against the floor that looks names up first", rerun, rerun_looked_up)
print("\nrenumber against its floor, and the A/A control (renumber timed again as another "
      "command of the same table): paired ratios with bootstrap 95 % intervals. Within 1.05: "
      "the ratio is at most 1.05, or its interval reaches down to 1.05.\n")
print("| scenario | renumber | floor | renumber / floor [95 %] | A/A [95 %] | within 1.05 |")
print("|---|---:|---:|---:|---:|---|")
for scenario, times, floor, tool, again in summary:
    estimate = paired(times[tool], times[floor])
    print(f"| {scenario} | {median(times[tool])*1000:.2f} ms | {median(times[floor])*1000:.2f} ms "
          f"| {shown(estimate)} | {shown(paired(times[again], times[tool]))} "
          f"| {'yes' if estimate[0] <= 1.05 or estimate[1] <= 1.05 else 'no'} |")
def calls_of(name):
    calls = {}
    for line in open(f"{work}/strace-{name}.txt"):
        fields = line.split()
        if not fields or fields[-1] == "total":
            continue
        if len(fields) >= 5 and fields[-1].isidentifier() and fields[3].isdigit():
            calls[fields[-1]] = int(fields[3])
        elif len(fields) >= 4 and fields[-1].isidentifier() and fields[2].isdigit():
            calls[fields[-1]] = int(fields[2])
    return calls
print(f"\nBinary sizes: renumber {os.path.getsize(sys.argv[3])} bytes as built here (Release; "
      f"stripped {os.path.getsize(sys.argv[4])}), hardened as packaged {os.path.getsize(sys.argv[7])} "
      f"stripped; the floor {os.path.getsize(sys.argv[5])}.")
runs_traced = [("run", "`renumber 1000 > file`"), ("dry-run", "`renumber --dry-run 1000 > file`"),
               ("undo", "`renumber --undo 1000 > file`"),
               ("rerun-crowd", "`renumber 1000 > file`, a rerun among a million other files"),
               ("floor", "the floor, `bench_floor > file`")]
print("\nSystem calls (strace -c -f), in all and per frame, the transcript's writes apart:\n")
print("| run | calls | per frame | writes | other calls per frame |")
print("|---|---:|---:|---:|---:|")
for name, title in runs_traced:
    calls = calls_of(name)
    total = sum(calls.values())
    print(f"| {title} | {total} | {total/999:.2f} | {calls.get('write', 0)} "
          f"| {(total - calls.get('write', 0))/999:.2f} |")
for name, title in runs_traced[:4]:
    calls = calls_of(name)
    print(f"\n{title}:\n")
    print("| system call | calls | per frame |")
    print("|---|---:|---:|")
    for call, count in sorted(calls.items(), key=lambda item: -item[1]):
        print(f"| {call} | {count} | {count/999:.3f} |")
PY
