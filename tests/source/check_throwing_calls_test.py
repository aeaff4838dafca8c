#!/usr/bin/env python3
"""The source check names exactly the lines a fixture marks, and nothing it lets through."""
import pathlib
import re
import subprocess
import sys

HERE = pathlib.Path(__file__).resolve().parent
CHECK = HERE.parent.parent / "scripts" / "check-throwing-calls"

# fixture, the mark on each line the check must name, the words each finding carries
CASES = [
    ("threads.cpp", "// bare", "a bare thread"),
]


def main():
    failed = False
    for name, mark, words in CASES:
        fixture = HERE.parent / "fixtures" / "source" / name
        expected = [i + 1 for i, line in enumerate(fixture.read_text().split("\n")) if mark in line]
        run = subprocess.run([sys.executable, str(CHECK), str(fixture)], capture_output=True,
                             text=True)
        found = [int(m.group(1)) for m in re.finditer(r":(\d+): " + re.escape(words), run.stdout)]
        if found != expected or run.returncode != (1 if expected else 0):
            print(f"{name}: expected findings on lines {expected} (exit {1 if expected else 0}), "
                  f"got {found} (exit {run.returncode}):\n{run.stdout}{run.stderr}")
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
