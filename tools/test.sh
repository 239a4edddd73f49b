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

configure_and_test() {
  local dir=$1; shift
  cmake -S "$root" -B "$dir" -G Ninja "$@"
  cmake --build "$dir" --parallel "$jobs"
  (cd "$dir" && ctest --output-on-failure --parallel "$jobs" --timeout 600)
}

configure_and_test build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMO_TEST_HOOKS=ON
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  configure_and_test build/sanitize -DCMAKE_BUILD_TYPE=Debug -DVELMO_SANITIZE=ON -DVELMO_TEST_HOOKS=ON -DVELMO_BUILD_BENCH=OFF
