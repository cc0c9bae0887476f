#!/usr/bin/env bash
# The real korbo program under an open-file limit of 128 (soft and hard)
# watching 300 simulated routers: every router is checked and online in
# every round, the history is written, nothing reports "too many open
# files", and SIGTERM still ends the program with status 0.
# Usage: low_file_limit_test.sh KORBO ROUTERSIM
set -euo pipefail
korbo="$1" routersim="$2"
routers=300
. "$(dirname "$0")/../support/run_dir.sh" nofile
fail() {
  echo "FAIL: $*" >&2
  [ -f "$dir/korbo.log" ] && tail -n 40 "$dir/korbo.log" | sed 's/^/  korbo: /' >&2
  exit 1
}

"$routersim" --count "$routers" --base-port 0 --write-routers "$dir/routers.json" \
  >"$dir/sim.log" 2>&1 &
sim_pid=$!
for _ in $(seq 300); do [ -s "$dir/routers.json" ] && break; sleep 0.1; done
[ -s "$dir/routers.json" ] || fail "the simulator wrote no routers.json"
cat >"$dir/settings.json" <<'EOF'
{"theme": "system", "refresh_interval_seconds": 5, "connect_timeout_seconds": 10}
EOF

(
  ulimit -n 128
  QT_QPA_PLATFORM=offscreen KORBO_CONFIG_DIR="$dir" KORBO_STATE_DIR="$dir" exec "$korbo"
) 2>"$dir/korbo.log" &
korbo_pid=$!

sql() {
  python3 -c 'import sqlite3, sys
try:
    print(sqlite3.connect(sys.argv[1], timeout=5).execute(sys.argv[2]).fetchone()[0])
except sqlite3.Error:
    print(0)' "$dir/history.sqlite3" "$1"
}

# Three rounds begun (two ended), and every router's status recorded as online.
online=0
for _ in $(seq 600); do
  kill -0 "$korbo_pid" 2>/dev/null || fail "korbo ended by itself"
  rounds="$(grep -c "^monitor: checking $routers router(s)$" "$dir/korbo.log" || true)"
  [ -f "$dir/history.sqlite3" ] && online="$(sql 'SELECT count(*) FROM state WHERE status = 1')"
  [ "$rounds" -ge 3 ] && [ "$online" = "$routers" ] && break
  sleep 0.2
done
[ "$online" = "$routers" ] || fail "$online of $routers routers recorded online"
[ "$rounds" -ge 3 ] || fail "only $rounds rounds began"
grep -qi 'too many open files' "$dir/korbo.log" && fail '"too many open files" in the log'
grep -E '^monitor: .+: ' "$dir/korbo.log" | grep -v 'router list replaced' &&
  fail "checks failed"

kill -TERM "$korbo_pid"
status=0
wait "$korbo_pid" || status=$?
korbo_pid=""
[ "$status" = 0 ] || fail "exit status $status"
grep -qx 'monitor: stopped' "$dir/korbo.log" || fail 'no "monitor: stopped" line'
# The samples written at the end: every router checked in each round that
# ended, none failed.
checked="$(sql 'SELECT count(*) FROM (SELECT sum(checks) AS c, sum(failures) AS f FROM samples
                GROUP BY router_id) WHERE c >= 2 AND f = 0')"
[ "$checked" = "$routers" ] || fail "$checked of $routers routers were checked twice without a failure"
echo "ok: $routers routers checked under an open-file limit of 128"
