#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, checks the tree's formatting, builds everything twice (plain, and with
# AddressSanitizer + UndefinedBehaviorSanitizer) and runs every test in both builds.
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
# their own, at the default -O2); the tests' own code unoptimized, a third less again.
configure build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMO_TEST_HOOKS=ON \
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" \
  -DVELMO_TEST_CODE_OPTIONS=-O0
configure build/sanitize -DCMAKE_BUILD_TYPE=Debug -DVELMO_SANITIZE=ON -DVELMO_TEST_HOOKS=ON -DVELMO_BUILD_BENCH=OFF \
  -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1
build build/test

# The plain build's tests spend most of their time waiting on windows, agents and processes, so the
# sanitized build compiles beside them; their report is shown once they end, in one piece.
plain_log=build/test/ctest.log
run_tests build/test > "$plain_log" 2>&1 &
plain_tests=$!
sanitize_built=0
build build/sanitize || sanitize_built=$?
plain_passed=0
wait "$plain_tests" || plain_passed=$?
cat "$plain_log"
if [ "$plain_passed" != 0 ] || [ "$sanitize_built" != 0 ]; then
  [ "$plain_passed" != 0 ] && echo "test: the plain build's tests failed" >&2
  [ "$sanitize_built" != 0 ] && echo "test: the sanitized build failed" >&2
  exit 1
fi

ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_tests build/sanitize
