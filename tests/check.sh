#!/bin/bash
# The test suite of a build folder, through ctest, and then why each test
# that was skipped was skipped: ctest shows only that it was, and keeps the
# reason, which every skip states, in its log.
# Usage: tests/check.sh BUILD [ctest options...]
set -uo pipefail
build=$1
shift
ctest --test-dir "$build" --output-on-failure --no-tests=error "$@"
status=$?
log=$build/Testing/Temporary/LastTest.log
if [ -f "$log" ]; then
    awk '
        / Testing: / { name = $0; sub(/^[0-9]+\/[0-9]+ Testing: /, "", name); reason = ""; next }
        /: Skipped$/ { skipped_next = 1; next }
        skipped_next { reason = $0; skipped_next = 0; next }
        /^skipped: / && reason == "" { reason = substr($0, 10) }
        /^Skip (regular expression found|return code)/ { if (reason == "") reason = "(no reason given)"; print "skipped " name ": " reason }
    ' "$log" | sort -u
fi
exit $status
