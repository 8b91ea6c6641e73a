# What the tests of the installed renumber share: a folder of frames, the
# transcript a run from frame 1000 writes, and the checks of the names.
set -eu

frames=${AUTOPKGTEST_TMP:-$(mktemp -d)}/frames
rm -rf "$frames"
mkdir "$frames"
cd "$frames"

fail() {
    echo "FAILED: $*" >&2
    exit 1
}

# Frames 1000 to 1998 under their four-digit names, each with its own bytes.
make_frames() {
    local frame
    for frame in $(seq 1000 1998); do
        echo "frame $frame" >"ramka$frame.bin"
    done
}

# The transcript of a run from frame 1000, byte for byte.
expected_transcript() {
    local frame
    printf 'zakres ramek: 1000 - 2000\r\nerror0\r\n'
    for frame in $(seq 1000 1998); do
        printf '.nr ramki: ramka%s.bin\r\nnr ramki: ramka%s.bin\r\n%s\r\n' "$frame" "${frame:1}" "$frame"
        printf '%s [0] \r\n%s [1] \r\n%s [2] \r\n%s [3] \r\n' \
            "${frame:0:1}" "${frame:1:1}" "${frame:2:1}" "${frame:3:1}"
    done
    printf koniec
}

same_transcript() {
    expected_transcript >expected.txt
    cmp "$1" expected.txt || fail "the transcript $1 is not the run's"
    rm expected.txt
}

# Every frame under its new name with its own bytes.
expect_renamed() {
    local frame
    for frame in $(seq 1000 1998); do
        [ "$(cat "ramka${frame:1}.bin")" = "frame $frame" ] || fail "frame $frame is not ramka${frame:1}.bin"
        [ ! -e "ramka$frame.bin" ] || fail "ramka$frame.bin is still there"
    done
}

# Every frame under its old name with its own bytes, and no new name.
expect_not_renamed() {
    local frame
    for frame in $(seq 1000 1998); do
        [ "$(cat "ramka$frame.bin")" = "frame $frame" ] || fail "frame $frame is not ramka$frame.bin"
        [ ! -e "ramka${frame:1}.bin" ] || fail "ramka${frame:1}.bin is there"
    done
}
