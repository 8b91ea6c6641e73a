# What every scenario of the filesystem matrix shares: its case lines, its
# failures, and the judging of a directory of frames. Sourced by run.sh,
# which sets $work (the matrix's folder, with the frames in $work/frames and
# the expected transcript in $work/transcript) and $tool; each filesystem is
# tested by a process of its own, which sets $fs, its folder $dir and its
# mount point $mnt (and $mnt2 for a second mount of the same files).

# The failures of this filesystem's process, and the first of the case
# being run, for its line.
failures=0
first_failure=""
fail() {
    echo "FAILED on $fs: $*"
    [ -n "$first_failure" ] || first_failure=$*
    failures=$((failures + 1))
}

# One line per case on the terminal, as TAP has them: "ok - FS: CASE: what
# it found", "not ok - FS: CASE: its first failure" or "ok - FS: CASE # skip
# why". The filesystems run side by side, so the lines carry no numbers but
# the time. Each filesystem's details go to its log, shown at the end.
case_line() { # ok or "not ok", text
    echo "$1 - $fs: $2 ($(date +%T))" >&3
}

# Runs scenario_NAME on $fs once each prerequisite holds: a prerequisite is
# a function that is false where the scenario cannot run, with the reason in
# $why (and a failure where the machine was made for it). A scenario says
# what it found in $result.
run_scenario() { # name, title, prerequisites...
    local name=$1 title=$2 before=$failures prerequisite
    shift 2
    first_failure=""
    for prerequisite in "$@"; do
        why=""
        "$prerequisite" && continue
        if [ $failures = "$before" ]; then
            case_line ok "$title # skip: $why"
        else
            case_line "not ok" "$title: $first_failure"
        fi
        return 0
    done
    result=""
    "scenario_$name"
    if [ $failures = "$before" ]; then
        case_line ok "$title${result:+: $result}"
    else
        local more=$((failures - before - 1))
        case_line "not ok" "$title: $first_failure$([ $more = 0 ] || echo " (and $more more in the log)")"
    fi
}

# Over the directory's names and the first line of each file: the number of
# frames whose contents are under neither name, the number under both, and
# "renamed" when every frame is under its new name exactly once, with its own
# contents, and nothing else is there, or else what is wrong. One pass, not
# a process a file.
judge() {
    local at=$mnt beneath=seen_beneath_$fs
    if [ -n "${!beneath:-}" ] && mountpoint -q "$mnt2"; then at=$dir/${!beneath}; fi
    (cd "$at" && ls -A | sed 's/^/name:/' &&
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

# Every name of the mounted directory with its kind, a link's target and a
# file's checksum: what must come back after an undo.
state_of_mount() {
    (cd "$mnt" && find . -mindepth 1 -maxdepth 1 -printf '%f %y %l\n' | sort &&
        find . -mindepth 1 -maxdepth 1 -type f -exec md5sum {} + | sort -k 2)
}

# One row of the table of strategies, and one of the table of overlapping
# runs: filesystem, scenario, rounds, frames lost.
strategy_row() { # strategy, calls per frame, kills survived, dry run agrees
    printf '%-26s %-20s %-19s %13s %-14s %s\n' "$fs" "$1" "$2" \
        "$(awk -v ns="$run_ns" 'BEGIN { printf "%.3f", ns / 999 / 1e6 }')" "$3" "$4" >"$dir/row"
}
overlap_row() { printf '%-26s %-34s %6s %11s\n' "$fs" "$1" "$2" "$3" >>"$dir/scenarios"; }

run_in() { (cd "$1" && shift && setsid -w "$@" </dev/null); }
run_in_mount() { run_in "$mnt" "$@"; }

refusal_line="renumber: another run is working in this directory"

# The line that ends a run that renamed frames on a FUSE filesystem, whose
# program may not pass the syncs on; and standard error without it, as the
# scenarios judge it (the taken names' whole run judges the line itself).
handed_line="renumber: the renames were handed to the filesystem, a FUSE filesystem whose program may not pass syncs on to its disk"
errors_of() { awk -v handed="$handed_line" '$0 != handed' "$1"; }
on_fuse() { [ "$(stat -f -c %t "$mnt")" = 65735546 ]; }

# The line that ends standard error: that all 999 frames are under their new
# names, or the counts and the first frame that failed ($4).
summary() {
    if [ "$3" = 0 ]; then
        if [ "$2" = 0 ]; then
            echo "renumber: all 999 frames are under their new names"
        else
            echo "renumber: all 999 frames are under their new names: $1 renamed now, $2 already were"
        fi
    else
        echo "renumber: 999 frames: $1 renamed now, $2 already under their new names (their old names are missing), $3 failed otherwise (the first: $4)"
    fi
}
# A dry run's standard error after its first line, in the real run's words,
# without the line that says once where the filesystem cannot show the flags
# (FUSE).
as_real_run() {
    tail -n +2 | grep -v "^renumber: dry run: cannot see the folder's or frames' flags here" |
        sed -e 's/ would be renamed, / renamed now, /' -e 's/ would fail otherwise / failed otherwise /' \
            -e 's/ would be under their / are under their /' -e 's/ would be renamed now, / renamed now, /'
}

# What two overlapping runs may say, each of a frame the other had already
# renamed, or was renaming: its old name gone, or its new name taken (where
# the filesystem cannot show that the new name is the frame). Prints the
# other lines, and is false when there are none.
# mergerfs words a frame that the run through the other mount renamed first
# as a rename across devices.
# A frame that the other run was linking shows under both names for a
# moment, which a failed rename then says.
unexpected_lines() {
    local also='No such file or directory$'
    [[ $fs == mergerfs* ]] && also='Invalid cross-device link$'
    cat "$dir/err-first" "$dir/err-second" | sed 's/ (the frame is now under both names)$//' |
        grep -v -e 'No such file or directory$' -e 'File exists$' -e "$also" -e '^renumber: 999 frames: ' \
            -e '^renumber: all 999 frames are under their new names' -e "^$handed_line\$"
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

# Makes the filesystem anew for a scenario; false, having said so, where it
# cannot (it could for the first scenario).
make_again() {
    "make_$fs" 2>"$dir/mount.log" && return 0
    fail "cannot mount it again: $(head -c 200 "$dir/mount.log" | tr '\n' ' ')"
    unmount
    false
}
