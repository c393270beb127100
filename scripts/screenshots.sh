#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Pictures of the window on the simulated unit, made under Xvfb from the built
# program: docs/velmora.png (the main window, as in the README) and, with
# --trend, docs/velmora-trend.png (the main window and the trend window beside
# it, after error episodes and a reference run). Needs xvfb, xauth,
# imagemagick and xdotool (scripts/install-deps.sh --test installs them).
#   bash scripts/screenshots.sh [--trend] [build folder]
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" = "--inside-x" ]; then
  # Inside the X server: start the demo, let the scale move, take the pictures.
  program=$2 trend=$3
  scratch=$(mktemp -d)
  args=(--demo)
  [ "$trend" = 1 ] && args+=(--trend)
  # A home of its own: no remembered folders or settings of the user.
  HOME=$scratch LC_ALL=C.UTF-8 "$program" "${args[@]}" 2>/dev/null &
  pid=$!
  trap 'kill "$pid" 2>/dev/null || true; rm -rf "$scratch"' EXIT
  sleep 3
  # The main window: the program's top-level window that is not the trend window.
  main=""
  for w in $(xdotool search --onlyvisible --classname velmora); do
    [ "$(xdotool getwindowname "$w")" = "Verlauf" ] || main=$w
  done
  [ -n "$main" ] || { echo "the window did not appear" >&2; exit 1; }
  import -window "$main" docs/velmora.png
  [ "$trend" = 1 ] || exit 0
  # The demo's keys switch the error flags on and off; "Ref ?" starts a
  # reference run, which the simulated unit finds after about 150 cycles.
  xdotool key --window "$main" ctrl+alt+e; sleep 0.6; xdotool key --window "$main" ctrl+alt+e
  xdotool mousemove --window "$main" 443 440 click 1
  sleep 4
  xdotool key --window "$main" ctrl+alt+e; sleep 0.3; xdotool key --window "$main" ctrl+alt+e
  sleep 1.5
  # The screen as far as the two windows reach.
  eval "$(xdotool search --onlyvisible --name '^Verlauf$' getwindowgeometry --shell | tail -n 5)"
  right=$((X + WIDTH)) bottom=$((Y + HEIGHT))
  eval "$(xdotool getwindowgeometry --shell "$main" | tail -n 5)"
  [ $((Y + HEIGHT)) -gt "$bottom" ] && bottom=$((Y + HEIGHT))
  import -window root -crop "${right}x${bottom}+0+0" +repage docs/velmora-trend.png
  exit 0
fi

trend=0
if [ "${1:-}" = "--trend" ]; then trend=1; shift; fi
build=${1:-build}
program=$(cd "$build" && pwd)/bin/velmora
[ -x "$program" ] || { echo "no $program: build it first (cmake --build $build --target velmora)" >&2; exit 2; }
mkdir -p docs
xvfb-run -a -s "-screen 0 2400x1200x24" bash "$0" --inside-x "$program" "$trend"
ls docs/velmora*.png
