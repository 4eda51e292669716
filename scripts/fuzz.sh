#!/bin/sh
# Builds the libFuzzer targets of the input readers with clang (address and undefined-behaviour
# sanitizers, bounds-checked arrays) and runs each for a bounded time, starting from the small
# valid inputs each target writes into its "seeds/" folder. Not part of CI.
#   sh scripts/fuzz.sh [seconds per target, default 60] [build dir, default build-fuzz]
# Targets: the vertical grid, the horizontal grid, "param.in", "source_sink.in" (with the
# source and sink series), the text time series (".th") and the restart input "hotstart.nc".
# Needs clang and clang++ with libFuzzer (Debian: apt-get install clang), CMake, Ninja and the
# project's libraries (scripts/install-deps.sh). Runs under any POSIX sh.
set -eu
secs=${1:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${2:-$root/build-fuzz}
jobs=${FUZZ_JOBS:-8}
targets="vgrid hgrid param source_sink series hotstart"

for tool in clang clang++ cmake ninja; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "fuzz.sh: $tool not found; the fuzzing build needs clang and clang++ with libFuzzer" >&2
    echo "  (Debian: apt-get install clang), cmake and ninja (apt-get install cmake ninja-build)" >&2
    exit 2
  fi
done
# libFuzzer comes with clang's runtime libraries; an installation without them fails here
# rather than in the middle of the build.
probe=$(mktemp -d)
printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' \
  > "$probe/probe.cpp"
if ! clang++ -fsanitize=fuzzer,address "$probe/probe.cpp" -o "$probe/probe" >/dev/null 2>&1; then
  rm -rf "$probe"
  echo "fuzz.sh: clang++ cannot link -fsanitize=fuzzer: libFuzzer is missing" >&2
  echo "  (Debian: apt-get install clang, which brings it with clang's runtime libraries)" >&2
  exit 2
fi
rm -rf "$probe"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DKORVEL_FUZZ=ON -DKORVEL_CHECKED=ON -DKORVEL_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link -O1" >/dev/null
names=""
for t in $targets; do names="$names fuzz_$t"; done
# shellcheck disable=SC2086 # one word per target
ninja -C "$build" -j"$jobs" $names

export ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1:malloc_limit_mb=4096
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# The restart target starts MPI in its own process (as root, OpenMPI needs the permission).
if [ "$(id -u)" -eq 0 ]; then
  export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
fi
status=0
for t in $targets; do
  work=$(mktemp -d)
  mkdir -p "$work/corpus" "$work/seeds"
  echo "== fuzz_$t for ${secs}s in $work"
  if ! (cd "$work" && "$build/tests/fuzz_$t" -max_total_time="$secs" -rss_limit_mb=4096 \
          -max_len=65536 -print_final_stats=1 corpus seeds > log.txt 2>&1); then
    echo "fuzz_$t found a fault; see $work/log.txt and $work/crash-*"
    tail -n 40 "$work/log.txt"
    status=1
  else
    tail -n 12 "$work/log.txt"
    rm -rf "$work"
  fi
done
exit $status
