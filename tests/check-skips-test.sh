#!/bin/bash
# tests/check.sh lists a skipped test with its reason although another ctest
# ran in the same build folder while it ran (and so replaced the folder's
# Testing/Temporary/LastTest.log), and where ctest wrote no report of the run
# it says so and fails. On a build folder of its own, of two tests made for
# it: one that skips once the other ctest has ended, and one that passes.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
checker=
trap '[ -n "$checker" ] && kill "$checker" 2>/dev/null; rm -rf "$work"' EXIT
limit=$((120 * ${RENUMBER_TEST_SLOWNESS:-1}))
failed=0
fail() { echo "not ok: $*"; failed=1; }

# Polls for a file, up to the time limit.
wait_for() {
    local deadline=$(($(date +%s) + limit))
    until [ -e "$1" ]; do
        [ "$(date +%s)" -lt $deadline ] || return 1
        sleep 0.05
    done
}

mkdir "$work/project"
cat >"$work/skips.sh" <<EOF
touch '$work/started'
deadline=\$((\$(date +%s) + $limit))
until [ -e '$work/other-ctest-ended' ]; do
    [ "\$(date +%s)" -lt \$deadline ] || { echo 'the other ctest did not end in time'; exit 1; }
    sleep 0.05
done
echo 'skipped: the reason it gives <&>'
exit 77
EOF
cat >"$work/project/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.16)
project(check_skips NONE)
enable_testing()
add_test(NAME skips_late COMMAND sh "$work/skips.sh")
set_tests_properties(skips_late PROPERTIES SKIP_RETURN_CODE 77)
add_test(NAME passes COMMAND true)
EOF
cmake -S "$work/project" -B "$work/build" >"$work/cmake.out" 2>&1 || {
    cat "$work/cmake.out"
    fail "cannot configure the test project"
    exit 1
}

bash "$here/check.sh" "$work/build" -R skips_late >"$work/check.out" 2>&1 &
checker=$!
wait_for "$work/started" || fail "the skipping test did not start"
ctest --test-dir "$work/build" -R passes >"$work/other.out" 2>&1 || fail "the other ctest: $(cat "$work/other.out")"
# What shows that the two ran at once: the folder's log is the other's now.
log=$work/build/Testing/Temporary/LastTest.log
grep -q 'passes' "$log" && ! grep -q 'skips_late' "$log" ||
    fail "the other ctest did not replace the folder's log: $(head -c 300 "$log")"
touch "$work/other-ctest-ended"
wait "$checker"
status=$?
checker=
[ $status = 0 ] || fail "check.sh exited $status: $(cat "$work/check.out")"
grep -qxF 'skipped skips_late: the reason it gives <&>' "$work/check.out" ||
    fail "check.sh did not list the skip: $(cat "$work/check.out")"

# A later --output-junit of the caller's own takes the report from check.sh.
bash "$here/check.sh" "$work/build" -R passes --output-junit "$work/elsewhere.xml" >"$work/check.out" 2>&1
status=$?
[ $status != 0 ] || fail "check.sh exited 0 without a report"
grep -q '^check.sh: ctest wrote no test report' "$work/check.out" ||
    fail "check.sh did not say it found no report: $(cat "$work/check.out")"

[ $failed = 0 ] && echo "ok: the skip listed beside a concurrent ctest; a missing report said and failed"
exit $failed
