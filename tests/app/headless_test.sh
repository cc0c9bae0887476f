#!/usr/bin/env bash
# The real `korbo --headless` with no display and no D-Bus session in its
# environment, against korbo-routersim's demo routers (some online, some
# failing, one with a failed power supply).
#   run:      rounds run and the power supply alert is logged; an unknown
#             option gives status 2, a configuration that does not load
#             status 1; SIGINT ends it with status 0 after the service stops.
#   metrics:  with --metrics-listen 127.0.0.1:0, /metrics shows every router
#             of routers.json with its up value, a router removed from the
#             file leaves the next scrapes, a settings.json that does not
#             load shows in korbo_config_last_reload_successful, and SIGTERM
#             ends it with status 0.
# Usage: headless_test.sh KORBO ROUTERSIM run|metrics
set -euo pipefail
korbo="$1" routersim="$2" mode="$3"
. "$(dirname "$0")/../support/run_dir.sh" headless
fail() {
  echo "FAIL: $*" >&2
  [ -f "$dir/korbo.log" ] && tail -n 40 "$dir/korbo.log" | sed 's/^/  korbo: /' >&2
  exit 1
}
# A generous deadline for every wait: the machine may be busy, or the build
# a sanitizer's.
deadline=120

# korbo with no display, no D-Bus session and its own directories; a simple
# command, so that $! of "${headless[@]}" ... & is korbo itself.
headless=(env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS -u QT_QPA_PLATFORM
  KORBO_CONFIG_DIR="$dir/config" KORBO_STATE_DIR="$dir/state" "$korbo" --headless)

mkdir -p "$dir/config"
"$routersim" --mix demo --base-port 0 --write-routers "$dir/config/routers.json" \
  >"$dir/sim.log" 2>&1 &
sim_pid=$!
for _ in $(seq 300); do [ -s "$dir/config/routers.json" ] && break; sleep 0.1; done
[ -s "$dir/config/routers.json" ] || fail "the simulator wrote no routers.json"
settings='{"refresh_interval_seconds": 5, "connect_timeout_seconds": 10}'
echo "$settings" >"$dir/config/settings.json"

# Waits until the log has a line matching the extended regular expression $1.
wait_for_line() {
  local end=$((SECONDS + deadline))
  while [ $SECONDS -lt $end ]; do
    grep -Eq "$1" "$dir/korbo.log" && return 0
    kill -0 "$korbo_pid" 2>/dev/null || fail "korbo ended by itself waiting for /$1/"
    sleep 0.2
  done
  fail "no line /$1/ within $deadline s"
}

# Sends signal $1 and expects status 0 and a clean stop.
stop_with() {
  kill -"$1" "$korbo_pid"
  local status=0
  wait "$korbo_pid" || status=$?
  korbo_pid=""
  [ "$status" = 0 ] || fail "exit status $status after SIG$1"
  grep -qx 'monitor: stopped' "$dir/korbo.log" || fail 'no "monitor: stopped" line'
  grep -qx "Korbo: SIG$1 received, stopping" "$dir/korbo.log" || fail "no line for SIG$1"
}

case "$mode" in
run)
  status=0
  "${headless[@]}" --bogus >"$dir/out" 2>"$dir/err" </dev/null || status=$?
  [ "$status" = 2 ] || fail "unknown option: exit status $status, want 2"
  [ "$(cat "$dir/err")" = 'korbo: unknown option --bogus (see korbo --help)' ] ||
    fail "unknown option: stderr is $(cat "$dir/err")"

  mkdir -p "$dir/broken"
  echo '{"theme": ' >"$dir/broken/settings.json"
  status=0
  env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS \
    KORBO_CONFIG_DIR="$dir/broken" KORBO_STATE_DIR="$dir/state" "$korbo" --headless \
    >"$dir/out" 2>"$dir/err" </dev/null || status=$?
  [ "$status" = 1 ] || fail "broken configuration: exit status $status, want 1"
  grep -q "^Korbo: the configuration could not be loaded: parse $dir/broken/settings.json: " \
    "$dir/err" || fail "broken configuration: stderr is $(cat "$dir/err")"

  "${headless[@]}" 2>"$dir/korbo.log" </dev/null &
  korbo_pid=$!
  wait_for_line '^alert: Power supply failed: core-ccr2004: psu2-state: fail$'
  [ -s "$dir/state/history.sqlite3" ] || fail "no history database in the state directory"
  grep -q '^korbo: metrics' "$dir/korbo.log" && fail "metrics served though not asked for"
  stop_with INT
  echo "ok: headless rounds, alert and SIGINT"
  ;;

metrics)
  "${headless[@]}" --metrics-listen 127.0.0.1:0 2>"$dir/korbo.log" </dev/null &
  korbo_pid=$!
  wait_for_line '^korbo: metrics at http://127\.0\.0\.1:[0-9]+/metrics$'
  url="$(sed -nE 's|^korbo: metrics at (http://127\.0\.0\.1:[0-9]+/metrics)$|\1|p' \
    "$dir/korbo.log" | head -n 1)"

  # Scrapes until the routers' up values (by routers.json's names) and the
  # reload figure are as wanted: WANT_ONLINE WANT_OFFLINE WANT_RELOAD
  # [ABSENT_NAME]. Prints the last scrape when they never are.
  scrape_until() {
    /usr/bin/python3 - "$url" "$dir/config/routers.json" "$deadline" "$@" <<'EOF'
import json, re, sys, time, urllib.request
url, routers_path, deadline = sys.argv[1], sys.argv[2], float(sys.argv[3])
online, offline, reload_ok = int(sys.argv[4]), int(sys.argv[5]), sys.argv[6]
absent = sys.argv[7] if len(sys.argv) > 7 else None
names = {r["name"] for r in json.load(open(routers_path))}
end = time.monotonic() + deadline
body, why = "", ""
while time.monotonic() < end:
    try:
        body = urllib.request.urlopen(url, timeout=10).read().decode()
    except OSError as e:
        why = str(e)
        time.sleep(0.5)
        continue
    up = dict(re.findall(r'^korbo_router_up\{router="((?:[^"\\]|\\.)*)"\} (\S+)$', body, re.M))
    reload = re.findall(r'^korbo_config_last_reload_successful (\S+)$', body, re.M)
    values = sorted(float(v) for v in up.values())
    why = f"up for {sorted(up)}, reload {reload}"
    if (set(up) == names and values.count(1.0) == online and values.count(0.0) == offline
            and reload == [reload_ok] and (absent is None or absent not in up)):
        sys.exit(0)
    time.sleep(0.5)
print(f"not as wanted within {deadline} s: {why}\n{body}", file=sys.stderr)
sys.exit(1)
EOF
  }

  # The demo's eleven routers: a wrong password and a refused port are down.
  scrape_until 9 2 1 || fail "the scrapes never showed the demo's routers"

  # A router removed from routers.json leaves the scrapes.
  /usr/bin/python3 - "$dir/config/routers.json" <<'EOF'
import json, sys
path = sys.argv[1]
routers = [r for r in json.load(open(path)) if r["name"] != "unreachable"]
json.dump(routers, open(path + ".new", "w"), indent=2)
EOF
  mv "$dir/config/routers.json.new" "$dir/config/routers.json"
  scrape_until 9 1 1 unreachable || fail "the removed router stayed in the scrapes"

  # A settings.json that does not load: the figure says so, the routers stay.
  echo '{"refresh_interval_seconds": ' >"$dir/config/settings.json"
  scrape_until 9 1 0 || fail "the failed reload did not show"
  echo "$settings" >"$dir/config/settings.json"
  scrape_until 9 1 1 || fail "the mended reload did not show"

  stop_with TERM
  echo "ok: headless metrics, removal, reload figure and SIGTERM"
  ;;
*)
  fail "unknown mode $mode"
  ;;
esac
