#!/usr/bin/env bash
# Installs what is missing, builds, and starts the tool against the simulated drive.
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQMR_BUILD_TESTS=OFF >/dev/null
cmake --build build -j "$(nproc)"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display to show the window on. On a machine without a desktop run it as:" >&2
    echo "    xvfb-run -a ./run.sh      (xvfb-run comes with: apt-get install xvfb xauth)" >&2
    exit 1
fi

# The simulated drive serves a pseudo-terminal; the tool finds it through QMR_EXTRA_PORTS,
# listed first and selected, beside any real serial ports of the machine.
workdir=$(mktemp -d)
link="$workdir/qmr-drive"
build/sim/qmr-drive-sim --link "$link" &
sim_pid=$!
trap 'kill "$sim_pid" 2>/dev/null; wait "$sim_pid" 2>/dev/null; rm -rf "$workdir"' EXIT
for _ in $(seq 50); do [ -e "$link" ] && break; sleep 0.1; done
[ -e "$link" ] || { echo "The simulated drive did not start." >&2; exit 1; }

echo "Simulated drive on $link (57600 bit/s, no parity, 1 stop bit, address 1)."
QMR_EXTRA_PORTS="$link" build/app/qmr
