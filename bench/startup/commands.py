#!/usr/bin/env python3
"""Engine commands of a client's first seconds, from the engine double's log written with
ORVALIS_DOUBLE_LOG_TIMES (start and end of each invocation on the system's monotonic clock).

    bench/startup/commands.py LOG START_US [SECONDS]

Prints, per command (its arguments) started within SECONDS (default 5) of START_US, how many ran
and the most of them running at the same moment, and a last line with the most of any one command.
An invocation without an end (killed, or still running) counts as running to the window's end.
"""
import json
import sys
from collections import defaultdict


def main():
    log, start = sys.argv[1], int(sys.argv[2])
    window_end = start + int(float(sys.argv[3] if len(sys.argv) > 3 else 5) * 1e6)
    began = {}  # pid: (argv text, start)
    ended = {}  # pid: end
    with open(log, encoding="utf-8", errors="replace") as f:
        for line in f:
            try:
                rec = json.loads(line)
            except json.JSONDecodeError:
                continue
            if "argv" in rec and "start_us" in rec:
                began[rec["pid"]] = (" ".join(rec["argv"]), rec["start_us"])
            elif "end" in rec:
                ended[rec["end"]] = rec["end_us"]
    runs = defaultdict(list)  # argv text: [(start, end)]
    for pid, (argv, t0) in began.items():
        if start <= t0 < window_end:
            runs[argv].append((t0, ended.get(pid, window_end)))
    worst = (0, "")
    total = 0
    for argv, spans in sorted(runs.items(), key=lambda kv: (-len(kv[1]), kv[0])):
        # Ends before starts at the same instant: one run ending as the next begins is not overlap.
        events = sorted([(t0, 1) for t0, _ in spans] + [(t1, -1) for _, t1 in spans])
        now = most = 0
        for _, step in events:
            now += step
            most = max(most, now)
        total += len(spans)
        worst = max(worst, (most, argv))
        print(f"  {len(spans):3d} × {argv}: at most {most} at once")
    print(f"engine commands in the first {(window_end - start) / 1e6:g} s: {total}")
    if worst[0] <= 1:
        print(f"most identical engine commands at once: {worst[0]} (none beside an identical one)")
    else:
        print(f"most identical engine commands at once: {worst[0]} ({worst[1]})")


if __name__ == "__main__":
    main()
