#!/bin/sh
# Installs the dependencies, builds the release configuration and runs the example case on
# two processes in examples/run/.
set -e
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVEL_TESTS=OFF -DKORVEL_BENCH=OFF >/dev/null
cmake --build build
sh examples/run-example.sh build/bin/korvel
