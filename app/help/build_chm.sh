#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Compiles a help project with chmcmd and fails loudly when the result is unusable.
# chmcmd alone is unreliable: it writes into the current directory, exits 0 on a
# missing project, leaves a 0-byte file on some errors and only warns on broken links.
# Usage: build_chm.sh <chmcmd> <project.hhp> <output.chm> <scratch dir>
set -euo pipefail

if [ $# -ne 4 ]; then
  echo "usage: $0 <chmcmd> <project.hhp> <output.chm> <scratch dir>" >&2
  exit 2
fi
chmcmd=$1 project=$2 output=$3 scratch=$4

[ -f "$project" ] || { echo "build_chm: project not found: $project" >&2; exit 1; }
srcdir=$(cd "$(dirname "$project")" && pwd)
hhp=$(basename "$project")
compiled=$(sed -n 's/^Compiled file=\(.*\)$/\1/p' "$project" | tr -d '\r' | head -n 1)
[ -n "$compiled" ] || { echo "build_chm: no 'Compiled file=' in $project" >&2; exit 1; }

# Compile a copy so nothing is written into the source tree.
rm -rf "$scratch"
mkdir -p "$scratch"
find "$srcdir" -maxdepth 1 -type f -exec cp {} "$scratch"/ \;
log="$scratch/chmcmd.log"
status=0
(cd "$scratch" && "$chmcmd" --verbosity 1 "$hhp") >"$log" 2>&1 || status=$?
if [ $status -ne 0 ]; then
  cat "$log" >&2
  echo "build_chm: chmcmd failed with exit code $status" >&2
  exit 1
fi
# Broken links and missing files are only warnings to chmcmd; here they are errors.
if grep -E -i "couldn't find|not found|missing|error" "$log" >&2; then
  echo "build_chm: chmcmd reported problems (see above)" >&2
  exit 1
fi

result="$scratch/$compiled"
[ -s "$result" ] || { echo "build_chm: chmcmd produced no output: $result" >&2; exit 1; }
magic=$(head -c 4 "$result")
[ "$magic" = "ITSF" ] || { echo "build_chm: $result is not a CHM file" >&2; exit 1; }

mkdir -p "$(dirname "$output")"
cp "$result" "$output.tmp"
mv -f "$output.tmp" "$output"
