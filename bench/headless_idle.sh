#!/usr/bin/env bash
# Idle cost of `korbo --headless`: CPU time and memory over a quiet minute,
# with no routers and with simulated ones, at the default 30 s interval.
# For each count: the simulator (its own process, not measured) serves the
# routers; korbo starts with no display or D-Bus session and the metrics
# endpoint on; after a warm-up of one round, utime+stime and VmRSS/VmHWM are
# read from /proc/PID/stat and /proc/PID/status at the start and the end of
# the window, and the metrics are scraped once at the end (up_in_scrape: the
# routers the scrape shows online).
# Usage: headless_idle.sh KORBO ROUTERSIM [SECONDS [COUNT...]]
#   (default 60 s, counts 0 and 100); prints one line per count.
set -euo pipefail
korbo="$1" routersim="$2" window="${3:-60}"
shift $(($# < 3 ? $# : 3))
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(0 100)
tick="$(getconf CLK_TCK)"
. "$(dirname "$0")/../tests/support/run_dir.sh" idle

cpu_ticks() { awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$1/stat"; }
status_kb() { awk -v k="$2:" '$1 == k { print $2 }' "/proc/$1/status"; }

for n in "${counts[@]}"; do
  rm -rf "$dir/config" "$dir/state"
  mkdir -p "$dir/config"
  if [ "$n" -gt 0 ]; then
    rm -f "$dir/config/routers.json"
    "$routersim" --count "$n" --base-port 0 --write-routers "$dir/config/routers.json" \
      >"$dir/sim.log" 2>&1 &
    sim_pid=$!
    for _ in $(seq 300); do [ -s "$dir/config/routers.json" ] && break; sleep 0.1; done
  else
    echo '[]' >"$dir/config/routers.json"
  fi
  env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS \
    KORBO_CONFIG_DIR="$dir/config" KORBO_STATE_DIR="$dir/state" \
    "$korbo" --headless --metrics-listen 127.0.0.1:0 2>"$dir/korbo.log" &
  korbo_pid=$!
  # Warm-up: the first round has begun, and ten seconds for it to end (a
  # round of loopback routers takes well under one).
  # With no routers no round is logged: the start line stands in for it.
  started="^monitor: checking $n router\\(s\\)$"
  [ "$n" -gt 0 ] || started=': configuration directory '
  for _ in $(seq 600); do
    grep -Eq "$started" "$dir/korbo.log" && break
    sleep 0.1
  done
  sleep 10
  c0="$(cpu_ticks "$korbo_pid")"
  t0="$(date +%s.%N)"
  sleep "$window"
  c1="$(cpu_ticks "$korbo_pid")"
  t1="$(date +%s.%N)"
  rss="$(status_kb "$korbo_pid" VmRSS)"
  hwm="$(status_kb "$korbo_pid" VmHWM)"
  threads="$(status_kb "$korbo_pid" Threads)"
  rounds="$(grep -c "^monitor: checking $n router(s)$" "$dir/korbo.log" || true)"
  url="$(sed -nE 's|^korbo: metrics at (http://[^ ]+)$|\1|p' "$dir/korbo.log" | head -n 1)"
  up="$(curl -fsS --max-time 10 "$url" 2>/dev/null | grep -c '^korbo_router_up{.*} 1$' || true)"
  awk -v n="$n" -v c0="$c0" -v c1="$c1" -v t0="$t0" -v t1="$t1" -v tick="$tick" \
      -v rss="$rss" -v hwm="$hwm" -v th="$threads" -v rounds="$rounds" -v up="$up" 'BEGIN {
    secs = t1 - t0; cpu = (c1 - c0) / tick
    printf "routers=%d window=%.1fs cpu=%.2fs (%.3f%% of one core) rss=%.1fMiB peak=%.1fMiB threads=%d rounds_begun=%d up_in_scrape=%d\n",
      n, secs, cpu, 100 * cpu / secs, rss / 1024, hwm / 1024, th, rounds, up
  }'
  kill -TERM "$korbo_pid"
  wait "$korbo_pid" || echo "korbo exit status $?" >&2
  korbo_pid=""
  if [ -n "$sim_pid" ]; then
    kill -TERM "$sim_pid"
    wait "$sim_pid" 2>/dev/null || true
    sim_pid=""
  fi
done
