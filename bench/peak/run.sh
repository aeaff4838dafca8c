#!/usr/bin/env bash
# Peak resident memory (VmHWM) of the client while it reads a large engine reply at start, against
# the engine double: a 16 MiB `config show --json` (ORVALIS_DOUBLE_CONFIG_SHOW_PAD_KB=16384), and a
# `list --json` catalog of 100,000 models (about 27 MB, written as the double's list.json fixture).
# Each scene starts the client, waits until the engine commands of its start-up have ended (at
# least 8 s, at most 30 s), and prints the peak and what is still resident then. The load average
# is printed with the figures. Not run by the test suite.
#   bench/peak/run.sh [build-dir] [scene]     (scene: settings_16mb or catalog_100k; default both)
set -euo pipefail
build=${1:-build}
only=${2:-}
client="$build/bin/orvalis-desktop"
[ -x "$client" ] || { echo "no $client: build first" >&2; exit 1; }
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

catalog_fixture() {  # $1: folder; writes list.json of 100,000 models, a tenth of them installed
  python3 - "$1/list.json" <<'PY'
import json, sys
cats = ["chat", "translate", "asr", "ocr", "embed", "image", "research", "write"]
quants = ["q4_k_m", "q8_0", "q6_k", "q5_k_m", "q3_k_m"]
with open(sys.argv[1], "w") as out:
    out.write('{"models": [\n')
    for i in range(20000):
        for j, q in enumerate(quants):
            tier = f"{i % 4 + 1}b"
            m = {"id": f"Fam{i}-{tier}-{q}", "family": f"Fam{i}", "tier": tier,
                 "variant": f"{tier}-{q}", "quant": q, "category": cats[i % 8], "params": tier,
                 "minMemoryGb": 4 + j, "size_bytes": (j + 1) * 1000000000 + i * 1000,
                 "installed": i % 10 == 0, "ready": i % 10 == 0, "slots": [cats[i % 8]],
                 "fit": {"level": "perfect", "estTps": 40.5}}
            out.write(("" if i == 0 and j == 0 else ",\n") + json.dumps(m))
    out.write("\n]}\n")
PY
}

# An engine port of its own for the client in $1, so no other run's server answers it.
own_port() {
  local port
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  mkdir -p "$1/.orvalis/profiles/default"
  echo "serve_port = $port" >"$1/.orvalis/profiles/default/config.toml"
}

# Whether every engine command in the log $1 has ended (the double writes an end line at exit).
all_ended() {
  python3 - "$1" <<'PY'
import json, sys
began, ended = set(), set()
for line in open(sys.argv[1], encoding="utf-8", errors="replace"):
    try:
        rec = json.loads(line)
    except json.JSONDecodeError:
        continue
    # The engine server (`serve --port`) runs on: it is no command of the start-up.
    if "argv" in rec and "pid" in rec and rec["argv"][:2] != ["serve", "--port"]:
        began.add(rec["pid"])
    elif "end" in rec:
        ended.add(rec["end"])
sys.exit(0 if began and began <= ended else 1)
PY
}

status_kb() { awk -v k="$2:" '$1 == k {print $2}' "/proc/$1/status"; }

scene() {  # $1: name, $2...: VAR=value of the double
  local name=$1; shift
  local home="$work/home-$name" log="$work/log-$name"
  mkdir -p "$home/tmp"; : >"$log"
  own_port "$home"
  env HOME="$home" TMPDIR="$home/tmp" ORVALIS_DOUBLE_LOG="$log" ORVALIS_DOUBLE_LOG_TIMES=1 "$@" \
    "$client" >/dev/null 2>"$home/err" &
  local pid=$!
  local waited=0
  sleep 8
  waited=8
  until all_ended "$log" || [ "$waited" -ge 30 ]; do sleep 1; waited=$((waited + 1)); done
  local hwm rss
  hwm=$(status_kb "$pid" VmHWM)
  rss=$(status_kb "$pid" VmRSS)
  kill "$pid"; wait "$pid" 2>/dev/null || true
  echo "peak resident memory, $name: $((hwm / 1024)) MiB (goal 400 MiB at most; resident after ${waited} s: $((rss / 1024)) MiB)"
}

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
if [ -z "$only" ] || [ "$only" = settings_16mb ]; then
  scene settings_16mb ORVALIS_DOUBLE_CONFIG_SHOW_PAD_KB=16384
fi
if [ -z "$only" ] || [ "$only" = catalog_100k ]; then
  mkdir -p "$work/fixtures"
  catalog_fixture "$work/fixtures"
  echo "catalog reply: $(( $(stat -c %s "$work/fixtures/list.json") / 1000000 )) MB"
  scene catalog_100k ORVALIS_DOUBLE_FIXTURES="$work/fixtures"
fi
echo "load average: $load_before before, $(cut -d' ' -f1-3 /proc/loadavg) after"
