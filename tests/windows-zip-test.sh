#!/bin/bash
# Unzips the Windows download into an empty folder, checks its documents
# (a quick start for Windows, the licence and the manual, as Notepad shows
# them), the exe's version resource, manifest and icon, and runs the unzipped
# renumber.exe under wine: --version, then one whole run on 999 frames with no
# terminal. Its transcript must be the Linux build's byte for byte, and every
# frame must be under its new name with its own contents. Given a second zip
# of the same source built elsewhere, its exe must be the same bytes.
# Usage: tests/windows-zip-test.sh renumber-VERSION-win64.zip path/to/linux/renumber [OTHER.zip]
set -euo pipefail
zip=$(realpath "$1")
linux_renumber=$(realpath "$2")
other_zip=${3:+$(realpath "$3")}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export WINEDEBUG=-all
# A prefix of its own beside the zip (the build folder), made here with what
# this machine's wine can run, unless one is chosen: a prefix made before
# wine32 was installed runs no 32-bit program.
export WINEPREFIX=${WINEPREFIX:-$(dirname "$zip")/wine-prefix}
if [ ! -d "$WINEPREFIX" ]; then
    wineboot -u </dev/null >/dev/null 2>&1 || true
    wineserver -w
fi

mkdir "$work/unzipped"
(cd "$work/unzipped" && cmake -E tar xf "$zip")
exe=$(find "$work/unzipped" -name renumber.exe)
folder=$(dirname "$exe")
for document in README.txt LICENSE.txt renumber.txt renumber.pl.txt CZYTAJ.txt; do
    test -s "$folder/$document"
done
grep -q '^NAME' "$folder/renumber.txt"
grep -q '^NAZWA' "$folder/renumber.pl.txt"
# The texts read well in any Notepad: every line ends in CR LF, and every
# byte is plain ASCII.
for document in README.txt LICENSE.txt renumber.txt; do
    if LC_ALL=C grep -q $'[^\r]$' "$folder/$document" || LC_ALL=C grep -qP '[^\x00-\x7F]' "$folder/$document"; then
        echo "$document: a line without CR LF, or a byte that is not ASCII"
        exit 1
    fi
done
# README.txt is the quick start for Windows, not the developers' README.
[ "$(head -n 1 "$folder/README.txt" | tr -d '\r')" = "renumber - quick start for Windows" ] ||
    { echo "README.txt does not start with the quick start"; exit 1; }
for part in 'Drop the folder' 'Double-click' 'renumber 1000' 'Ctrl+C or Ctrl+Break' 'errorlevel' 'renumber.txt' 'UTF-8' \
    '"C:\Tools\renumber\renumber.exe" 1000' 'on PATH' 'unpacks into a folder named' \
    'What the window shows' 'zakres ramek: 1000 - 2000' 'error0' 'koniec' \
    'renumber: all 999 frames are under their new names'; do
    grep -qF "$part" "$folder/README.txt" || { echo "README.txt does not say: $part"; exit 1; }
done
# The ways in the order that needs the least: a dropped folder, then a
# double-click, then the command prompt.
[ "$(grep -oE '^   - (Drop|Double-click|From a command prompt)' "$folder/README.txt" | cut -c6- | tr -d ' \n')" = DropDouble-clickFromacommandprompt ] ||
    { echo "README.txt does not give the dropped folder first, then the double-click, then cmd"; exit 1; }
grep -q 'MIT License' "$folder/LICENSE.txt"
# CZYTAJ.txt, the Polish quick start, and renumber.pl.txt, the Polish manual:
# UTF-8 marked as such for Notepad, CR LF line ends, and the Polish letters
# right.
for document in CZYTAJ.txt renumber.pl.txt; do
    [ "$(head -c 3 "$folder/$document" | od -An -tx1 | tr -d ' ')" = efbbbf ] ||
        { echo "$document does not start with UTF-8's byte order mark"; exit 1; }
    if LC_ALL=C grep -q $'[^\r]$' "$folder/$document" || ! iconv -f UTF-8 -t UTF-16 "$folder/$document" >/dev/null; then
        echo "$document: a line without CR LF, or bytes that are not UTF-8"
        exit 1
    fi
done
for part in 'renumber 1000' 'Ctrl+C' 'errorlevel' 'renumber.txt' 'renumber.pl.txt' 'ramka1000.bin' 'ą' 'ł' 'ś' \
    '„koniec”' 'zapis.txt' 'UTF-8' '"C:\Tools\renumber\renumber.exe" 1000' 'PATH' \
    'Co pokazuje okno' 'zakres ramek: 1000 - 2000' 'error0'; do
    grep -qF "$part" "$folder/CZYTAJ.txt" || { echo "CZYTAJ.txt does not say: $part"; exit 1; }
done
# The manual as Windows has it, in English and in Polish: none of a Unix
# terminal's keys or commands, nor the Linux filesystems' material; drives,
# shares, sticks and frames held open instead, and a folder called a folder.
for document in renumber.txt renumber.pl.txt; do
    if grep -nE 'stty|Ctrl\+Z|kill %|\bfg\b' "$folder/$document"; then
        echo "$document describes a Unix terminal"
        exit 1
    fi
    if grep -nE '\bext4\b|\bFUSE\b|chattr|%\.5g|flock|^FILESYSTEMS|^SYSTEMY PLIKÓW' "$folder/$document"; then
        echo "$document holds the Linux filesystems' material"
        exit 1
    fi
done
# A phrase may stand broken across lines and justified: read as one line.
flat() { tr -d '\r' <"$1" | tr -s ' \n' ' '; }
english_manual=$(flat "$folder/renumber.txt")
polish_manual=$(flat "$folder/renumber.pl.txt")
for part in 'DRIVES, SHARES AND USB STICKS' 'USB stick' 'holds open' 'in use by another program' \
    'EXIT STATUS' '--undo' 'another run is working in this folder'; do
    grep -qiF -- "$part" <<<"$english_manual" || { echo "renumber.txt does not say: $part"; exit 1; }
done
for part in 'DYSKI, UDZIAŁY SIECIOWE I PAMIĘCI USB' 'pamięć USB' 'trzyma otwartą' \
    'plik jest używany przez inny program' 'KOD WYJŚCIA' '--undo' 'w tym folderze trwa już inny przebieg'; do
    grep -qiF -- "$part" <<<"$polish_manual" || { echo "renumber.pl.txt does not say: $part"; exit 1; }
done
# The texts name the place the frames are in as Windows does: a folder.
if grep -nw 'directory' "$folder/renumber.txt"; then
    echo "renumber.txt says directory where Windows says folder"
    exit 1
fi
if grep -nE '\bkatalog(u|iem)?\b' "$folder/renumber.pl.txt" | grep -v 'katalogu komunikatów'; then
    echo "renumber.pl.txt says katalog where Windows says folder"
    exit 1
fi
# Explorer's Properties: the version resource; and the manifest.
version_strings=$(strings -el "$exe")
for value in FileVersion ProductName FileDescription LegalCopyright; do
    grep -qx "$value" <<<"$version_strings" || { echo "renumber.exe has no $value"; exit 1; }
done
grep -qx "$(sed -n 's/^project(renumber VERSION \([0-9.]*\).*/\1/p' "$(dirname "$0")/../CMakeLists.txt")" <<<"$version_strings" ||
    { echo "renumber.exe's version resource is not the project's version"; exit 1; }
# Read whole first: grep -q would end the pipe early, and pipefail would
# take strings' broken pipe for a missing line.
exe_strings=$(strings "$exe")
grep -q 'requestedExecutionLevel level="asInvoker"' <<<"$exe_strings" ||
    { echo "renumber.exe has no asInvoker manifest"; exit 1; }
grep -q 'supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"' <<<"$exe_strings" ||
    { echo "renumber.exe's manifest names no Windows 10"; exit 1; }
# Its icon: every image of the project's icon is among the exe's resources.
icon="$(dirname "$0")/../packaging/windows/renumber.ico"
hex() { od -An -v -tx1 "$@" | tr -d ' \n'; }
exe_hex=$(hex "$exe")
images=$(od -An -tu2 -j4 -N2 "$icon" | tr -d ' ')
[ "$images" -ge 3 ] || { echo "renumber.ico holds $images images, not 16, 32 and 48 pixels"; exit 1; }
for image in $(seq 0 $((images - 1))); do
    size=$(od -An -tu4 -j$((6 + 16 * image + 8)) -N4 "$icon" | tr -d ' ')
    offset=$(od -An -tu4 -j$((6 + 16 * image + 12)) -N4 "$icon" | tr -d ' ')
    [[ $exe_hex == *"$(hex -j"$offset" -N"$size" "$icon")"* ]] ||
        { echo "renumber.exe does not hold its icon's image $image"; exit 1; }
done
if [ -n "$other_zip" ]; then
    mkdir "$work/other"
    (cd "$work/other" && cmake -E tar xf "$other_zip")
    cmp "$exe" "$(find "$work/other" -name renumber.exe)" ||
        { echo "two builds of the same source gave different bytes"; exit 1; }
fi
# The program carries no debugging sections.
if grep -q '\.debug' <<<"$(objdump -h "$exe")"; then
    echo "renumber.exe is not stripped"
    exit 1
fi

version=$(wine "$exe" --version </dev/null 2>"$work/version.err" | tr -d '\r') ||
    { cat "$work/version.err"; exit 1; }
echo "$version"
head -n 1 <<<"$version" | grep -Eqx 'renumber [0-9]+\.[0-9]+\.[0-9]+'
sed -n 2p <<<"$version" | grep -q 'License: MIT'

make_frames() {
    mkdir "$1"
    for frame in $(seq 1000 1998); do
        echo "frame $frame" >"$1/ramka$frame.bin"
    done
}
make_frames "$work/linux"
make_frames "$work/windows"
(cd "$work/linux" && setsid -w "$linux_renumber" 1000 </dev/null >"$work/linux.out")
(cd "$work/windows" && setsid -w wine "$exe" 1000 </dev/null >"$work/windows.out" 2>"$work/windows.err")
cmp "$work/linux.out" "$work/windows.out"
[ "$(head -c 27 "$work/windows.out")" = "$(printf 'zakres ramek: 1000 - 2000\r\n')" ]
# Standard error the one line that says what the folder holds.
[ "$(tr -d '\r' <"$work/windows.err")" = "renumber: all 999 frames are under their new names" ] ||
    { cat "$work/windows.err"; exit 1; }
# The transcript ends in the block of frame 1998 and "koniec".
tail -c 72 "$work/windows.out" | tr -d '\r' | grep -q 'ramka998.bin'
tail -c 6 "$work/windows.out" | grep -qx koniec

[ "$(ls "$work/windows" | wc -l)" = 999 ]
for frame in $(seq 1000 1998); do
    [ "$(cat "$work/windows/ramka${frame#1}.bin")" = "frame $frame" ]
done
echo "windows zip test: passed"
