#!/bin/bash
# The test suite of a build folder, through ctest, and then why each test
# that was skipped was skipped: ctest shows only that it was, and keeps the
# reason, which every skip states, in the test's output.
# Usage: tests/check.sh BUILD [ctest options...]
#
# The reasons are read from a JUnit file of this run's own: the folder's
# Testing/Temporary/LastTest.log belongs to whichever ctest ran there last,
# and a `ctest -R ...` run in the same folder meanwhile would replace it.
set -uo pipefail
build=$1
shift
report=$(mktemp -d)
trap 'rm -rf "$report"' EXIT
junit=$report/tests.xml
ctest --test-dir "$build" --output-on-failure --no-tests=error --output-junit "$junit" "$@"
status=$?
if [ ! -s "$junit" ]; then
    echo "check.sh: ctest wrote no test report ($junit), so the skipped tests and their reasons cannot be listed" >&2
    [ $status -ne 0 ] || status=1
    exit $status
fi
# A test's output is its <system-out>, XML-escaped; a gtest skip gives its
# reason in the line after "...: Skipped", a script's in a line "skipped: ...".
awk '
    function unescape(text) {
        gsub(/&lt;/, "<", text); gsub(/&gt;/, ">", text); gsub(/&quot;/, "\"", text)
        gsub(/&apos;/, "\047", text); gsub(/&amp;/, "\\&", text)
        return text
    }
    /<testcase name="/ {
        name = $0; sub(/.*<testcase name="/, "", name); sub(/".*/, "", name)
        reason = ""; skipped = 0; skipped_next = 0; next
    }
    /<skipped message="/ { skipped = 1; why = $0; sub(/.*<skipped message="/, "", why); sub(/".*/, "", why); next }
    skipped_next { reason = $0; sub(/<\/system-out>$/, "", reason); skipped_next = 0; next }
    /: Skipped$/ { skipped_next = 1; next }
    /^([ \t]*<system-out>)?skipped: / && reason == "" { reason = $0; sub(/^([ \t]*<system-out>)?skipped: /, "", reason); sub(/<\/system-out>$/, "", reason) }
    /<\/testcase>/ {
        if (skipped) {
            if (reason == "") reason = "(no reason given: " why ")"
            print "skipped " unescape(name) ": " unescape(reason)
        }
    }
' "$junit" | sort -u
exit $status
