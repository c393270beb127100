#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# What a line's server costs a station's command in waiting:
#   (a) a server that takes the connection and never answers: write --all on
#       8 simulated units beside 1, the wall time of each;
#   (b) a spool of N records (default 5,000) waiting for a server that
#       answers: how long the next write waits before its first exchange
#       with the unit, and in all, beside the same write with an empty spool.
# Prints one table. Runs a PostgreSQL server of its own (Unix socket only,
# as the postgres user when run as root) and a silent listener on 127.0.0.1.
#
#   bash tests/benchmarks/history_waits.sh [velmora-cli] [N] [runs]
set -euo pipefail
cd "$(dirname "$0")/../.."
CLI=$(realpath "${1:-build/bin/velmora-cli}")
SPOOLED=${2:-5000}
RUNS=${3:-3}
PGBIN=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -1)

WORK=$(mktemp -d /tmp/velmora-waits-XXXXXX)
chmod 755 "$WORK"
listener=""
cleanup() {
  [ -n "$listener" ] && kill "$listener" 2>/dev/null || true
  if [ -f "$WORK/pg/data/postmaster.pid" ]; then
    $AS "$PGBIN/pg_ctl" -D "$WORK/pg/data" -w -s -m fast stop >/dev/null 2>&1 || true
  fi
  rm -rf "$WORK"
}
trap cleanup EXIT
AS=""
export LC_ALL=C XDG_CONFIG_HOME="$WORK/config"
unset VELMORA_HISTORY VELMORA_OPERATOR
"$CLI" --simulate --history "$WORK/scratch.sqlite" save "$WORK/unit.EEP" >/dev/null

# Wall time of one run in seconds, and when its first exchange with a unit
# was said (--verbose), both from the start; its status must be 0.
timed() {
  python3 - "$@" <<'EOF'
import subprocess, sys, time
start = time.monotonic()
p = subprocess.Popen(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
first = None
lines = []
for line in p.stderr:
    lines.append(line)
    if first is None and ": unit 0: " in line:
        first = time.monotonic() - start
p.wait()
total = time.monotonic() - start
if p.returncode != 0:
    sys.stderr.write("exit %d: %s\n%s" % (p.returncode, " ".join(sys.argv[1:]), "".join(lines)))
    sys.exit(1)
print("%.3f %.3f" % (total, first if first is not None else -1))
EOF
}

# The median of the first (or second) figure of RUNS runs.
median() {
  local field=$1; shift
  for _ in $(seq "$RUNS"); do timed "$@"; done | awk -v f="$field" '{print $f}' | sort -n |
    awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'
}

# --- (a) a server that never answers ---
PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
python3 - "$PORT" <<'EOF' &
import socket, sys, time
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1])))
s.listen(64)
held = []
end = time.monotonic() + 600  # it stops by itself
s.settimeout(1)
while time.monotonic() < end:
    try:
        held.append(s.accept()[0])  # taken, never answered
    except socket.timeout:
        pass
EOF
listener=$!
sleep 0.5
SILENT="postgresql://velmora@127.0.0.1:$PORT/line"
silent() {
  local units=$1
  rm -rf "$WORK/data-silent"
  XDG_DATA_HOME="$WORK/data-silent" median 1 "$CLI" --simulate --simulate-units "$units" --history "$SILENT" \
    write --all "$WORK/unit.EEP"
}
one=$(silent 1)
eight=$(silent 8)

# --- (b) a spool of N records and a server that answers ---
mkdir -p "$WORK/pg"
if [ "$(id -u)" = 0 ]; then
  chown postgres: "$WORK/pg"
  AS="runuser -u postgres --"
fi
$AS "$PGBIN/initdb" -D "$WORK/pg/data" --auth=trust --username=postgres --no-sync -E UTF8 >/dev/null
$AS "$PGBIN/pg_ctl" -D "$WORK/pg/data" -l "$WORK/pg/log" -w -s \
  -o "-c listen_addresses='' -k $WORK/pg -c fsync=off" start
SERVER="postgresql:///postgres?host=$WORK/pg&user=postgres"
DATA="$WORK/data"
SPOOL="$DATA/velmora/history.sqlite"
# One record on the server (the schema made) and one on the station.
XDG_DATA_HOME="$DATA" "$CLI" --simulate --history "$SERVER" write "$WORK/unit.EEP" >/dev/null

# N copies of the station's record as a real unit's, waiting for the server.
fill() {
  python3 - "$SPOOL" "$SERVER" "$1" <<'EOF'
import sqlite3, sys, uuid
db = sqlite3.connect(sys.argv[1])
db.execute("DELETE FROM spool")
cols = [r[1] for r in db.execute("PRAGMA table_info(records)") if r[1] != "seq"]
row = db.execute("SELECT %s FROM records ORDER BY seq DESC LIMIT 1" % ",".join(cols)).fetchone()
rec = dict(zip(cols, row))
rec["simulated"] = 0
rec["state"] = "done"
rows = []
for i in range(int(sys.argv[3])):
    r = dict(rec)
    r["id"] = str(uuid.uuid4())
    r["time_ms"] = rec["time_ms"] - i
    rows.append(r)
names = cols + ["server", "set_aside"]
db.executemany("INSERT INTO spool(%s) VALUES(%s)" % (",".join(names), ",".join("?" * len(names))),
               [[r[c] for c in cols] + [sys.argv[2], ""] for r in rows])
db.commit()
EOF
}
spooled() { python3 -c "import sqlite3,sys; print(sqlite3.connect(sys.argv[1]).execute('SELECT count(*) FROM spool').fetchone()[0])" "$SPOOL"; }

waits() {
  local n=$1 totals=() firsts=() left=""
  for _ in $(seq "$RUNS"); do
    fill "$n"
    read -r total first < <(XDG_DATA_HOME="$DATA" timed "$CLI" --simulate --verbose --history "$SERVER" \
      write "$WORK/unit.EEP")
    totals+=("$total"); firsts+=("$first"); left=$(spooled)
  done
  printf '%s\n' "${totals[@]}" | sort -n | awk '{a[NR]=$1} END {printf "%s ", a[int((NR+1)/2)]}'
  printf '%s\n' "${firsts[@]}" | sort -n | awk '{a[NR]=$1} END {printf "%s ", a[int((NR+1)/2)]}'
  echo "$left"
}
read -r emptyTotal emptyFirst _ < <(waits 0)
read -r fullTotal fullFirst fullLeft < <(waits "$SPOOLED")
# And every record reaches the server in the end: runs until the spool is empty.
runsToEmpty=0
while [ "$(spooled)" -gt 0 ] && [ "$runsToEmpty" -lt 100 ]; do
  XDG_DATA_HOME="$DATA" "$CLI" --simulate --history "$SERVER" write "$WORK/unit.EEP" >/dev/null
  runsToEmpty=$((runsToEmpty + 1))
done

echo "median of $RUNS runs; seconds"
printf '%-62s %8s\n' "(a) write --all, silent server, 1 unit" "$one"
printf '%-62s %8s\n' "(a) write --all, silent server, 8 units" "$eight"
printf '%-62s %8.2f\n' "(a) 8 units / 1 unit (goal <= 1.5)" "$(echo "$eight / $one" | bc -l)"
printf '%-62s %8s\n' "(b) write, empty spool: first exchange with the unit" "$emptyFirst"
printf '%-62s %8s\n' "(b) write, $SPOOLED spooled: first exchange with the unit" "$fullFirst"
printf '%-62s %8s\n' "(b) write, empty spool: whole run" "$emptyTotal"
printf '%-62s %8s\n' "(b) write, $SPOOLED spooled: whole run" "$fullTotal"
printf '%-62s %8s\n' "(b) records still spooled after that run" "$fullLeft"
printf '%-62s %8s\n' "(b) further writes until the spool was empty" "$runsToEmpty"
