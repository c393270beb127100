#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need.
# Quiet and quick when everything is already there.
set -euo pipefail

PKGS=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev libgl-dev libqcustomplot-dev
  libusb-1.0-0-dev libpcap-dev
  libcli11-dev nlohmann-json3-dev libssl-dev help2man
  libgtest-dev libgmock-dev libbenchmark-dev valgrind
  tshark
  umockdev libumockdev-dev libglib2.0-dev
  libmspack-dev fp-utils locales
  xvfb xauth imagemagick libxtst-dev
  fonts-liberation fonts-dejavu-core
  qt6-translations-l10n
  desktop-file-utils appstream
)

missing=()
for p in "${PKGS[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
