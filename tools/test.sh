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
configure_and_test() {
  local dir=$1; shift
  cmake -S "$root" -B "$dir" -G Ninja "$@"
  cmake --build "$dir" --parallel "$jobs"
  (cd "$dir" && ctest --output-on-failure --parallel "$jobs" --timeout 600 --repeat until-pass:2)
}

# Line tables only (-g1): enough for the sanitizers' and debuggers' file:line, and about a third
# less compile time than full debug information on a clean machine with few cores.
configure_and_test build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMO_TEST_HOOKS=ON \
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  configure_and_test build/sanitize -DCMAKE_BUILD_TYPE=Debug -DVELMO_SANITIZE=ON -DVELMO_TEST_HOOKS=ON -DVELMO_BUILD_BENCH=OFF \
  -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1
