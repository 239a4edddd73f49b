#!/usr/bin/env bash
# Fuzzes the JSON reader (src/contract) with libFuzzer for a bounded time.
#
#   tools/fuzz-json.sh [SECONDS] [WORK_DIR]
#
# SECONDS defaults to 60. WORK_DIR (default $XDG_CACHE_HOME/velmo/fuzz-json,
# else ~/.cache/velmo/fuzz-json) keeps the binary, the corpus that grows from
# run to run, and any failing input as crash-<id>; replay one with
#   WORK_DIR/json_fuzz WORK_DIR/crash-<id>
# The checks are in tests/fuzz/json_fuzz.cpp. Needs g++ and Debian's
# libclang-rt-14-dev (libFuzzer's engine); GCC compiles the code with its
# coverage hooks (tests/fuzz/gcc_coverage.cpp says why). The test suite runs
# a short fixed-seed version of the same target (tests/fuzz/CMakeLists.txt).
# Exit status 0: no input failed within the time.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
work=${2:-${XDG_CACHE_HOME:-$HOME/.cache}/velmo/fuzz-json}
mkdir -p "$work/corpus"

engine=$(ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a 2>/dev/null | head -n 1)
if [[ -z "$engine" ]]; then
  echo "libFuzzer not found: apt-get install libclang-rt-14-dev" >&2
  exit 2
fi

objcopy --weaken-symbol=__sanitizer_cov_trace_pc "$engine" "$work/libfuzzer-weak.a"
g++ -std=c++23 -O1 -g -c "$root/tests/fuzz/gcc_coverage.cpp" -o "$work/gcc_coverage.o"
g++ -std=c++23 -O1 -g -fsanitize=address,undefined -fsanitize-coverage=trace-pc,trace-cmp \
  -I"$root/src" "$root/tests/fuzz/json_fuzz.cpp" "$root"/src/contract/json_*.cpp \
  "$work/gcc_coverage.o" "$work/libfuzzer-weak.a" -o "$work/json_fuzz"

# A few seeds so the first run starts from real shapes.
seed() { [[ -e "$work/corpus/$1" ]] || printf '%s' "$2" >"$work/corpus/$1"; }
seed frame '{"type":"message_update","message":{"role":"assistant","content":[{"type":"text","text":"ol\u00e1\n"}]},"seq":12,"cost":0.00125}'
seed record '{"id":"q","at":-5,"notes":["a","b"],"x":{"y":[1,2.5e3,null,true]}}'
seed array '[1,null,false,"\ud83d\ude00",{"n":4294967295,"f":1e-7,"b":true}]'
seed numbers '[0,-0,-0.0,18446744073709551616,-9223372036854775809,1E400,1e-400]'

cd "$work"
exec ./json_fuzz -max_total_time="$seconds" -max_len=4096 -print_final_stats=1 corpus
