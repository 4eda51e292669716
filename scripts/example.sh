#!/bin/sh
# Installs the dependencies, builds the programs in the release configuration (build/) and runs
# the example case on two processes in examples/run/.
set -e
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh
. scripts/configure.sh
configure_release
cmake --build build --target korvel korvel_make_case korvel_join_restart
sh examples/run-example.sh build/bin/korvel
