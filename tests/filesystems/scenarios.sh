# The scenarios of the filesystem matrix, one function each
# (scenario_NAME), sourced by run.sh, which runs them on each filesystem in
# its order through run_scenario, with the prerequisites below. Each makes
# the filesystem anew (make_again), judges what the tool did, and unmounts.
# What one finds that a later one uses is in these globals of the
# filesystem's process: $run_ns (how long a whole run takes), $dry_agrees,
# and from the system calls $strategy, $per_frame, $stalled_call (the call
# of a rename's second step, where a kill leaves a frame half done) and
# $step_offset (how many frames went another way before it); from the kills
# $survived of $rounds.

# The prerequisites: false, with $why, where a scenario cannot run.
strace_installed() { $have_strace || { why="strace is not installed (Debian package strace)"; false; }; }
strategy_known() {
    [ "$strategy" != unknown ] || { why="no strategy was seen in the system calls"; false; }
}
strategy_unknown() { [ "$strategy" = unknown ] || { why="killed at fixed points instead"; false; }; }
two_step_strategy() { [ "$strategy" != native ] || { why="a native rename has no second step to hold"; false; }; }
image_can_be_copied() {
    declare -F "mount_copy_$fs" >/dev/null || { why="not a filesystem on an image that can be copied"; false; }
}
image_can_be_repaired() {
    declare -F "repair_$fs" >/dev/null || { why="not a filesystem on an image that can be repaired"; false; }
}
second_mount() {
    declare -F "mount_again_$fs" >/dev/null && return 0
    local reason=no_second_mount_$fs
    why=${!reason:-the same files cannot be mounted a second time here}
    false
}
# Where a whole run takes a minute (slow_rounds_FS in mounts.sh), the rounds
# of kills and overlapping runs are tests/filesystems/slow-rounds.sh's, which
# sets RENUMBER_SLOW_ROUNDS=yes; the other scenarios run here as well.
rounds_in_this_run() {
    local slow=slow_rounds_$fs
    [ -z "${!slow:-}" ] || [ "${RENUMBER_SLOW_ROUNDS:-}" = yes ] && return 0
    why="a run takes a minute here: its rounds are in tests/filesystems/slow-rounds.sh"
    false
}
# Where the machine was made for them (RENUMBER_POWER_CUTS=required), a
# power cut that cannot be made is a failure, not a skip.
power_cuts_possible() {
    if ! command -v dmsetup >/dev/null; then
        why="dmsetup is missing (Debian package dmsetup)"
    elif ! { modprobe -q dm_flakey 2>/dev/null; dmsetup targets 2>/dev/null | grep -qw flakey; }; then
        why="the dm-flakey target is missing in this kernel (tests/filesystems/kernel-vm.sh boots one that has it)"
    elif [ -z "$power_cut" ]; then
        why=$power_cut_missing
    else
        return 0
    fi
    [ "${RENUMBER_POWER_CUTS:-}" = required ] && fail "cannot: $why"
    false
}

# A transcript sent onto a frame is refused. A dry run and a whole run with
# a missing frame and taken new names: the same exact failure lines from
# both, exit 1, nothing replaced, every other frame renamed; then put back
# by --undo: the same frames fail the same way, the other way round, and the
# directory is as it was before the run.
scenario_taken_names() {
    make_again || return
    rm "$mnt/ramka1500.bin"
    echo taken >"$mnt/ramka000.bin"
    mkdir "$mnt/ramka001.bin"
    local taken=(1000 1001) frame
    if ln -s nowhere.bin "$mnt/ramka002.bin" 2>/dev/null; then taken+=(1002); fi
    # A copy that keeps the frame's times and bytes is still another file.
    # (FAT keeps no owner, so cp -p complains there, but copies.) On FUSE,
    # whose inode numbers are its program's, the same bytes under both names
    # are the frame's, so the file there has the frame's size and times but
    # another last byte, which the line says; so does it of the other file
    # at ramka000.bin.
    local other_bytes="" note
    if on_fuse; then
        printf 'frame 1004' >"$mnt/ramka003.bin" 2>/dev/null &&
            touch -r "$mnt/ramka1003.bin" "$mnt/ramka003.bin" 2>/dev/null
        other_bytes=" (the new name holds other bytes than the old one: both are left)"
    else
        cp -p "$mnt/ramka1003.bin" "$mnt/ramka003.bin" 2>/dev/null
    fi
    if [ -f "$mnt/ramka003.bin" ]; then taken+=(1003); fi
    : >"$dir/expected-err"
    for frame in "${taken[@]}"; do
        note=""
        if [ $frame = 1000 ] || [ $frame = 1003 ]; then note=$other_bytes; fi
        echo "renumber: rename ramka$frame.bin to ramka${frame#1}.bin: File exists$note" >>"$dir/expected-err"
    done
    echo "renumber: rename ramka1500.bin to ramka500.bin: No such file or directory" >>"$dir/expected-err"
    summary $((998 - ${#taken[@]})) 0 $((${#taken[@]} + 1)) ramka1000.bin >>"$dir/expected-err"
    state_of_mount >"$dir/before-the-run"
    # First a transcript sent onto a frame, opened without emptying it (<>,
    # since smbnetfs fails an open for appending): refused before anything
    # changes, whatever the filesystem's directories tell of their files.
    run_in_mount sh -c 'exec "$0" 1000 1<>ramka1998.bin' "$tool" 2>"$dir/err"
    local refused=$?
    [ $refused = 2 ] || fail "transcript onto a frame: exit $refused"
    [ "$(cat "$dir/err")" = "renumber: the transcript goes to ramka1998.bin, a name of frame 1998 of this run: nothing renamed; send the transcript elsewhere" ] ||
        fail "transcript onto a frame: standard error: $(head -c 300 "$dir/err")"
    state_of_mount | cmp -s "$dir/before-the-run" - || fail "transcript onto a frame: the directory changed"
    run_in_mount "$tool" --dry-run 1000 >"$dir/out" 2>"$dir/err"
    local status=$? before_dry_run=$failures
    [ $status = 1 ] || fail "dry run: exit $status"
    cmp -s "$dir/out" "$work/transcript" || fail "dry run: the transcript differs"
    # The dry run does not read the frames' bytes.
    as_real_run <"$dir/err" | cmp -s <(sed "s/ (the new name holds other bytes .*//" "$dir/expected-err") - ||
        fail "dry run: standard error: $(head -c 300 "$dir/err")"
    [ $failures = "$before_dry_run" ] || dry_agrees=no
    timed_whole_run
    errors_of "$dir/err" | cmp -s "$dir/expected-err" - || fail "whole run: standard error: $(head -c 300 "$dir/err")"
    local handed=0 said
    on_fuse && handed=1
    said=$(grep -c -x -F "$handed_line" "$dir/err")
    [ "$said" = $handed ] || fail "whole run: the line that the renames were handed to the filesystem, $said times"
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
    sed -e 's/^renumber: rename \(ramka[0-9]*\.bin\) to \(ramka[0-9]*\.bin\):/renumber: rename \2 to \1:/' \
        -e 's/already under their new names (their old names/already under their old names (their new names/' \
        -e 's/(the first: ramka1\([0-9]*\.bin\))$/(the first: ramka\1)/' \
        "$dir/expected-err" >"$dir/expected-undo-err"
    run_in_mount "$tool" --undo 1000 >/dev/null 2>"$dir/err"
    status=$?
    [ $status = 1 ] || fail "undo: exit $status"
    # Less the line that says, before the key, that names of the range are
    # no plain files (the directory and the link among the taken names).
    grep -v -e '^renumber: a frame of the range is no plain file: ' \
        -e '^renumber: [0-9]* frames of the range are no plain files, ' -e "^$handed_line\$" "$dir/err" |
        cmp -s "$dir/expected-undo-err" - || fail "undo: standard error: $(head -c 300 "$dir/err")"
    state_of_mount | cmp -s "$dir/before-the-run" - || fail "undo: the directory is not as it was before the run"
    unmount
    result="${#taken[@]} taken names; dry run agrees: $dry_agrees"
}

# A power cut right after the end: the image as the disk holds it the
# moment the tool has ended, copied while still mounted, must show every
# frame renamed. (Without the sync before "koniec" it shows none: the
# journal has not been written yet. Checked by hand with the sync taken
# out.)
scenario_power_cut_after_end() {
    make_again || return
    # The frames themselves were on the disk long before the run.
    sync -f "$mnt/ramka1000.bin"
    run_in_mount "$tool" 1000 >/dev/null 2>"$dir/err" || fail "run before the power cut: $(head -c 300 "$dir/err")"
    cp --sparse=always "$dir/image" "$dir/at-the-end"
    unmount
    if "mount_copy_$fs" "$dir/at-the-end" 2>"$dir/mount.log"; then
        check_all_renamed "power cut right after the end"
        unmount
        result="every frame renamed on the disk"
    else
        fail "cannot mount the copy: $(head -c 200 "$dir/mount.log")"
    fi
    rm -f "$dir/at-the-end"
}

# Power cuts in the middle of a run, on the image through dm-flakey: from
# the cut on every write is dropped; the image as the cut left it, repaired
# by the filesystem's own fsck and mounted, must hold every frame under one
# of its two names, and under one only. Half the cuts come while the run
# renames (once a random frame has left its old name), half after its last
# rename, while it makes the renames durable: at a random point of that
# stretch, which an uncut run measures first. The cut is made by
# tests/helpers/power_cut.cpp, which run.sh builds once.
power_cut_rounds=${RENUMBER_CUT_ROUNDS:-8}
scenario_power_cuts() {
    flakey=renumber-cut-$$-$fs
    local round tail_ns=0 lost=0 doubled=0 while_renaming=0 while_durable=0 after_end=0
    local round_lost round_doubled verdict at_cut
    for round in $(seq 0 "$power_cut_rounds"); do
        "make_$fs" 2>"$dir/mount.log" || {
            fail "cannot mount it on dm-flakey: $(head -c 200 "$dir/mount.log")"
            unmount_flakey
            break
        }
        sync -f "$mnt/ramka1000.bin"
        if [ "$round" = 0 ]; then
            # Uncut: how long the run takes from its last rename to its end.
            tail_ns=$("$power_cut" - "$mnt" ramka1998.bin 0 "$tool" --no-wait 1000)
            check_all_renamed "the uncut run on dm-flakey"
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
            fail "round $round: no cut: $at_cut"
        elif ! "repair_$fs" "$dir/cut" >>"$dir/repair.log" 2>&1; then
            fail "round $round: the repair failed: $(tail -n 3 "$dir/repair.log" | head -c 300)"
        elif ! "mount_copy_$fs" "$dir/cut" 2>"$dir/mount.log"; then
            fail "round $round: cannot mount the repaired image: $(head -c 200 "$dir/mount.log")"
        else
            read -r round_lost round_doubled verdict < <(judge)
            lost=$((lost + round_lost))
            doubled=$((doubled + round_doubled))
            [ "$round_lost" = 0 ] || fail "round $round: $round_lost frames lost"
            [ "$round_doubled" = 0 ] || fail "round $round: $round_doubled frames under both names"
            unmount
        fi
        rm -f "$dir/cut"
    done
    flakey=""
    result="$power_cut_rounds cuts ($while_renaming while renaming, $while_durable while making the renames durable, $after_end of them after the run's end), repaired: $lost frames lost, $doubled under both names"
}
unmount_flakey() {
    unmount
    dmsetup remove "$flakey" 2>/dev/null
    losetup -d "$flakey_loop" 2>/dev/null
}

# The calls on the frames' names in a clean run, which must be those of one
# rename strategy (or, where links do not show, of one link and then check
# + rename); and the end's sync as the filesystem needs it.
scenario_system_calls() {
    make_again || return
    run_in_mount strace -qq -o "$dir/strace" "$tool" 1000 >/dev/null 2>"$dir/err" ||
        fail "clean run under strace: $(head -c 300 "$dir/err")"
    # From the first rename on: before it the run looks at the frames once
    # to say what will fail.
    sed -n '/^\(renameat2\|linkat\|renameat\)(.*"ramka/,$p' "$dir/strace" >"$dir/strace-renames"
    count() { grep -c "^$1(.*\"ramka" "$dir/strace-renames"; }
    step_offset=0
    case "$(count renameat2):$(count linkat):$(count unlinkat):$(count newfstatat):$(count renameat)" in
    999:0:0:0:0) strategy="native" per_frame="renameat2" stalled_call=renameat2 ;;
    1:999:999:0:0) strategy="link + unlink" per_frame="linkat, unlinkat" stalled_call=unlinkat ;;
    # A refused link has the frame looked at (a newfstatat or two more,
    # and its flags read), to tell a filesystem without links from a
    # frame that may not have one.
    # A link refused with an error that may pass (rclone's EIO) is asked
    # once more before the way changes.
    1:1:0:999:999 | 1:1:0:1000:999 | 1:1:0:1001:999 | 1:2:0:999:999 | 1:2:0:1000:999 | 1:2:0:1001:999)
        strategy="check + rename" per_frame="newfstatat, renameat" stalled_call=renameat ;;
    # The first link shows two files: the rest by check + rename.
    1:1:1:998:998) strategy="link, check + rename" per_frame="newfstatat, renameat" stalled_call=renameat step_offset=1 ;;
    *)
        per_frame=$(grep '"ramka' "$dir/strace-renames" | sed 's/(.*//' | sort | uniq -c | awk '{printf "%s=%s ", $2, $1}')
        fail "calls of no one strategy: $per_frame"
        ;;
    esac
    # The end's sync: the directory's alone where that holds the renames,
    # the whole filesystem's after every rename where they are not written
    # in order.
    local syncfs_calls
    syncfs_calls=$(grep -c '^syncfs(' "$dir/strace")
    case $fs in
    tmpfs | ext4 | xfs | btrfs | f2fs | ext4_casefold | nfs3 | nfs4_2 | smb1_unix | smb3_1_1)
        [ "$syncfs_calls" = 0 ] || fail "the end synced the whole filesystem ($syncfs_calls syncfs)" ;;
    vfat | exfat | udf)
        [ "$syncfs_calls" = 1000 ] || fail "$syncfs_calls syncfs, not one after each rename and one at the end" ;;
    esac
    check_all_renamed "clean run"
    unmount
    result="$strategy ($per_frame)"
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
    local expected
    expected=$(summary $((999 - finished)) $finished 0)
    # A run held until its last step was made left nothing to rename.
    [ $finished = 999 ] &&
        expected="renumber: all 999 frames are already under their new names: nothing to rename
$expected"
    if [ $finished = 0 ]; then
        [ $status = 0 ] && [ "$(errors_of "$dir/err")" = "$expected" ] ||
            fail "rerun after SIG$1 at step $2: exit $status: $(head -c 300 "$dir/err")"
    else
        [ $status = 1 ] && [ "$(errors_of "$dir/err")" = "$expected" ] ||
            fail "rerun after SIG$1 at step $2: exit $status: $(head -c 300 "$dir/err")"
    fi
    check_all_renamed "after SIG$1 at step $2"
    [ $failures = "$before" ]
}

# Killed at fixed points of the renames, just before the Kth call of their
# second step, then run again: the rerun's one summary line counts exactly
# the frames the first run finished, and it finishes the rest. A SIGTERM
# there is held by the two-step ways until that step is made.
scenario_kills_at_steps() {
    local signals=KILL signal k
    [ "$strategy" != native ] && signals="KILL TERM"
    survived=0 rounds=0
    for signal in $signals; do
        for k in 1 2 500 $((999 - step_offset)); do
            rounds=$((rounds + 1))
            if rounds_apart; then
                start_round_apart "$signal-$k" kill_round "$signal" "$k"
            else
                kill_round "$signal" "$k" && survived=$((survived + 1))
            fi
        done
    done
    finish_rounds_apart
    survived=$((survived + passed))
    result="$survived of $rounds rounds complete ($signals)"
}
kill_round() { # signal, K
    make_again || return
    kill_at_step "$1" "$2"
    local passed=$?
    unmount
    return $passed
}

# Rounds side by side, where the filesystem allows it (rounds_apart_FS): a
# round started apart runs in a folder and mount of its own, its lines in
# its log there. finish_rounds_apart waits for them all: their failures
# become this filesystem's, the number that passed is in $passed and what
# each wrote to its folder's "counted" in $counted_apart.
side_by_side=()
rounds_apart() { local apart=rounds_apart_$fs; [ -n "${!apart:-}" ]; }
start_round_apart() { # name, command...
    local round=$dir/rounds/$1
    shift
    (
        dir=$round mnt=$round/mnt mnt2=$round/mnt2
        mkdir -p "$mnt" "$mnt2"
        before=$failures
        "$@" >"$dir/log" 2>&1
        [ $failures = "$before" ]
    ) &
    side_by_side+=("$!:$round")
}
finish_rounds_apart() {
    local round first
    passed=0 counted_apart=()
    for round in "${side_by_side[@]}"; do
        if wait "${round%%:*}"; then
            passed=$((passed + 1))
        else
            cat "${round#*:}/log"
            first=$(sed -n 's/^FAILED on [^:]*: //p' "${round#*:}/log" | head -n 1)
            fail "${first:-a round apart failed: $(tail -c 200 "${round#*:}/log")}"
        fi
        [ -f "${round#*:}/counted" ] && counted_apart+=("$(cat "${round#*:}/counted")")
    done
    side_by_side=()
}

# Sends the signal at a random moment of a run that takes about $run_ns.
start_and_signal() {
    (cd "$mnt" && exec setsid "$tool" 1000 </dev/null >/dev/null 2>&1) &
    local victim=$!
    sleep "$(awk -v ns="$run_ns" -v r=$RANDOM 'BEGIN { printf "%.6f", ns / 1e9 * r / 32768 }')"
    kill "-$1" $victim 2>/dev/null
    wait $victim 2>/dev/null
}

# Without the system calls' fixed points: killed at random moments, then
# run again, after which every frame is under its new name exactly once,
# and the frames the first run renamed are counted in one summary line.
scenario_kills_at_random() {
    local round before
    survived=0 rounds=$kill_rounds
    for round in $(seq "$rounds"); do
        make_again || return
        start_and_signal KILL
        run_in_mount "$tool" 1000 >/dev/null 2>"$dir/err"
        if [ -n "$(grep -v -e 'No such file or directory$' -e '^renumber: all 999 frames are under their new names\(: [0-9]* renamed now, [0-9]* already were\)\?$' \
            -e '^renumber: all 999 frames are already under their new names: nothing to rename$' -e "^$handed_line\$" "$dir/err")" ]; then
            fail "second run after a kill: $(head -c 300 "$dir/err")"
        fi
        before=$failures
        check_all_renamed "after kill round $round"
        [ $failures = "$before" ] && survived=$((survived + 1))
        unmount
    done
    result="$survived of $rounds rounds complete"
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

# Rounds of overlapping runs, each on the filesystem made anew by $2 and
# run by $4 (given the round's number), after which nothing may be lost or
# under two names and every frame renamed; one row of the overlap table.
overlap_rounds() { # rounds, make, row, round
    local round lost=0
    for round in $(seq "$1"); do
        if rounds_apart; then
            start_round_apart "$3-$round" overlap_round "$2" "$4" "$round"
        else
            overlap_round "$2" "$4" "$round" || return
        fi
    done
    finish_rounds_apart
    local counted
    for counted in "${counted_apart[@]}"; do
        lost=$((lost + counted))
    done
    overlap_row "$3" "$1" "$lost"
    result="$1 rounds, $lost frames lost"
}
overlap_round() { # make, round, number
    "$1" || return
    "$2" "$3"
    check_overlap_round "round $3"
    unmount
    # Read back by finish_rounds_apart where the round ran apart.
    echo "$lost" >"$dir/counted"
}

# The same through a second mount of the same files, where the lock cannot
# keep the runs apart and they do overlap: each frame must still end under
# its new name once.
make_twice() {
    make_again || return
    "mount_again_$fs" 2>"$dir/mount.log" && return 0
    fail "cannot mount it twice: $(head -c 200 "$dir/mount.log" | tr '\n' ' ')"
    unmount
    false
}

# Overlapping runs in one directory: one stalled in a rename while the same
# command starts, which must refuse.
scenario_stalled_run() { overlap_rounds "$stall_rounds" make_again "stalled run, same command" stalled_round; }
stalled_round() {
    stalled_and_second "$mnt" 3
    [ $second_status = 2 ] || fail "round $1: the second run's exit $second_status"
    [[ "$(cat "$dir/err-second")" =~ ^"$refusal_line"( \(process [0-9]+\))?$ ]] ||
        fail "round $1: the second run said $(head -c 300 "$dir/err-second")"
    [ $first_status = 0 ] || fail "round $1: the first run's exit $first_status: $(head -c 300 "$dir/err-first")"
}

scenario_two_at_once() { overlap_rounds "$together_rounds" make_again "two started at once" together_round; }
together_round() { two_at_once "$mnt" "$mnt"; }

scenario_stalled_second_mount() {
    overlap_rounds "$stall_rounds" make_twice "stalled run, second mount" stalled_second_mount_round
}
stalled_second_mount_round() {
    # Held long enough for the second run to end first.
    stalled_and_second "$mnt2" "$(awk -v ns="$run_ns" 'BEGIN { printf "%.1f", 3 * ns / 1e9 + 3 }')"
    unexpected_lines && fail "round $1: $(unexpected_lines | head -c 300)"
}

scenario_two_at_once_second_mount() {
    overlap_rounds "$together_rounds" make_twice "two at once, second mount" together_second_mount_round
}
together_second_mount_round() {
    two_at_once "$mnt" "$mnt2"
    unexpected_lines && fail "round $1: $(unexpected_lines | head -c 300)"
}

# bindfs can show what other filesystems only sometimes do: a symbolic link
# under the new name, shown as the frame itself. It is not the frame, which
# must stay.
scenario_shown_link() {
    fresh_backing && ln -s ramka1000.bin "$dir/backing/ramka000.bin" &&
        bindfs --resolve-symlinks "$dir/backing" "$mnt" || { fail "cannot mount with --resolve-symlinks"; unmount; return; }
    local line status
    line="renumber: rename ramka1000.bin to ramka000.bin: File exists
$(summary 998 0 1 ramka1000.bin)"
    run_in_mount "$tool" --dry-run 1000 >/dev/null 2>"$dir/err"
    status=$?
    [ $status = 1 ] && [ "$(as_real_run <"$dir/err")" = "$line" ] ||
        fail "dry run: exit $status: $(head -c 300 "$dir/err")"
    run_in_mount "$tool" 1000 >/dev/null 2>"$dir/err"
    status=$?
    [ $status = 1 ] && [ "$(errors_of "$dir/err")" = "$line" ] || fail "exit $status: $(head -c 300 "$dir/err")"
    [ "$(cat "$dir/backing/ramka1000.bin" 2>/dev/null)" = "frame 1000" ] || fail "frame 1000 lost"
    [ "$(readlink "$dir/backing/ramka000.bin")" = ramka1000.bin ] || fail "the link replaced"
    unmount
    result="refused, frame kept"
}

# Names that cannot be removed (bindfs --delete-deny): the first frame stays
# under both names and says so; the others are renamed without a link.
scenario_removals_refused() {
    fresh_backing && bindfs --delete-deny "$dir/backing" "$mnt" || { fail "cannot mount with --delete-deny"; unmount; return; }
    run_in_mount "$tool" 1000 >/dev/null 2>"$dir/err"
    local status=$?
    [ $status = 1 ] && [ "$(errors_of "$dir/err")" = "renumber: rename ramka1000.bin to ramka000.bin: Operation not permitted (the frame is now under both names)
$(summary 998 0 1 ramka1000.bin)" ] ||
        fail "exit $status: $(head -c 300 "$dir/err")"
    [ "$(ls -A "$mnt" | wc -l)" = 1000 ] || fail "$(ls -A "$mnt" | wc -l) names"
    [ "$(cat "$mnt/ramka000.bin")" = "frame 1000" ] && [ "$(cat "$mnt/ramka998.bin")" = "frame 1998" ] ||
        fail "frames not renamed"
    unmount
    result="one frame under both names, said so; the rest renamed"
}

# A read-only filesystem that calls itself writable: the real run fails on
# every frame with the filesystem's one reason and changes nothing; the dry
# run cannot see it (the manual page says so), which the row records.
scenario_read_only() {
    make_again || return
    run_in_mount "$tool" --dry-run 1000 >"$dir/out" 2>"$dir/err"
    [ $? = 1 ] && dry_agrees=yes || dry_agrees="cannot see it (documented)"
    local reason frame
    timed_whole_run
    reason=$(sed -n '1s/^renumber: rename ramka1000.bin to ramka000.bin: //p' "$dir/err")
    [ -n "$reason" ] || fail "whole run: the first frame's line: $(head -c 300 "$dir/err")"
    # Five frames named, the other 994 of the row counted.
    for frame in $(seq 1000 1004); do
        echo "renumber: rename ramka$frame.bin to ramka${frame#1}.bin: $reason"
    done >"$dir/expected-err"
    echo "renumber: ... and 994 more frames: $reason" >>"$dir/expected-err"
    summary 0 0 999 ramka1000.bin >>"$dir/expected-err"
    errors_of "$dir/err" | cmp -s "$dir/expected-err" - || fail "whole run: standard error: $(head -c 300 "$dir/err")"
    diff -r "$work/frames" "$mnt" >/dev/null || fail "whole run: the frames changed"
    unmount
    strategy="none: read-only" per_frame=$reason
    result="every frame refused ($reason), nothing changed; dry run agrees: $dry_agrees"
}
