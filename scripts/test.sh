#!/bin/sh
# Installs the dependencies, builds the checked configuration (build-checked/) and runs every
# test there, then builds the validation tests in the release configuration (build/, as
# scripts/example.sh configures it) and runs them: the whole-model cases that need release
# speed. ctest runs as many tests side by side as there are cores (KORVEL_JOBS, when set): each
# test reserves the number of processes it starts, so the cores are not oversubscribed.
set -e
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh
. scripts/configure.sh
jobs=${KORVEL_JOBS:-$(nproc 2>/dev/null || echo 4)}
configure_checked
cmake --build build-checked -j "$jobs"
ctest --test-dir build-checked --output-on-failure -j "$jobs"
configure_release
cmake --build build -j "$jobs" --target korvel_validation
ctest --test-dir build -L validation --output-on-failure -j "$jobs"
