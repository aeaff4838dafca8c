#!/usr/bin/env bash
# Start-up figures of the client against the engine double: milliseconds to the first drawn frame
# (read from the client's own debug log line) over several runs, resident memory after start, and
# CPU use of the idle client over 10 s. Not run by the test suite.
#   bench/startup/run.sh [build-dir] [runs]     (QT_QPA_PLATFORM=xcb under xvfb-run works too)
set -euo pipefail
build=${1:-build}
runs=${2:-5}
client="$build/bin/orvalis-desktop"
[ -x "$client" ] || { echo "no $client: build first" >&2; exit 1; }
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
hz=$(getconf CLK_TCK)

start_client() {  # $1: HOME; prints the pid, stderr goes to $1/err
  HOME="$1" SPDLOG_LEVEL=debug NO_COLOR=1 "$client" >/dev/null 2>"$1/err" &
  echo $!
}
wait_first_frame() {  # $1: HOME; prints the milliseconds
  for _ in $(seq 200); do
    if ms=$(grep -o 'first frame drawn after [0-9]*' "$1/err" 2>/dev/null | grep -o '[0-9]*$'); then
      echo "$ms"; return 0
    fi
    sleep 0.05
  done
  echo "no first frame" >&2; return 1
}
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

figures=()
for i in $(seq "$runs"); do
  home=$(mktemp -d)
  pid=$(start_client "$home")
  figures+=("$(wait_first_frame "$home")")
  if [ "$i" -eq "$runs" ]; then
    sleep 3  # let the start-up reads finish
    rss=$(awk '/VmRSS/ {print $2}' "/proc/$pid/status")
    t0=$(cpu_ticks "$pid"); sleep 10; t1=$(cpu_ticks "$pid")
  fi
  kill "$pid"; wait "$pid" 2>/dev/null || true
  rm -rf "$home"
done

sorted=$(printf '%s\n' "${figures[@]}" | sort -n)
echo "first frame (ms) over $runs runs: ${figures[*]}"
echo "  min $(echo "$sorted" | head -1)  median $(echo "$sorted" | sed -n "$(( (runs + 1) / 2 ))p")  max $(echo "$sorted" | tail -1)"
echo "resident memory after start: $((rss / 1024)) MiB"
awk -v a="$t0" -v b="$t1" -v hz="$hz" 'BEGIN { printf "idle CPU over 10 s: %.2f %% of one core (%d ticks)\n", (b - a) / hz / 10 * 100, b - a }'
