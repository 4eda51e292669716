#!/bin/sh
# Installs the dependencies, builds the checked configuration and runs every test.
set -e
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh
cmake -S . -B build-checked -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKORVEL_CHECKED=ON -DKORVEL_BENCH=OFF >/dev/null
cmake --build build-checked
jobs=$(nproc 2>/dev/null || echo 4)
ctest --test-dir build-checked --output-on-failure -j "$jobs"
