#!/bin/sh
# run-example.sh KORVEL: sets up the example case in examples/run/ and runs it on 2 processes.
set -e
korvel="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
here="$(cd "$(dirname "$0")" && pwd)"
rm -rf "$here/run"
mkdir -p "$here/run/outputs"
cp "$here"/case/* "$here/run/"
"$(dirname "$korvel")/korvel_make_case" "$here/run"
cd "$here/run"
"$korvel" -v
flags="--oversubscribe"
if [ "$(id -u)" -eq 0 ]; then flags="$flags --allow-run-as-root"; fi
mpiexec $flags -n 2 "$korvel"
echo "--- mirror.out"
cat mirror.out
