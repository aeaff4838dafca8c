#!/usr/bin/env bash
# Start-up figures of the client against the engine double: milliseconds to the first drawn frame
# (read from the client's own debug log line) over several runs, resident memory after start, the
# engine commands of the first 5 s, and CPU use and engine commands of the idle client (on its
# first page, the engine page) over 15 s. The same runs start an empty Qt window that registers the
# same embedded faces (bare_window.cpp, which counts its first frame the same way), printed beside
# the client's figure: the difference is what the client itself costs. The load average is printed
# with the figures. Not run by the test suite.
#   bench/startup/run.sh [build-dir] [runs]     (QT_QPA_PLATFORM=xcb under xvfb-run works too)
set -euo pipefail
build=${1:-build}
runs=${2:-9}
client="$build/bin/orvalis-desktop"
bare="$build/bin/orvalis-bare-window"
for program in "$client" "$bare"; do
  [ -x "$program" ] || { echo "no $program: build first" >&2; exit 1; }
done
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
hz=$(getconf CLK_TCK)

# The engine double's log lies outside HOME: its server may still write to it while HOME goes.
commands=$(mktemp)
trap 'rm -f "$commands"' EXIT
# The kernel gives a process's start only in clock ticks (10 ms), a quarter of the figure measured:
# the program is started by a launcher that reads the boot clock and its own processor clock just
# before it becomes the program, into $HOME/launch, and the program prints both clocks at its first
# frame, so both figures count from that moment to the nanosecond.
LAUNCH='import os, sys, time
with open(sys.argv[1], "w") as out:
    out.write(f"{time.clock_gettime_ns(time.CLOCK_BOOTTIME)} {time.process_time_ns()}\n")
os.execv(sys.argv[2], sys.argv[2:])'
# Each run has a temporary folder of its own, as a user's machine has one with only the client's own
# few files in it: the client's start-up sweep of leftover speech files reads that folder, and the
# shared one of this machine may hold whatever else ran here.
start_program() {  # $1: program, $2: HOME; prints the pid, stderr goes to $2/err
  : >"$commands"
  mkdir -p "$2/tmp"
  HOME="$2" TMPDIR="$2/tmp" SPDLOG_LEVEL=debug NO_COLOR=1 ORVALIS_DOUBLE_LOG="$commands" ORVALIS_DOUBLE_LOG_TIMES=1 \
    python3 -c "$LAUNCH" "$2/launch" "$1" >/dev/null 2>"$2/err" &
  echo $!
}
commands_in() {  # $1: the double's log; prints the count of engine commands in it
  grep -c '"argv"' "$1" 2>/dev/null || true
}
wait_first_frame() {  # $1: HOME; prints the milliseconds of wall time and of processor time
  local clocks
  for _ in $(seq 200); do
    if clocks=$(grep -o 'clocks [0-9]* ns boot, [0-9]* ns processor' "$1/err" 2>/dev/null); then
      read -r boot0 cpu0 <"$1/launch"
      echo "$clocks" | awk -v boot0="$boot0" -v cpu0="$cpu0" \
        '{ printf "%.2f %.2f\n", ($2 - boot0) / 1e6, ($5 - cpu0) / 1e6 }'
      return 0
    fi
    sleep 0.05
  done
  echo "no first frame" >&2; return 1
}
remove_home() {  # $1: HOME; the double's engine server may still write there for a moment
  for _ in 1 2 3 4 5; do rm -rf "$1" 2>/dev/null && return 0; sleep 0.2; done
  echo "could not remove $1" >&2
}
monotonic_us() { python3 -c 'import time; print(time.monotonic_ns() // 1000)'; }
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
# An engine port of its own for the client started in $1: the server of the run before may still
# answer on the default port for a moment, and a client that found it up would watch an engine
# that then goes away.
own_port() {
  local port
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  mkdir -p "$1/.orvalis/profiles/default"
  echo "serve_port = $port" >"$1/.orvalis/profiles/default/config.toml"
}

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
figures=()
bare_figures=()
cpu_figures=()
bare_cpu=()
for i in $(seq "$runs"); do
  # Bare window and client take turns, so a busy moment of the machine weighs on both alike.
  home=$(mktemp -d)
  pid=$(start_program "$bare" "$home")
  read -r ms cpu_ms <<<"$(wait_first_frame "$home")"
  bare_figures+=("$ms"); bare_cpu+=("$cpu_ms")
  kill "$pid"; wait "$pid" 2>/dev/null || true
  remove_home "$home"

  home=$(mktemp -d)
  own_port "$home"
  started=$(date +%s%N)
  started_us=$(monotonic_us)
  pid=$(start_program "$client" "$home")
  read -r ms cpu_ms <<<"$(wait_first_frame "$home")"
  figures+=("$ms"); cpu_figures+=("$cpu_ms")
  if [ "$i" -eq "$runs" ]; then
    # Up to 5 s after the start: the start-up reads.
    sleep "$(awk -v a="$started" -v b="$(date +%s%N)" 'BEGIN { d = 5 - (b - a) / 1e9; print (d > 0 ? d : 0) }')"
    early=$("$(dirname "$0")/commands.py" "$commands" "$started_us" 5)
    rss=$(awk '/VmRSS/ {print $2}' "/proc/$pid/status")
    c0=$(commands_in "$commands")
    t0=$(cpu_ticks "$pid"); sleep 15; t1=$(cpu_ticks "$pid")
    idle_commands=$(( $(commands_in "$commands") - c0 ))
  fi
  kill "$pid"; wait "$pid" 2>/dev/null || true
  remove_home "$home"
done

summary() {  # figures...; prints "min A  median B  max C"
  local sorted
  sorted=$(printf '%s\n' "$@" | sort -n)
  echo "min $(echo "$sorted" | head -1)  median $(echo "$sorted" | sed -n "$(( ($# + 1) / 2 ))p")  max $(echo "$sorted" | tail -1)"
}
echo "first frame (ms) over $runs runs"
printf '  %-12s %s\n' "client:" "${figures[*]}" "bare window:" "${bare_figures[*]}"
printf '  %-12s %s\n' "client:" "$(summary "${figures[@]}")" "bare window:" "$(summary "${bare_figures[@]}")"
median() { printf '%s\n' "$@" | sort -n | sed -n "$(( ($# + 1) / 2 ))p"; }
awk -v c="$(median "${figures[@]}")" -v b="$(median "${bare_figures[@]}")" \
  'BEGIN { printf "  ratio of the medians: %.2f (goal 1.15 at most)\n", c / b }'
echo "processor time to the first frame (ms, all threads; a busy machine hardly changes it)"
printf '  %-12s %s\n' "client:" "$(summary "${cpu_figures[@]}")" "bare window:" "$(summary "${bare_cpu[@]}")"
awk -v c="$(median "${cpu_figures[@]}")" -v b="$(median "${bare_cpu[@]}")" \
  'BEGIN { printf "  ratio of the medians: %.2f (goal 1.2 at most)\n", c / b }'
echo "resident memory 5 s after start: $((rss / 1024)) MiB (goal 64 at most)"
echo "$early"
awk -v a="$t0" -v b="$t1" -v hz="$hz" 'BEGIN { printf "idle CPU over 15 s (engine page): %.2f %% of one core (%d ticks)\n", (b - a) / hz / 15 * 100, b - a }'
echo "engine commands in those 15 s: $idle_commands"
echo "load average: $load_before before, $(cut -d' ' -f1-3 /proc/loadavg) after"
