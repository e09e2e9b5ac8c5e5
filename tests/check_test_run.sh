#!/bin/sh
# SPDX-License-Identifier: MIT
# Checks what make test shows, by scripts/run-tests over a small suite made
# here: many tests that pass, a GoogleTest test and a shell check that
# fail, and a GoogleTest test and a shell check (exit 77) that are
# skipped.  No line may name a test that passed; each failure comes with
# its output, each skipped test with its reason, counts now and then, and
# CTest's summary last, with CTest's failing status.  Then, interrupted as
# Ctrl-C interrupts it, with CTest and the tests signalled too, while a
# test has a file in the scratch directory, it removes the directory and
# exits 130.
#   check_test_run.sh SOURCE_DIR GENERATOR CXX_COMPILER
set -eu

source=$1 generator=$2 compiler=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/test-run.XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() {
	echo "check_test_run: $*"
	cat "$work/out"
	exit 1
}

mkdir "$work/suite"
cat >"$work/suite/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.18)
project(small_suite LANGUAGES CXX)
enable_testing()
find_package(GTest REQUIRED)
include(GoogleTest)
set(scratch TMPDIR=${CMAKE_BINARY_DIR}/tests/scratch)
add_executable(small_test small_test.cpp)
target_link_libraries(small_test PRIVATE GTest::gtest_main)
gtest_discover_tests(small_test PROPERTIES ENVIRONMENT ${scratch})
foreach(number RANGE 1 20)
  add_test(NAME passes_${number} COMMAND sh -c "echo words of a test that passes")
endforeach()
add_test(NAME check_fails COMMAND sh -c "echo words of a failing check; exit 1")
add_test(NAME check_skips COMMAND sh -c "echo frobnicator not installed; exit 77")
set_tests_properties(check_skips PROPERTIES SKIP_RETURN_CODE 77)
# Waits to be interrupted, with a file in the scratch directory, when
# WAITING names the file that says it waits.
add_test(NAME waits COMMAND sh -c [=[
[ -n "${WAITING:-}" ] || exit 0
mkdir -p "$TMPDIR" && mktemp "$TMPDIR/file.XXXXXX" && : >"$WAITING" && sleep 60
]=])
set_tests_properties(waits PROPERTIES ENVIRONMENT ${scratch})
EOF
cat >"$work/suite/small_test.cpp" <<'EOF'
#include <gtest/gtest.h>
TEST(Small, Passes) { SUCCEED(); }
TEST(Small, Fails) { ADD_FAILURE() << "words of a failing test"; }
TEST(Small, Skips) { GTEST_SKIP() << "widget is not installed"; }
EOF
build=$work/build
{ cmake -S "$work/suite" -B "$build" -G "$generator" -DCMAKE_CXX_COMPILER="$compiler" &&
	cmake --build "$build"; } >"$work/out" 2>&1 || fail "the small suite did not build"

# The number of the first line of the output that $1 matches, or 0.
line_of() {
	grep -n -e "$1" "$work/out" | head -n 1 | sed 's/:.*//' | grep . || echo 0
}

status=0
sh "$source/scripts/run-tests" "$build" 4 >"$work/out" 2>&1 || status=$?
[ "$status" -ne 0 ] || fail "run-tests passed a suite with failures"
! grep -q 'Passes\|passes_\|test that passes' "$work/out" || fail "run-tests showed a test that passed"
summary=$(line_of '^[0-9]*% tests passed, 2 tests failed out of 26$')
[ "$summary" -gt 0 ] || fail "run-tests did not show CTest's summary"
for shown in 'Small\.Fails \.*\*\*\*Failed' 'words of a failing test' \
	'check_fails \.*\*\*\*Failed' '^words of a failing check$' \
	'^skipped Small\.Skips: widget is not installed$' \
	'^skipped check_skips: frobnicator not installed$' \
	'^26/26 tests run, 2 failed, 2 skipped$'; do
	line=$(line_of "$shown")
	[ "$line" -gt 0 ] || fail "run-tests did not show '$shown'"
	[ "$line" -lt "$summary" ] || fail "run-tests showed '$shown' after the summary"
done
[ "$(grep -c 'tests run, ' "$work/out")" -gt 1 ] || fail "run-tests showed no count before the end"

command -v setsid >/dev/null 2>&1 && env --default-signal=INT true 2>/dev/null || {
	echo "setsid or env --default-signal is missing, so an interrupted run is not checked"
	exit 77
}
# Interrupted.  The run is a process group of its own, as the terminal's
# foreground job is, with SIGINT not ignored, as a shell's background job
# has it.
WAITING=$work/waiting setsid env --default-signal=INT \
	sh "$source/scripts/run-tests" "$build" 4 >"$work/out" 2>&1 &
job=$!
tries=0
while [ ! -f "$work/waiting" ] && [ $tries -lt 300 ]; do
	sleep 0.1
	tries=$((tries + 1))
done
[ -f "$work/waiting" ] || { kill -KILL -$job; fail "the waiting test did not start"; }
[ -n "$(ls "$build/tests/scratch")" ] || fail "the waiting test has no file in the scratch directory"
kill -INT -$job
status=0
wait $job || status=$?
kill -KILL -$job 2>/dev/null || true
[ "$status" -eq 130 ] || fail "run-tests interrupted exited with $status, not 130"
[ ! -e "$build/tests/scratch" ] || fail "run-tests interrupted left $(ls -A "$build/tests/scratch")"
grep -q -x "run-tests: interrupted; the tests' scratch files in $build/tests/scratch are removed" "$work/out" ||
	fail "run-tests interrupted did not say so"
