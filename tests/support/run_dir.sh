# Sourced by the scripts that run korbo beside the router simulator:
#   . tests/support/run_dir.sh NAME
# makes $dir (a fresh temporary directory named after NAME) and, on every way
# out, stops the processes whose ids the script keeps in $korbo_pid and
# $sim_pid (TERM, then waits) and removes $dir.
dir="$(mktemp -d -t "korbo-$1.XXXXXX")"
sim_pid="" korbo_pid=""
cleanup() {
  for pid in $korbo_pid $sim_pid; do
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$dir"
}
trap cleanup EXIT
