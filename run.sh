#!/usr/bin/env bash
# Installs what is missing, builds the window and the simulated drive, and starts the tool
# against the simulated drive. Only what that needs: ./test.sh installs and builds the rest.
set -euo pipefail
cd "$(dirname "$0")"

build=build
start=$SECONDS
step_start=$SECONDS
step() {
    step_start=$SECONDS
    echo "==> $*"
}
step_done() {
    echo "    done in $((SECONDS - step_start)) s"
}

step "1/3 Debian packages for building and running the window and the simulated drive"
scripts/install-deps.sh run
step_done

# Optimised as a release, without debug information, which takes a fifth of the compile time.
step "2/3 Configuring the build in $build/ (optimised, without tests)"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
    -DQMR_BUILD_TESTS=OFF >/dev/null
step_done

step "3/3 Building the window (qmr) and the simulated drive (qmr-drive-sim) on $(nproc) cores"
cmake --build "$build" -j "$(nproc)" --target qmr qmr-drive-sim
step_done
echo "Ready in $((SECONDS - start)) s."

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display to show the window on. On a machine without a desktop run it as:" >&2
    echo "    xvfb-run -a ./run.sh      (xvfb-run comes with: apt-get install xvfb xauth)" >&2
    exit 1
fi

# The simulated drive serves a pseudo-terminal; the tool finds it through QMR_EXTRA_PORTS,
# listed first and selected, beside any real serial ports of the machine.
workdir=$(mktemp -d)
link="$workdir/qmr-drive"
"$build/sim/qmr-drive-sim" --link "$link" &
sim_pid=$!
trap 'kill "$sim_pid" 2>/dev/null; wait "$sim_pid" 2>/dev/null; rm -rf "$workdir"' EXIT
for _ in $(seq 50); do [ -e "$link" ] && break; sleep 0.1; done
[ -e "$link" ] || { echo "The simulated drive did not start." >&2; exit 1; }

echo "Simulated drive on $link (57600 bit/s, no parity, 1 stop bit, address 1)."
echo "Starting the window; press \"Подключиться\". Closing it stops the simulated drive."
QMR_EXTRA_PORTS="$link" "$build/app/qmr"
