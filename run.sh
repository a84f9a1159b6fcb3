#!/usr/bin/env bash
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQMR_BUILD_TESTS=OFF >/dev/null
cmake --build build -j "$(nproc)"
echo "Built. The main window is not there yet; nothing to start."
