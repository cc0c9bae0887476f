#!/usr/bin/env bash
# The real korbo program on an X display (run under xvfb-run) against
# korbo-routersim: the main window appears, a screenshot is saved, and closing
# the window ends the program with status 0 after "monitor: stopped".
# Usage: korbo_x11_test.sh KORBO ROUTERSIM WM_CLOSE ARTIFACT_DIR
set -euo pipefail
korbo="$1" routersim="$2" wm_close="$3" artifacts="$4"
mkdir -p "$artifacts"
. "$(dirname "$0")/../support/run_dir.sh" x11
fail() { echo "FAIL: $*" >&2; [ -f "$dir/korbo.log" ] && sed 's/^/  korbo: /' "$dir/korbo.log" >&2; exit 1; }

"$routersim" --count 3 --base-port 0 --write-routers "$dir/routers.json" >"$dir/sim.log" 2>&1 &
sim_pid=$!
for _ in $(seq 300); do [ -s "$dir/routers.json" ] && break; sleep 0.1; done
[ -s "$dir/routers.json" ] || fail "the simulator wrote no routers.json"

KORBO_CONFIG_DIR="$dir" KORBO_STATE_DIR="$dir" "$korbo" 2>"$dir/korbo.log" &
korbo_pid=$!
wid="$(timeout 60 xdotool search --sync --onlyvisible --name '^Korbo$' | head -n 1)" ||
  fail "the main window did not appear"
[ -n "$wid" ] || fail "the main window did not appear"

# Give the first round time to fill the rows, then photograph the screen.
for _ in $(seq 200); do
  [ "$(grep -c 'monitor: ' "$dir/korbo.log" || true)" -gt 0 ] && break
  sleep 0.1
done
sleep 2
import -window root "$artifacts/korbo-main-window.png" || fail "no screenshot"

"$wm_close" "$wid" || fail "cannot ask the window to close"
status=0
for _ in $(seq 300); do kill -0 "$korbo_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$korbo_pid" 2>/dev/null && fail "korbo did not end after its window was closed"
wait "$korbo_pid" || status=$?
korbo_pid=""
[ "$status" = 0 ] || fail "exit status $status"
grep -qx 'monitor: stopped' "$dir/korbo.log" || fail 'no "monitor: stopped" line'
grep -q '^Korbo [0-9][0-9.]*: configuration directory ' "$dir/korbo.log" || fail "no start line"
echo "ok: screenshot in $artifacts/korbo-main-window.png"
