#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the Debian packages that are missing: without arguments what
# building and running the tool need (scripts/run.sh), with --test also the
# test tools (scripts/test.sh). Quiet and quick when everything is already
# there.
set -euo pipefail

# Building both programs, the help file and the manual pages, and running the
# window as it is designed (its fonts, Qt's German dialog texts).
RUN_PKGS=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-svg-dev libgl-dev libqcustomplot-dev
  libusb-1.0-0-dev libpcap-dev
  libsqlite3-dev libpq-dev
  libcli11-dev nlohmann-json3-dev nettle-dev scdoc
  libmspack-dev fp-utils
  fonts-liberation fonts-dejavu-core
  qt6-translations-l10n
)

# The tests (the manual pages shown by man among them), the benchmarks and
# the screenshots.
TEST_PKGS=(
  libgtest-dev libgmock-dev libbenchmark-dev valgrind
  tshark
  umockdev libumockdev-dev libglib2.0-dev
  postgresql sqlite3 time
  locales
  man-db groff-base
  xvfb xauth imagemagick xdotool libxtst-dev
  desktop-file-utils appstream
)

case "${1:-}" in
  "") PKGS=("${RUN_PKGS[@]}") ;;
  --test) PKGS=("${RUN_PKGS[@]}" "${TEST_PKGS[@]}") ;;
  *) echo "usage: $0 [--test]" >&2; exit 2 ;;
esac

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
