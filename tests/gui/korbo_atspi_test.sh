#!/usr/bin/env bash
# The real korbo program read over the accessibility bus (AT-SPI), as a screen
# reader would, against korbo-routersim's demo mix (some routers fail):
#  - 20 fresh starts: once the first round is over, the window's name and its
#    status line agree with the failures the log reports, and SIGTERM ends the
#    program with status 0;
#  - the details panel opened with Enter speaks each value with its field.
# Runs under xvfb-run; starts its own session bus and accessibility bus.
# Usage: korbo_atspi_test.sh KORBO ROUTERSIM AT_SPI_BUS_LAUNCHER
set -euo pipefail
if [ -z "${KORBO_ATSPI_SESSION:-}" ]; then
  exec dbus-run-session -- env KORBO_ATSPI_SESSION=1 "$0" "$@"
fi
korbo="$1" routersim="$2" launcher="$3"
here="$(cd "$(dirname "$0")" && pwd)"
read_bus() { /usr/bin/python3 "$here/atspi_read.py" "$@"; }
runs=${KORBO_ATSPI_RUNS:-20}
dir="$(mktemp -d -t korbo-atspi.XXXXXX)"
bus_pid="" sim_pid="" korbo_pid=""
cleanup() {
  for pid in $korbo_pid $sim_pid $bus_pid; do
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$dir"
}
trap cleanup EXIT
log=""
fail() {
  echo "FAIL: $*" >&2
  if [ -n "$log" ] && [ -f "$log" ]; then sed 's/^/  korbo: /' "$log" >&2; fi
  exit 1
}
# Polls a command for up to $1 tenths of a second.
within() {
  local tenths="$1"
  shift
  for _ in $(seq "$tenths"); do "$@" && return 0; sleep 0.1; done
  "$@"
}

"$launcher" --launch-immediately >"$dir/bus.log" 2>&1 &
bus_pid=$!
# Asked without activating it: a second launcher would race this one.
bus_up() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.a11y.Bus 2>/dev/null | grep -q 'boolean true'
}
within 100 bus_up || fail "the accessibility bus did not come up: $(cat "$dir/bus.log")"
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1

"$routersim" --mix demo --base-port 0 --write-routers "$dir/routers.json" >"$dir/sim.log" \
  2>"$dir/sim.err" &
sim_pid=$!
# One line per router once it listens: "<identity> <address> <kind>".
listed() { [ "$(wc -l <"$dir/sim.log")" -ge 8 ]; }
within 300 listed ||
  fail "the simulator listed no routers: $(cat "$dir/sim.err")"
mapfile -t names < <(cut -d' ' -f1 "$dir/sim.log")

# Starts korbo on a fresh directory holding only the routers.
start_korbo() {
  local run="$dir/run$1"
  mkdir "$run"
  cp "$dir/routers.json" "$run/"
  log="$run/korbo.log"
  KORBO_CONFIG_DIR="$run" KORBO_STATE_DIR="$run" "$korbo" 2>"$log" &
  korbo_pid=$!
}

gone() { ! kill -0 "$1" 2>/dev/null; }
stop_korbo() {
  kill -TERM "$korbo_pid"
  within 300 gone "$korbo_pid" || fail "korbo did not end on SIGTERM"
  local status=0
  wait "$korbo_pid" || status=$?
  korbo_pid=""
  [ "$status" = 0 ] || fail "exit status $status after SIGTERM"
  grep -qx 'monitor: stopped' "$log" || fail 'no "monitor: stopped" line'
}

# What the window must say once the round in $log is over.
expected_view() {
  local n k=0 name
  n="$(sed -n 's/^monitor: checking \([0-9]*\) router(s)$/\1/p' "$log" | head -n 1)"
  for name in "${names[@]}"; do
    grep -qF "monitor: $name: " "$log" && k=$((k + 1))
  done
  [ "$n" = "${#names[@]}" ] || fail "the log checks $n routers, the simulator serves ${#names[@]}"
  # The demo's two broken routers: a wrong password and a closed port.
  [ "$k" = 2 ] || fail "the log reports $k failing routers, the demo has 2"
  want_status="$n routers: "
  [ $((n - k)) -gt 0 ] && want_status+="$((n - k)) online"
  [ $((n - k)) -gt 0 ] && [ "$k" -gt 0 ] && want_status+=", "
  [ "$k" -gt 0 ] && want_status+="$k offline"
  want_title="Korbo"
  [ "$k" -gt 0 ] && want_title="Korbo — $k offline"
  return 0
}

for i in $(seq "$runs"); do
  start_korbo "$i"
  within 300 grep -q '^monitor: checking ' "$log" || fail "run $i: no round started"
  # The slow demo router answers within its check time-out, so the round is
  # over a few seconds after it started.
  seen="$(read_bus settled "$korbo_pid" 15)" || fail "run $i: the window never settled"
  expected_view
  got_title="$(sed -n 's/^title=//p' <<<"$seen")"
  got_status="$(sed -n 's/^status=//p' <<<"$seen")"
  [ "$got_title" = "$want_title" ] && [ "$got_status" = "$want_status" ] ||
    fail "run $i: window read over AT-SPI: title \"$got_title\", status \"$got_status\";" \
      "the log says title \"$want_title\", status \"$want_status\""
  if [ "$i" = "$runs" ]; then
    # The details of the first (healthy) router, opened the way a user does.
    router="${names[0]}"
    address="$(sed -n "s/^$router \([^ ]*\) .*/\1/p" "$dir/sim.log")"
    spoken="$(read_bus details "$korbo_pid" 15 "$router" Identity Address Status)" ||
      fail "the details panel of $router was not read"
    want="$(printf 'Identity: %s\nAddress: %s\nStatus: Online' "$router" "$address")"
    [ "$spoken" = "$want" ] || fail "details read over AT-SPI: \"$spoken\"; expected \"$want\""
  fi
  stop_korbo
done
echo "ok: $runs runs agree with their logs over AT-SPI; the details speak field and value"
