#!/bin/bash
# Times renumber against its floors and against the batch renamers users know,
# on 999 frames of 64 KiB, every run on a fresh copy of the frames made
# outside the timed part. Usage: bash bench/run.sh [RUNS]  (default 30)
# Writes the table to standard output and to bench/last-results.md.
set -euo pipefail
cd "$(dirname "$0")/.."
project=$PWD
runs=${1:-30}

need=()
for tool in hyperfine:hyperfine file-rename:rename mmv:mmv strace:strace python3:python3 \
    dpkg-buildflags:dpkg-dev bindfs:bindfs; do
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
trap 'mountpoint -q "$work/fuse" && umount "$work/fuse"; rm -rf "$work"' EXIT
mkdir "$work/frames"
head -c 65536 /dev/urandom >"$work/frame-contents"
for frame in $(seq 1000 1998); do
    cp "$work/frame-contents" "$work/frames/ramka$frame.bin"
done
# The copy is synced so that its writeback does not fall into the timed part.
fresh="rm -rf '$work/run' && cp -a '$work/frames' '$work/run' && sync"

# The floor's transcript must be the tool's, byte for byte.
eval "$fresh"
(cd "$work/run" && setsid -w "$renumber" 1000 >"$work/renumber.out")
eval "$fresh"
(cd "$work/run" && setsid -w "$floor" >"$work/floor.out")
cmp "$work/renumber.out" "$work/floor.out"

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

for output in file null; do
    target=$work/transcript.out
    [ $output = null ] && target=/dev/null
    args=()
    for entry in "${commands[@]}"; do
        args+=(--command-name "${entry%%|*}" "cd '$work/run' && ${entry#*|} >'$target'")
    done
    # No controlling terminal, so that both of renumber's waits pass at once.
    setsid -w hyperfine --runs "$runs" --warmup 2 --prepare "$fresh" --export-json \
        "$work/$output.json" "${args[@]}" >&2
done

# Cold: the tool's and the floor's binaries evicted from the page cache before
# every run (dd's nocache is posix_fadvise DONTNEED), as on the first run of
# a day, or after a big copy of frames.
evict="dd if='$renumber' iflag=nocache count=0 status=none && dd if='$floor' iflag=nocache count=0 status=none"
setsid -w hyperfine --runs "$runs" --warmup 2 --prepare "$fresh && $evict" --export-json "$work/cold.json" \
    --command-name renumber "cd '$work/run' && $renumber 1000 >'$work/transcript.out'" \
    --command-name "floor: same renames and writes" "cd '$work/run' && $floor >'$work/transcript.out'" >&2

# The same on FUSE (bindfs over the same disk), where renumber renames by
# link and unlink, against a floor that makes those calls and nothing else.
mkdir "$work/backing" "$work/fuse"
bindfs "$work/backing" "$work/fuse"
fresh_fuse="rm -rf '$work/backing/run' && cp -a '$work/frames' '$work/backing/run' && sync"
eval "$fresh_fuse"
(cd "$work/fuse/run" && setsid -w "$floor" --link >"$work/floor.out")
cmp "$work/renumber.out" "$work/floor.out"
args=()
for entry in "renumber|$renumber 1000" "floor: link + unlink, same writes|$floor --link" \
    "absolute floor: link + unlink only|$floor --link --quiet"; do
    args+=(--command-name "${entry%%|*}" "cd '$work/fuse/run' && ${entry#*|} >'$work/transcript.out'")
done
setsid -w hyperfine --runs "$runs" --warmup 2 --prepare "$fresh_fuse" --export-json \
    "$work/fuse.json" "${args[@]}" >&2
umount "$work/fuse"

eval "$fresh"
(cd "$work/run" && setsid -w strace -f -c -o "$work/strace.txt" "$renumber" 1000 >"$work/renumber.out")

strip -o "$work/renumber.stripped" "$hardened"
python3 - "$work" "$runs" "$renumber" "$work/renumber.stripped" "$floor" <<'PY' | tee bench/last-results.md
import json, re, sys, statistics
work, runs = sys.argv[1], sys.argv[2]
def medians(name):
    results = json.load(open(f"{work}/{name}.json"))["results"]
    return {r["command"]: statistics.median(r["times"]) for r in results}
to_file, to_null = medians("file"), medians("null")
print(f"Median of {runs} runs each, 999 frames of 64 KiB, on a fresh copy every run.\n")
print("| command | stdout to a file | ratio | stdout to /dev/null | ratio |")
print("|---|---:|---:|---:|---:|")
base_file, base_null = to_file["renumber"], to_null["renumber"]
for name in to_file:
    print(f"| {name} | {to_file[name]*1000:.2f} ms | {to_file[name]/base_file:.3f} "
          f"| {to_null[name]*1000:.2f} ms | {to_null[name]/base_null:.3f} |")
def against_renumber(title, times):
    print(f"\n{title}, stdout to a file:\n")
    print("| command | median | ratio |")
    print("|---|---:|---:|")
    for name in times:
        print(f"| {name} | {times[name]*1000:.2f} ms | {times[name]/times['renumber']:.3f} |")
against_renumber("Cold: both binaries evicted from the page cache before every run", medians("cold"))
against_renumber("On bindfs over the same disk (renames by link and unlink)", medians("fuse"))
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
import os
print(f"\nBinary sizes: renumber {os.path.getsize(sys.argv[3])} bytes as built here "
      f"(stripped: {os.path.getsize(sys.argv[4])}), the floor {os.path.getsize(sys.argv[5])}.")
print(f"\nSystem calls of `renumber 1000 > file` (strace -c -f): {total} in all, "
      f"{total/999:.2f} per frame.\n")
print("| system call | calls | per frame |")
print("|---|---:|---:|")
for name, count in sorted(calls.items(), key=lambda item: -item[1]):
    print(f"| {name} | {count} | {count/999:.3f} |")
PY
