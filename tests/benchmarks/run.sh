#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Measures start-up, polling and discovery of the tool beside the floor
# program (a minimal Qt Widgets window with one label on a 10 ms precise
# timer) and prints one table.
#
# Instruction counts come from callgrind: they repeat from run to run and do
# not depend on how busy the machine is. Periods are wall-clock time and do.
#
#   bash tests/benchmarks/run.sh [build-dir]       (default: build)
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
TICKS=${TICKS:-300}      # measured periods, native run
CG_TICKS=${CG_TICKS:-100}  # measured periods under callgrind

command -v valgrind >/dev/null || { echo "valgrind is needed (scripts/install-deps.sh)"; exit 2; }
[ -f "$BUILD/build.ninja" ] || [ -f "$BUILD/Makefile" ] ||
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" --target benchmarks >/dev/null
BIN=$(cd "$BUILD/bin" && pwd)

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/empty" "$WORK/files"
for i in $(seq 1 2000); do : > "$WORK/files/file$i.EEP"; done
export QT_QPA_PLATFORM=offscreen

# Instructions of the process valgrind started (not of a child it forked, such
# as a session bus launcher), from callgrind log $1.
collected() {
  local pid
  pid=$(sed -n '1s/^==\([0-9]*\)==.*/\1/p' "$1")
  sed -n "s/^==$pid== Collected : \([0-9]*\).*/\1/p" "$1"
}

# Instructions of a whole process, run in folder $1.
instructions() {
  local dir=$1; shift
  local log="$WORK/cg.log"
  (cd "$dir" && valgrind --tool=callgrind --callgrind-out-file=/dev/null --log-file="$log" "$@" \
     >/dev/null 2>&1)
  collected "$log"
}

# The same on an X server of its own (Xvfb), as on a user's desktop.
instructions_x() {
  local dir=$1; shift
  local log="$WORK/cg.log"
  (cd "$dir" && QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x1024x24" \
     valgrind --tool=callgrind --callgrind-out-file=/dev/null --log-file="$log" "$@" \
     >/dev/null 2>&1)
  collected "$log"
}

# Inclusive instructions of the functions whose whole name matches $2 in
# callgrind dump $1 (not the wrappers whose names mention them), or the dump's
# total when $2 is empty.
cost() {
  local out=$1 pattern=${2:-}
  if [ -z "$pattern" ]; then
    callgrind_annotate "$out" 2>/dev/null | sed -n 's/^ *\([0-9,]*\) .*PROGRAM TOTALS.*/\1/p' | tr -d ,
  else
    callgrind_annotate --inclusive=yes --threshold=100 "$out" 2>/dev/null |
      grep -E "[:]$pattern [[]" | awk '{gsub(",","",$1); s+=$1} END {print s+0}'
  fi
}

# The dump "polling" of a run under callgrind: exactly the measured periods.
polling_dump() {
  local name=$1; shift
  rm -f "$WORK/$name".*
  valgrind --tool=callgrind --callgrind-out-file="$WORK/$name.%p" "$@" >/dev/null 2>&1
  ls "$WORK/$name".*.1 | head -n1
}

field() { sed -n "s/.* $1=\([^ ]*\).*/\1/p"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }
per() { awk -v a="$1" -v n="$2" 'BEGIN { printf "%.0f", a / n }'; }

echo "Start-up (callgrind, whole process until the window is painted once) ..." >&2
SV_E=$(instructions "$WORK/empty" "$BIN/velmora" --demo --exit-after-start)
SV_F=$(instructions "$WORK/files" "$BIN/velmora" --demo --exit-after-start)
SF_E=$(instructions "$WORK/empty" "$BIN/velmora_floor" --exit-after-start)
SF_F=$(instructions "$WORK/files" "$BIN/velmora_floor" --exit-after-start)
SF_T=$(instructions "$WORK/empty" "$BIN/velmora_floor" --fonts --exit-after-start)
if command -v xvfb-run >/dev/null; then
  echo "Start-up under X (Xvfb, callgrind) ..." >&2
  SX_V=$(instructions_x "$WORK/empty" "$BIN/velmora" --demo --exit-after-start)
  SX_T=$(instructions_x "$WORK/empty" "$BIN/velmora_floor" --fonts --exit-after-start)
else
  SX_V="-" SX_T="-"
fi

echo "Operations waiting for a silent unit (event-loop stalls) ..." >&2
WAIT=$("$BIN/wait_benchmark")

echo "Polling, wall clock ($TICKS periods) ..." >&2
PV=$("$BIN/polling_benchmark" --mode steady --ticks "$TICKS")
PX=$("$BIN/polling_benchmark" --mode flicker --ticks "$TICKS")
PF=$("$BIN/velmora_floor" --ticks "$TICKS")

echo "Polling, callgrind ($CG_TICKS periods) ..." >&2
DV=$(polling_dump steady "$BIN/polling_benchmark" --mode steady --ticks "$CG_TICKS")
DX=$(polling_dump flicker "$BIN/polling_benchmark" --mode flicker --ticks "$CG_TICKS")
DF=$(polling_dump floor "$BIN/velmora_floor" --ticks "$CG_TICKS")
TICK='velmora::TForm1::Timer1Timer\(QObject\*\)'
PIPE='\(anonymous namespace\)::ProbedSim::(write|read)Pipe\([^)]*\)'
V_ALL=$(per "$(cost "$DV")" "$CG_TICKS")
X_ALL=$(per "$(cost "$DX")" "$CG_TICKS")
F_ALL=$(per "$(cost "$DF")" "$CG_TICKS")
V_TICK=$(per "$(cost "$DV" "$TICK")" "$CG_TICKS")
X_TICK=$(per "$(cost "$DX" "$TICK")" "$CG_TICKS")
V_PIPE=$(per "$(cost "$DV" "$PIPE")" "$CG_TICKS")
X_PIPE=$(per "$(cost "$DX" "$PIPE")" "$CG_TICKS")
F_TICK=$(per "$(cost "$DF" '\(anonymous namespace\)::floorTick\(\)')" "$CG_TICKS")
V_OWN=$((V_TICK - V_PIPE))
X_OWN=$((X_TICK - X_PIPE))

PERIOD_V=$(echo "$PV" | field period_ms)
EXCH_V=$(echo "$PV" | field exchange_ms)
GOAL_P=$(awk -v e="$EXCH_V" 'BEGIN { printf "%.3f", 10 + e + 0.2 }')

printf '\n%-52s %14s %14s %8s  %s\n' "figure" "velmora" "floor" "ratio" "goal"
row() { printf '%-52s %14s %14s %8s  %s\n' "$@"; }
row "start-up instructions, empty folder" "$SV_E" "$SF_E" "$(ratio "$SV_E" "$SF_E")" ""
row "start-up instructions, 2000-file folder" "$SV_F" "$SF_F" "$(ratio "$SV_F" "$SF_F")" "as empty"
row "  floor with the window's six fonts (the start-up goal's)" "" "$SF_T" "$(ratio "$SF_T" "$SF_E")" ""
row "start-up instructions, empty folder, against the fonts floor" "$SV_E" "$SF_T" "$(ratio "$SV_E" "$SF_T")" "<= 1.30"
row "start-up instructions under X (Xvfb), against the fonts floor" "$SX_V" "$SX_T" "$(ratio "$SX_V" "$SX_T")" "<= 1.30"
row "longest event-loop stall ms, silent unit, Lesen" "$(echo "$WAIT" | field lesen_stall_ms)" "" "" "<= 50"
row "longest event-loop stall ms, silent unit, Schreiben" "$(echo "$WAIT" | field schreiben_stall_ms)" "" "" "<= 50"
row "longest event-loop stall ms, silent unit, Ref anfahren" "$(echo "$WAIT" | field ref_stall_ms)" "" "" "<= 50"
row "instructions per period, whole process, steady" "$V_ALL" "$F_ALL" "$(ratio "$V_ALL" "$F_ALL")" ""
row "instructions per period, whole process, flags flip" "$X_ALL" "$F_ALL" "$(ratio "$X_ALL" "$F_ALL")" ""
row "tick handler instructions, steady" "$V_TICK" "$F_TICK" "" ""
row "tick handler instructions, flags flip every cycle" "$X_TICK" "" "$(ratio "$X_TICK" "$V_TICK")" "<= 3 x steady"
row "  of which the simulated exchange" "$V_PIPE" "" "" ""
row "tick's own code, steady" "$V_OWN" "" "" ""
row "tick's own code, flags flip every cycle" "$X_OWN" "" "$(ratio "$X_OWN" "$V_OWN")" ""
row "mallocs per period, whole process, steady" "$(echo "$PV" | field allocs_per_tick)" \
  "$(echo "$PF" | field allocs_per_tick)" "" "low"
row "mallocs per tick handler, steady" "$(echo "$PV" | field allocs_tick_code)" \
  "$(echo "$PF" | field allocs_tick_code)" "" "low"
row "mallocs per period, whole process, flags flip" "$(echo "$PX" | field allocs_per_tick)" "" "" ""
row "mean polling period ms (wall clock)" "$PERIOD_V" "$(echo "$PF" | field period_ms)" "" "<= $GOAL_P"
row "  of which the wait for the timer ms" "$(echo "$PV" | field wait_ms)" "$(echo "$PF" | field wait_ms)" "" "10 + lateness"
row "mean exchange ms (wall clock)" "$EXCH_V" "" "" ""
row "mean polling period ms, flags flip (wall clock)" "$(echo "$PX" | field period_ms)" "" "" ""
echo
echo "Discovery (simulated backend calls of one discovery; N units of the accepted"
echo "product id plus N of another family member):"
"$BIN/polling_benchmark" --discovery | sed 's/^discovery /  /'
echo
echo "Gang writing (write --all on simulated units, 5 ms per reply; median of 5 runs):"
"$BIN/gang_benchmark" --units 8 --latency 5 --runs 5 | awk '{
  for (i = 2; i <= NF; ++i) { split($i, kv, "="); v[kv[1]] = kv[2] }
  printf "  1 unit                      %8.1f ms\n", v["one_unit_ms"]
  printf "  8 units at once             %8.1f ms  (%.2f x one unit, goal <= 1.30)\n", v["all_units_ms"], v["ratio"]
  printf "  8 units one after the other %8.1f ms  (%.2f x one unit)\n", v["sequential_ms"], v["sequential_ratio"]
}'
echo
echo "Wall-clock periods depend on the machine's load; instruction counts do not."
