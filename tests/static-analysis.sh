#!/bin/bash
# clang-tidy (checks in .clang-tidy), include-what-you-use, cppcheck and
# clang-format's check on the tool's sources: the POSIX build's as build/
# compiles them, its branches for other POSIX systems as build-portable/
# does, and the Windows build's with the cross compiler's headers from
# build-win/, each file taken from the build's compile_commands.json, so
# that a new source file needs no list of its own here. Any finding fails.
set -euo pipefail
cd "$(dirname "$0")/.."
log=$(mktemp)
trap 'rm -f "$log"' EXIT

# The tool's own sources that a build compiles.
sources_of() { # build folder
    sed -n 's/^ *"file": "\(.*\/src\/[^"]*\.cpp\)",\{0,1\}$/\1/p' "$1/compile_commands.json" | sort -u
}
# clang-tidy counts the warnings it took from system headers on standard
# error, whatever --quiet says; only its findings are shown.
tidy() {
    clang-tidy --quiet "$@" 2>"$log" || { grep -v 'warnings generated\.$' "$log" >&2; return 1; }
}
# Include what you use: each source file and header of src/ includes the
# headers of what it uses, and no others; tests/include-what-you-use.imp
# says what the tool does not know of the system's headers. It says of a
# file that it is right, or what to add and remove: every other line
# (a finding, a failure of the tool itself) fails, and so does a file of
# which it said nothing.
iwyu() { # build folder, then the sources, then -- and the compiler's arguments
    local build=$1 sources=()
    shift
    while [ "$1" != -- ]; do
        sources+=("$1")
        shift
    done
    shift
    iwyu_tool -p "$build" -j"$(nproc)" "${sources[@]}" -- -Xiwyu --check_also='*/src/*.h' \
        -Xiwyu --no_fwd_decls -Xiwyu --mapping_file="$PWD/tests/include-what-you-use.imp" "$@" \
        >"$log" 2>&1 || true
    if grep -v -e '^$' -e ' has correct #includes/fwd-decls)$' "$log" >&2; then
        return 1
    fi
    local clean
    clean=$(grep -c ' has correct #includes/fwd-decls)$' "$log" || true)
    if [ "$clean" -lt "${#sources[@]}" ]; then
        echo "include-what-you-use checked $clean of ${#sources[@]} files in $build" >&2
        return 1
    fi
}

# The files below the run stand in layers: the directory lowest, the
# permissions and the durability on it, the renames on all three. A file of
# one of them includes no header of a concept beside or above its own, so
# that none calls up into another and no two call each other.
layer_of() { # concept
    case $1 in
    directory) echo 0 ;;
    permissions | durability) echo 1 ;;
    renames) echo 2 ;;
    *) echo none ;;
    esac
}
layers_kept=true
for file in src/{directory,permissions,durability,renames}{.h,-posix.h,-posix.cpp,-win32.h,-win32.cpp}; do
    [ -e "$file" ] || continue
    own=${file#src/}
    own=${own%%[-.]*}
    while read -r included; do
        concept=${included%%[-.]*}
        layer=$(layer_of "$concept")
        if [ "$layer" != none ] && [ "$concept" != "$own" ] && [ "$layer" -ge "$(layer_of "$own")" ]; then
            echo "$file includes $included, of a concept that is not below its own" >&2
            layers_kept=false
        fi
    done < <(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$file")
done
$layers_kept

cmake -S . -B build -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >"$log" 2>&1 || { cat "$log"; exit 1; }
mapfile -t posix_sources < <(sources_of build)
tidy -p build "${posix_sources[@]}"
iwyu build "${posix_sources[@]}" --

# The branches that POSIX systems other than Linux take, as the portable
# build compiles them.
cmake -S . -B build-portable -DRENUMBER_PORTABLE_POSIX=ON -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
    >"$log" 2>&1 || { cat "$log"; exit 1; }
mapfile -t portable_sources < <(sources_of build-portable | grep -- '-posix\.cpp$')
tidy -p build-portable "${portable_sources[@]}"
iwyu build-portable "${portable_sources[@]}" --

cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
    -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >"$log" 2>&1 || { cat "$log"; exit 1; }
mingw_args=(--extra-arg=--target=x86_64-w64-mingw32)
mingw_iwyu_args=(--target=x86_64-w64-mingw32)
# The cross compiler's C++ and system headers; clang brings its own
# compiler-specific ones (gcc's include and include-fixed do not suit it).
while read -r dir; do
    case $dir in
    */include | */include-fixed) [[ $dir == /usr/lib/gcc/* ]] && continue ;;
    esac
    mingw_args+=("--extra-arg=-isystem$dir")
    mingw_iwyu_args+=("-isystem$dir")
done < <(echo | x86_64-w64-mingw32-g++ -xc++ -E -v - 2>&1 |
    sed -n '/#include <...> search starts here/,/End of search/p' | sed -n 's/^ \(\/.*\)/\1/p')
# Only the Windows files: the others were checked above.
mapfile -t windows_sources < <(sources_of build-win | grep -- '-win32\.cpp$')
tidy -p build-win "${mingw_args[@]}" "${windows_sources[@]}"
iwyu build-win "${windows_sources[@]}" -- "${mingw_iwyu_args[@]}"

cppcheck --enable=warning,style,performance,portability --error-exitcode=1 --inline-suppr \
    --std=c++17 --quiet -I src src

# The one .clang-format, kept: a file that it would change is a finding.
clang-format --dry-run -Werror src/*.cpp src/*.h tests/*/*.cpp tests/*/*.h bench/*.cpp
echo "static analysis: no findings"
