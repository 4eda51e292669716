#!/bin/sh
# Installs the dependencies, builds the checked configuration and runs every test there, then
# builds the validation tests in the release configuration (build/, as scripts/example.sh and
# the benchmarks use it) and runs them: the full-size analytic cases, too slow for the checked
# build.
set -e
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh
cmake -S . -B build-checked -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKORVEL_CHECKED=ON -DKORVEL_BENCH=OFF >/dev/null
cmake --build build-checked
jobs=$(nproc 2>/dev/null || echo 4)
ctest --test-dir build-checked --output-on-failure -j "$jobs"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVEL_CHECKED=OFF -DKORVEL_TESTS=ON >/dev/null
cmake --build build --target korvel_validation
ctest --test-dir build -L validation --output-on-failure -j "$jobs"
