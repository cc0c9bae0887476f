#!/usr/bin/env bash
# Start-up time and memory at rest of the korbo program on Xvfb, watching
# N simulated routers (default 100). Targets: window shown <= 300 ms after the
# process starts; maximum resident set size <= 60 MB at rest.
# Usage: bench/startup_bench.sh [KORBO ROUTERSIM WM_CLOSE [N]]
# (defaults: the release build; run scripts/run once, or pass a build's paths)
set -euo pipefail
if [ -z "${DISPLAY:-}" ]; then exec xvfb-run -a "$0" "$@"; fi
cd "$(dirname "$0")/.."
korbo="${1:-build/release/korbo}"
routersim="${2:-build/release/tools/routersim/korbo-routersim}"
wm_close="${3:-build/dev/tests/korbo_wm_close}"  # a test helper: built by the dev preset
count="${4:-100}"
dir="$(mktemp -d -t korbo-bench.XXXXXX)"
sim_pid="" korbo_pid=""
cleanup() {
  for pid in $korbo_pid $sim_pid; do kill -TERM "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  rm -rf "$dir"
}
trap cleanup EXIT

"$routersim" --count "$count" --base-port 0 --write-routers "$dir/routers.json" >/dev/null 2>&1 &
sim_pid=$!
for _ in $(seq 300); do [ -s "$dir/routers.json" ] && break; sleep 0.1; done

KORBO_CONFIG_DIR="$dir" KORBO_STARTUP_TIMING=1 /usr/bin/time -v -o "$dir/time.txt" "$korbo" 2>"$dir/korbo.log" &
korbo_pid=$!
wid="$(timeout 60 xdotool search --sync --onlyvisible --name '^Korbo$' | head -n 1)"
# At rest: the first round over, nothing happening until the next one.
sleep 10
"$wm_close" "$wid"
wait "$korbo_pid" || true
korbo_pid=""
shown="$(sed -n 's/^Korbo: main window shown \([0-9-]*\) ms after start$/\1/p' "$dir/korbo.log")"
rss_kb="$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$dir/time.txt")"
echo "routers: $count"
echo "main window shown: ${shown} ms after process start (target <= 300 ms)"
echo "maximum resident set size: $((rss_kb / 1024)) MB (${rss_kb} kB; target <= 60 MB)"
