#!/usr/bin/env bash
# Installs the Debian packages the tool needs, only those that are missing.
set -euo pipefail

# Qt Charts' CMake package needs Qt OpenGL's, which Debian ships apart from qt6-charts-dev.
packages=(build-essential cmake pkg-config qt6-base-dev qt6-serialport-dev libmodbus-dev
          qt6-charts-dev libqt6opengl6-dev qt6-translations-l10n fonts-liberation2
          fonts-dejavu-core clang libfuzzer-14-dev poppler-utils "$@")

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "Need root or sudo to install: ${missing[*]}" >&2; exit 1; }
    sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
