#!/usr/bin/env bash
# Start-up figures of the client against the engine double: milliseconds to the first drawn frame
# (read from the client's own debug log line) over several runs, resident memory after start, and
# CPU use of the idle client over 10 s. The same runs start an empty Qt window (bare_window.cpp,
# which counts its first frame the same way), printed beside the client's figure: the difference
# is what the client itself costs. Not run by the test suite.
#   bench/startup/run.sh [build-dir] [runs]     (QT_QPA_PLATFORM=xcb under xvfb-run works too)
set -euo pipefail
build=${1:-build}
runs=${2:-5}
client="$build/bin/orvalis-desktop"
bare="$build/bin/orvalis-bare-window"
for program in "$client" "$bare"; do
  [ -x "$program" ] || { echo "no $program: build first" >&2; exit 1; }
done
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
hz=$(getconf CLK_TCK)

start_program() {  # $1: program, $2: HOME; prints the pid, stderr goes to $2/err
  HOME="$2" SPDLOG_LEVEL=debug NO_COLOR=1 "$1" >/dev/null 2>"$2/err" &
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
bare_figures=()
for i in $(seq "$runs"); do
  # Bare window and client take turns, so a busy moment of the machine weighs on both alike.
  home=$(mktemp -d)
  pid=$(start_program "$bare" "$home")
  bare_figures+=("$(wait_first_frame "$home")")
  kill "$pid"; wait "$pid" 2>/dev/null || true
  rm -rf "$home"

  home=$(mktemp -d)
  pid=$(start_program "$client" "$home")
  figures+=("$(wait_first_frame "$home")")
  if [ "$i" -eq "$runs" ]; then
    sleep 3  # let the start-up reads finish
    rss=$(awk '/VmRSS/ {print $2}' "/proc/$pid/status")
    t0=$(cpu_ticks "$pid"); sleep 10; t1=$(cpu_ticks "$pid")
  fi
  kill "$pid"; wait "$pid" 2>/dev/null || true
  rm -rf "$home"
done

summary() {  # figures...; prints "min A  median B  max C"
  local sorted
  sorted=$(printf '%s\n' "$@" | sort -n)
  echo "min $(echo "$sorted" | head -1)  median $(echo "$sorted" | sed -n "$(( ($# + 1) / 2 ))p")  max $(echo "$sorted" | tail -1)"
}
echo "first frame (ms) over $runs runs"
printf '  %-12s %s\n' "client:" "${figures[*]}" "bare window:" "${bare_figures[*]}"
printf '  %-12s %s\n' "client:" "$(summary "${figures[@]}")" "bare window:" "$(summary "${bare_figures[@]}")"
echo "resident memory after start: $((rss / 1024)) MiB"
awk -v a="$t0" -v b="$t1" -v hz="$hz" 'BEGIN { printf "idle CPU over 10 s: %.2f %% of one core (%d ticks)\n", (b - a) / hz / 10 * 100, b - a }'
