#!/usr/bin/env bash
# Builds the libFuzzer targets of the grid and parameter readers with clang (address and undefined-behaviour
# sanitizers, bounds-checked arrays) and runs each for a bounded time, starting from the small
# valid files each target writes into its "seeds/" folder. Not part of CI.
#   scripts/fuzz.sh [seconds per target, default 60] [build dir, default build-fuzz]
set -euo pipefail
secs=${1:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${2:-$root/build-fuzz}
jobs=${FUZZ_JOBS:-8}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DKORVEL_FUZZ=ON -DKORVEL_CHECKED=ON -DKORVEL_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link -O1" >/dev/null
ninja -C "$build" -j"$jobs" fuzz_vgrid fuzz_hgrid fuzz_param

export ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1:malloc_limit_mb=4096
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
for t in vgrid hgrid param; do
  work=$(mktemp -d)
  mkdir -p "$work/corpus" "$work/seeds"
  echo "== fuzz_$t for ${secs}s in $work"
  if ! (cd "$work" && "$build/tests/fuzz_$t" -max_total_time="$secs" -rss_limit_mb=4096 \
          -max_len=65536 -print_final_stats=1 corpus seeds > log.txt 2>&1); then
    echo "fuzz_$t found a fault; see $work/log.txt and $work/crash-*"
    tail -40 "$work/log.txt"
    status=1
  else
    tail -12 "$work/log.txt"
    rm -rf "$work"
  fi
done
exit $status
