#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, checks the tree's formatting and builds twice: a plain build that runs
# the window and script tests, and one with AddressSanitizer + UndefinedBehaviorSanitizer that runs the
# C++ unit tests. Each test runs once, in the build where it finds the most.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash tools/setup.sh

# Formatting and layering slips fail in seconds, before any build.
bash tools/lint.sh

jobs=$(nproc)

if [ -f frontend/package.json ]; then
  (cd frontend && npm run --silent build && npm run --silent test)
fi

# A window test that fails once is run again once: a loaded machine can slow the real window past a
# wait; a test that fails twice fails the run.
configure() {
  local dir=$1; shift
  cmake -S "$root" -B "$dir" -G Ninja "$@"
}
build() { cmake --build "$1" --parallel "$jobs"; }
run_tests() { (cd "$1" && ctest --output-on-failure --parallel "$jobs" --timeout 600 --repeat until-pass:2); }

# Line tables only (-g1): enough for the sanitizers' and debuggers' file:line, and about a third
# less compile time than full debug information on a clean machine with few cores. -O1: optimized
# code under test at a fifth less compile time than -O2 (the benchmarks are measured in a build of
# their own, at the default -O2); the tests' own code unoptimized, a third less again. The C++ unit tests
# are built and run under the sanitizers only, which check more than an optimized run does; building
# them in both was most of a clean build's time on a small machine. The benchmarks are no tests and
# are built where they are run (README), not here.
configure build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMO_TEST_HOOKS=ON \
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" \
  -DVELMO_TEST_CODE_OPTIONS=-O0 -DVELMO_UNIT_TESTS=OFF -DVELMO_BUILD_BENCH=OFF
configure build/sanitize -DCMAKE_BUILD_TYPE=Debug -DVELMO_SANITIZE=ON -DVELMO_TEST_HOOKS=ON -DVELMO_BUILD_BENCH=OFF \
  -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1
build build/test

# The plain build's tests spend most of their time waiting on windows, agents and processes, so the
# sanitized build compiles and runs its tests beside them; the plain report is shown once they end, in
# one piece.
plain_log=build/test/ctest.log
run_tests build/test > "$plain_log" 2>&1 &
plain_tests=$!
sanitized_status=0
if build build/sanitize; then
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_tests build/sanitize || sanitized_status=$?
  sanitized_failure="the sanitized build's tests failed"
else
  sanitized_status=$?
  sanitized_failure="the sanitized build failed"
fi
plain_status=0
wait "$plain_tests" || plain_status=$?
cat "$plain_log"
[ "$sanitized_status" != 0 ] && echo "test: $sanitized_failure" >&2
[ "$plain_status" != 0 ] && echo "test: the plain build's tests failed" >&2
[ "$sanitized_status" = 0 ] && [ "$plain_status" = 0 ]
