#!/usr/bin/env bash
# Installs what is missing, builds with sanitizers and runs every test.
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-deps.sh test
build=${QMR_TEST_BUILD_DIR:-build-test}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DQMR_SANITIZE=ON -DQMR_BUILD_TESTS=ON >/dev/null
cmake --build "$build" -j "$(nproc)"

# The file readers and the client's handling of a line's and a gateway's replies under
# libFuzzer for a few seconds per target, when clang is here. The targets' own messages are
# closed off (-close_fd_mask=3); libFuzzer still reports what it finds.
if command -v clang++ >/dev/null; then
    fuzz_build=${QMR_FUZZ_BUILD_DIR:-build-fuzz}
    CC=clang CXX=clang++ cmake -S . -B "$fuzz_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DQMR_FUZZ=ON -DQMR_BUILD_TESTS=OFF >/dev/null
    targets=(fuzz_config_line fuzz_import_config fuzz_cli_file fuzz_drive_reply fuzz_gateway_reply fuzz_series_loader)
    cmake --build "$fuzz_build" -j "$(nproc)" --target "${targets[@]}"
    for target in "${targets[@]}"; do
        corpus="$fuzz_build/corpus/$target"
        mkdir -p "$corpus"
        if [ -d "tests/fuzz/seeds/$target" ]; then
            cp "tests/fuzz/seeds/$target"/* "$corpus/"
        else
            cp tests/data/qmr_sim_export.csv "$corpus/"
        fi
        "$fuzz_build/tests/fuzz/$target" -max_total_time=10 -max_len=4096 -close_fd_mask=3 \
            "$corpus" 2>&1 | tail -n 2
    done
fi

# Last, so that the test run's summary closes the output.
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" "$@"
