#!/usr/bin/env bash
# Installs the Debian packages the tool needs, only those that are missing.
#   scripts/install-deps.sh [run|test] [more packages...]
#   run   building and running the window and the simulated drive (the default)
#   test  that, and what the tests, the fuzzing builds and the package's checks need
set -euo pipefail

# Qt Charts' CMake package needs Qt OpenGL's, which Debian ships apart from qt6-charts-dev. The
# window shows Qt's own texts in Russian and is laid out for the Liberation fonts.
run_packages=(build-essential cmake pkg-config qt6-base-dev qt6-serialport-dev libmodbus-dev
              libmosquitto-dev
              qt6-charts-dev libqt6opengl6-dev qt6-translations-l10n fonts-liberation2
              fonts-dejavu-core)
# clang and libFuzzer for the fuzzing build; the package's checks (lintian, AppStream, the desktop
# entry, the shared-library dependencies); help2man and a Russian locale source for the manual
# pages; bash-completion for the completion's test; poppler-utils for PDF output; Debian's JSON
# Schema validator for the schemas shipped with the tool; a real MQTT broker and its clients, and
# Prometheus' promtool, as the plant service's peers.
test_packages=(clang libfuzzer-14-dev file dpkg-dev lintian appstream desktop-file-utils help2man
               locales bash-completion poppler-utils python3-jsonschema mosquitto mosquitto-clients
               prometheus)

set_name=run
if [ $# -gt 0 ] && { [ "$1" = run ] || [ "$1" = test ]; }; then
    set_name=$1
    shift
fi
packages=("${run_packages[@]}")
[ "$set_name" = test ] && packages+=("${test_packages[@]}")
packages+=("$@")

# One query for all: installed packages answer "name install ok installed".
installed=$(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null |
            awk '$2 == "install" && $4 == "installed" {print $1}' || true)
missing=()
for p in "${packages[@]}"; do
    grep -qxF -- "$p" <<<"$installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
    echo "Debian packages: all ${#packages[@]} needed are installed."
    exit 0
fi

echo "Debian packages: installing ${#missing[@]} missing: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "Need root or sudo to install: ${missing[*]}" >&2; exit 1; }
    sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
