#!/usr/bin/env bash
# The real korbo program with no display to reach: one line on stderr, exit
# status 1, nothing on stdout, and no configuration or state created.
# Usage: no_display_test.sh KORBO
set -euo pipefail
korbo="$1"
dir="$(mktemp -d -t korbo-no-display.XXXXXX)"
trap 'rm -rf "$dir"' EXIT
want='korbo: no display: set DISPLAY or WAYLAND_DISPLAY, or run korbo --headless'
failed=0

# Each case: the QT_QPA_PLATFORM to set ("-" leaves it unset).
for platform in - xcb wayland; do
  status=0
  settings=(-u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM)
  [ "$platform" = - ] || settings+=("QT_QPA_PLATFORM=$platform")
  env "${settings[@]}" KORBO_CONFIG_DIR="$dir/config" KORBO_STATE_DIR="$dir/state" \
    timeout 60 "$korbo" >"$dir/out" 2>"$dir/err" </dev/null || status=$?
  problem=""
  if [ "$status" != 1 ]; then
    problem="exit status $status, want 1"
  elif [ "$(cat "$dir/err")" != "$want" ] || [ "$(wc -l <"$dir/err")" != 1 ]; then
    problem="stderr is not the one line wanted"
  elif [ -s "$dir/out" ]; then
    problem="something on stdout"
  elif [ -e "$dir/config" ] || [ -e "$dir/state" ]; then
    problem="a directory was created"
  fi
  if [ -n "$problem" ]; then
    echo "FAIL (QT_QPA_PLATFORM $platform): $problem" >&2
    sed 's/^/  stderr: /' "$dir/err" >&2
    failed=1
  fi
  rm -rf "$dir/config" "$dir/state"
done
[ "$failed" = 0 ] && echo "ok"
exit "$failed"
