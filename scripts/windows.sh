#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The Windows build: installs what is missing (mingw-w64, wine, GoogleTest's
# sources), cross-builds velmora-cli.exe and the Qt-free test programs into
# build-windows/, runs them under wine, and compares velmora-cli.exe's
# answers with the Linux program's on the simulated units.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --windows

# The Linux program to compare with: built by scripts/test.sh, else here
# (the command line only).
if [ ! -x build/bin/velmora-cli ]; then
  bash scripts/install-deps.sh
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build --target velmora-cli
fi

cmake -S . -B build-windows -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DVELMORA_LINUX_CLI="$PWD/build/bin/velmora-cli" >/dev/null
cmake --build build-windows

# wine of its own inside the build folder, made once and quietly; no window
# may open (no display), no debug chatter.
export WINEPREFIX="$PWD/build-windows/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
WINE=$(command -v wine64 || echo /usr/lib/wine/wine64)
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  "$WINE" wineboot --init >/dev/null 2>&1
fi
status=0
ctest --test-dir build-windows --output-on-failure "$@" || status=$?
# The prefix's server goes with the run.
WINESERVER=$(command -v wineserver || echo /usr/lib/wine/wineserver64)
"$WINESERVER" -k >/dev/null 2>&1 || true
exit $status
