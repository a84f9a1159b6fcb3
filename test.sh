#!/usr/bin/env bash
# Installs what is missing, builds with sanitizers and runs every test.
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-deps.sh test
build=${QMR_TEST_BUILD_DIR:-build-test}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DQMR_SANITIZE=ON -DQMR_BUILD_TESTS=ON >/dev/null
cmake --build "$build" -j "$(nproc)"

# The configuration file reader under libFuzzer for a few seconds per target, when clang is here.
if command -v clang++ >/dev/null; then
    fuzz_build=${QMR_FUZZ_BUILD_DIR:-build-fuzz}
    CC=clang CXX=clang++ cmake -S . -B "$fuzz_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DQMR_FUZZ=ON -DQMR_BUILD_TESTS=OFF >/dev/null
    cmake --build "$fuzz_build" -j "$(nproc)" --target fuzz_config_line fuzz_import_config
    for target in fuzz_config_line fuzz_import_config; do
        corpus="$fuzz_build/corpus/$target"
        mkdir -p "$corpus"
        cp tests/data/qmr_sim_export.csv "$corpus/"
        "$fuzz_build/tests/fuzz/$target" -max_total_time=10 -max_len=4096 "$corpus" 2>&1 | tail -n 2
    done
fi

# Last, so that the test run's summary closes the output.
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" "$@"
