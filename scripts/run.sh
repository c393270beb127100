#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing, builds, and starts the tool. Without arguments it
# runs on a simulated unit; with --real it looks for real units.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# The tests are not configured here: their tools come with scripts/test.sh.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
cmake --build build --target velmora velmora-cli
if [ "${1:-}" = "--real" ]; then
  shift
  exec ./build/bin/velmora "$@"
fi
exec ./build/bin/velmora --demo "$@"
