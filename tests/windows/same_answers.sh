#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# velmora-cli.exe under wine gives the Linux program's answers on the
# simulated units: the same standard output byte for byte, the same exit
# status and the same .EEP files. Messages on standard error may differ (the
# Windows build says that it keeps no history) and are not compared.
# Usage: same_answers.sh LINUX_CLI WINDOWS_CLI WINE
set -uo pipefail
linux=$1 windows=$2 wine=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config
unset VELMORA_HISTORY VELMORA_LOG
failures=0

# run NAME ARGS...: both programs in their own folder, each with its own
# copy of the inputs.
run() {
  local name=$1
  shift
  for side in linux windows; do
    mkdir -p "$work/$side"
    cp -f "$work"/in/* "$work/$side/" 2>/dev/null
    (
      cd "$work/$side" || exit 99
      if [ $side = linux ]; then "$linux" "$@"; else "$wine" "$windows" "$@"; fi
    ) >"$work/$side.out" 2>"$work/$side.err" </dev/null
    echo $? >"$work/$side.status"
  done
  # Times measured during the run differ from run to run.
  if [ -n "${mask:-}" ]; then
    sed -E -i "$mask" "$work/linux.out" "$work/windows.out"
  fi
  local ok=1
  if ! cmp -s "$work/linux.out" "$work/windows.out"; then
    echo "FAIL $name: standard output differs"
    diff <(od -c "$work/linux.out") <(od -c "$work/windows.out") | head -20
    ok=0
  fi
  if ! cmp -s "$work/linux.status" "$work/windows.status"; then
    echo "FAIL $name: exit status $(cat "$work/linux.status") on Linux, $(cat "$work/windows.status") on Windows"
    ok=0
  fi
  for file in "$work"/linux/*.EEP; do
    [ -e "$file" ] || continue
    if ! cmp -s "$file" "$work/windows/$(basename "$file")"; then
      echo "FAIL $name: $(basename "$file") differs"
      ok=0
    fi
  done
  if [ $ok = 1 ]; then
    echo "ok   $name (exit $(cat "$work/linux.status"))"
  else
    echo "     Linux stderr: $(head -c 300 "$work/linux.err")"
    echo "     Windows stderr: $(head -c 300 "$work/windows.err")"
    failures=$((failures + 1))
  fi
  rm -rf "$work/linux" "$work/windows"
}

mkdir -p "$work/in"
"$linux" --simulate save "$work/in/golden.EEP" >/dev/null 2>&1 || { echo "no golden file"; exit 1; }
# A file that differs from the unit in its resolution and a parameter byte.
awk 'NR==1{print "124\r"; next} NR==17{print "7\r"; next} {print}' "$work/in/golden.EEP" >"$work/in/changed.EEP"
printf 'not a parameter file\r\n' >"$work/in/bad.EEP"

run "read" --simulate read
run "read --json" --simulate read --json
run "read --json, second unit" --simulate --simulate-units 3 read --json -u 2
run "list" --simulate --simulate-units 3 list
run "save" --simulate save unit.EEP
run "save to standard output" --simulate save -
run "save, second unit" --simulate --simulate-units 2 save -u 1 unit1.EEP
run "write" --simulate write golden.EEP
run "write a changed file" --simulate write changed.EEP
run "write --all" --simulate --simulate-units 3 write changed.EEP --all
run "write --serial-from-file" --simulate --simulate-units 2 write golden.EEP -u 1 --serial-from-file
run "verify, same" --simulate verify golden.EEP
run "verify, differs" --simulate verify changed.EEP
run "verify --all" --simulate --simulate-units 2 verify golden.EEP --all --serial-from-file
run "write, wrong check values" --simulate --simulate-fault check write golden.EEP
run "write, status byte" --simulate --simulate-fault status write golden.EEP
run "write, wrong echo" --simulate --simulate-fault echo write golden.EEP
run "read, wrong marker" --simulate --simulate-fault marker read --json
run "read, silent unit" --simulate --simulate-fault silent read
run "write --all, one silent unit" --simulate --simulate-units 3 --simulate-fault silent --simulate-fault-unit 1 write golden.EEP --all
mask='s/[0-9]+ ms/N ms/g' run "reference" --simulate --simulate-reference-frames 5 reference
run "no such unit" --simulate read -u 4
run "a bad file" --simulate write bad.EEP
run "a missing file" --simulate verify missing.EEP
run "a folder" --simulate write .
run "usage error" --simulate read --json=yes
run "unknown command" --simulate frobnicate

# Without --simulate the Windows build looks through SetupAPI and WinUSB;
# wine has no unit of the class.
"$wine" "$windows" list >"$work/out" 2>"$work/err" </dev/null
status=$?
if [ $status = 3 ] && [ "$(cat "$work/err")" = "velmora-cli: no unit found" ] && [ ! -s "$work/out" ]; then
  echo "ok   list on the system's units: no unit found, exit 3"
else
  echo "FAIL list on the system's units: exit $status, $(cat "$work/err")"
  failures=$((failures + 1))
fi

# German messages when the user's display language is German, English otherwise.
for lang in de_DE.UTF-8 C; do
  (cd "$work" && LC_ALL=$lang "$wine" "$windows" --simulate verify missing.EEP) >/dev/null 2>"$work/err" </dev/null
  case $lang in
    de*) want="Datei missing.EEP kann nicht geöffnet werden." ;;
    *) want="File missing.EEP cannot be opened." ;;
  esac
  if grep -qF "$want" "$work/err"; then
    echo "ok   messages under $lang: $(cat "$work/err")"
  else
    echo "FAIL messages under $lang: $(cat "$work/err")"
    failures=$((failures + 1))
  fi
done

[ $failures = 0 ] || { echo "$failures case(s) differ"; exit 1; }
