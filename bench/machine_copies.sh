#!/bin/sh
# machine_copies.sh BUILD_DIR [nodes] [levels] [timed steps] [spin-up steps] [copies] [rounds]
# What the machine alone costs a parallel run: the estuary case of bench_step on one process,
# run alone and then as COPIES independent single-process copies at once (no communication
# between them), ROUNDS times in turn. With nodes = the full case's nodes / p and copies = p,
# the slowest copy is the time a perfectly balanced code that never communicates would take
# per step on p processes, so T1 / (p * slowest copy) bounds the efficiency this machine
# allows. Prints per round the lone copy's s/step and the fastest, mean and slowest copy's;
# the run directories are made under the current directory.
set -e
bench="$(cd "$1" && pwd)/bench/bench_step"
nodes=${2:-27000}
levels=${3:-10}
timed=${4:-30}
spin=${5:-5}
copies=${6:-8}
rounds=${7:-3}
work="copies_n${nodes}_l${levels}"
mkdir -p "$work/c1"
# The case is written by the first run and copied, so every copy reads its own files.
(cd "$work/c1" && "$bench" "$nodes" "$levels" 1 1 estuary >/dev/null)
i=2
while [ "$i" -le "$copies" ]; do
  rm -rf "$work/c$i" && cp -r "$work/c1" "$work/c$i"
  i=$((i + 1))
done
step() { awk '/^  step /{print $2}' "$1"; }
r=1
while [ "$r" -le "$rounds" ]; do
  (cd "$work/c1" && "$bench" "$nodes" "$levels" "$timed" "$spin" estuary >alone.txt)
  alone=$(step "$work/c1/alone.txt")
  i=1
  while [ "$i" -le "$copies" ]; do
    (cd "$work/c$i" && "$bench" "$nodes" "$levels" "$timed" "$spin" estuary >copy.txt) &
    i=$((i + 1))
  done
  wait
  i=1
  all=""
  while [ "$i" -le "$copies" ]; do
    all="$all $(step "$work/c$i/copy.txt")"
    i=$((i + 1))
  done
  echo "$all" | awk -v r="$r" -v a="$alone" -v c="$copies" -v l="$(cut -d' ' -f1 /proc/loadavg)" \
    '{mn=1e9; mx=0; s=0; for(i=1;i<=NF;i++){s+=$i; if($i<mn)mn=$i; if($i>mx)mx=$i}
      printf "round %d  alone %.4f s/step  %d copies: fastest %.4f mean %.4f slowest %.4f  slowest/alone %.2f  load %s\n", r, a, c, mn, s/NF, mx, mx/a, l}'
  r=$((r + 1))
done
