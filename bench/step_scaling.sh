#!/bin/sh
# step_scaling.sh BUILD_DIR [nodes] [timed steps] [spin-up steps] [process counts]
# Runs the estuary case of bench_step with 2 levels and with 10 levels (k-kl closure) on 1, 2,
# 4 and 8 processes (or the counts given as one quoted list) and prints, per level count, the
# seconds per step, core seconds per node (and level) and step, and the parallel efficiency
# T1 / (p Tp). The run directories are made under the current directory; each run's own report
# (phases, MPI share, all-reduces, allocations) is kept in step_<levels>_np<p>.txt.
set -e
bench="$(cd "$1" && pwd)/bench/bench_step"
nodes=${2:-216000}
timed=${3:-10}
spin=${4:-5}
counts=${5:-"1 2 4 8"}
flags="--oversubscribe"
if [ "$(id -u)" -eq 0 ]; then flags="$flags --allow-run-as-root"; fi
for levels in 2 10; do
  t1=""
  for p in $counts; do
    out="step_${levels}_np${p}.txt"
    mpiexec $flags -n "$p" "$bench" "$nodes" "$levels" "$timed" "$spin" estuary >"$out"
    t=$(awk '/^  step /{print $2}' "$out")
    [ -n "$t1" ] || t1=$t
    awk -v l="$levels" -v p="$p" -v t="$t" -v t1="$t1" -v n="$(awk '/^bench_step/{print $3}' "$out")" \
      'BEGIN{printf "levels %2d  processes %d  %8.4f s/step  %9.3e core s per node-step  %9.3e per node-level-step  efficiency %5.2f\n", l, p, t, t*p/n, t*p/n/l, t1/(p*t)}'
  done
done
