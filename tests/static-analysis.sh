#!/bin/bash
# clang-tidy (checks in .clang-tidy) and cppcheck on the tool's sources, the
# POSIX build's from build/ and the Windows file with the cross compiler's
# headers from build-win/; any finding fails.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake -S . -B build -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
clang-tidy -p build --quiet src/arguments.cpp src/error_text.cpp src/first_frame.cpp \
    src/frame_names.cpp src/name_set.cpp src/preview.cpp src/console-posix.cpp src/directory_lock-posix.cpp \
    src/files-posix.cpp src/renumber.cpp

cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
    -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
mingw_args=(--extra-arg=--target=x86_64-w64-mingw32)
# The cross compiler's C++ and system headers; clang brings its own
# compiler-specific ones (gcc's include and include-fixed do not suit it).
while read -r dir; do
    case $dir in
    */include | */include-fixed) [[ $dir == /usr/lib/gcc/* ]] && continue ;;
    esac
    mingw_args+=("--extra-arg=-isystem$dir")
done < <(echo | x86_64-w64-mingw32-g++ -xc++ -E -v - 2>&1 |
    sed -n '/#include <...> search starts here/,/End of search/p' | sed -n 's/^ \(\/.*\)/\1/p')
clang-tidy -p build-win --quiet "${mingw_args[@]}" src/console-win32.cpp src/directory_lock-win32.cpp \
    src/files-win32.cpp

cppcheck --enable=warning,style,performance,portability --error-exitcode=1 --inline-suppr \
    --std=c++17 --quiet -I src src
echo "static analysis: no findings"
