#!/bin/sh
# The tool, stripped, stays under 50 KiB, and carries none of the C++
# runtime's exception machinery (its unwinder, its demangler for the
# terminate handler's message): it throws nothing, and what it loads at
# every start is its own code.
# Usage: tests/binary-size.sh BINARY BUILD_TYPE SANITIZED
binary=$1
build_type=$2
sanitized=$3
limit=51200
case $sanitized in
ON | on | TRUE | true | 1)
    echo "skipped: a sanitized build carries the sanitizers' runtime"
    exit 77
    ;;
esac
if [ "$build_type" = Debug ]; then
    echo "skipped: a Debug build is not compiled for size"
    exit 77
fi
for tool in strip nm; do
    command -v $tool >/dev/null || { echo "skipped: $tool is not installed (Debian package binutils)"; exit 77; }
done
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
strip -o "$work/renumber" "$binary" || exit 1
size=$(wc -c <"$work/renumber")
status=0
if [ "$size" -ge "$limit" ]; then
    echo "the stripped tool has $size bytes, $limit or more"
    status=1
fi
# The unstripped binary still names its local functions.
nm "$binary" >"$work/symbols" || exit 1
runtime=$(grep -E ' (_Unwind_RaiseException|__gxx_personality_v0|__cxa_demangle|d_print_comp|__cxa_throw|__cxa_guard_acquire)' "$work/symbols")
if [ -n "$runtime" ]; then
    echo "the tool carries the C++ runtime's exception machinery:"
    echo "$runtime"
    status=1
fi
[ $status -ne 0 ] || echo "stripped: $size bytes, under $limit; no exception machinery"
exit $status
