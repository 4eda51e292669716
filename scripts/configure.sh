# The two build configurations of the scripts, in one place (sourced by scripts/example.sh,
# scripts/test.sh and .ci/run, from the top of the source tree):
#   build/          release, with the tests and the benchmarks (each script builds the targets
#                   it needs);
#   build-checked/  bounds checks and the address sanitizer, and on the model's code the
#                   undefined-behaviour sanitizer at -O1 (CMakeLists.txt).
# KORVEL_WERROR=ON (as CI sets it) makes warnings in src/ errors in the release build.
configure_release() {
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVEL_CHECKED=OFF \
    -DKORVEL_TESTS=ON -DKORVEL_BENCH=ON -DKORVEL_WERROR="${KORVEL_WERROR:-OFF}" >/dev/null
}
configure_checked() {
  cmake -S . -B build-checked -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKORVEL_CHECKED=ON \
    -DKORVEL_TESTS=ON -DKORVEL_BENCH=OFF -DKORVEL_WERROR=OFF >/dev/null
}
