#!/usr/bin/env python3
"""The moments an asciicast v2 file first shows each of some texts.

Usage: cast_times.py CAST TEXT...

Plays the cast's output events onto an 80x25 screen of its own (the
cursor moves, erases and SGR changes the casts use; colours are ignored)
and prints, for each TEXT, the time of the first event after which a row
of the screen holds it, or "-" when none does.  Exit status 0 when every
text was found, 1 otherwise.
"""
import json
import re
import sys

CSI = re.compile(r"\x1b\[([0-9;?]*)([A-Za-z])")


def play(events, texts):
    rows, cols = 25, 80
    screen = [[" "] * cols for _ in range(rows)]
    row = col = 0
    found = {}
    for t, kind, data in events:
        if kind != "o":
            continue
        pos = 0
        while pos < len(data):
            m = CSI.match(data, pos)
            if m:
                params, final = m.group(1), m.group(2)
                if final == "H":
                    nums = [int(p) if p else 1 for p in params.split(";")] if params else [1, 1]
                    row = min(max(nums[0] - 1, 0), rows - 1)
                    col = min(max((nums[1] if len(nums) > 1 else 1) - 1, 0), cols)
                elif final == "J" and params == "2":
                    screen = [[" "] * cols for _ in range(rows)]
                pos = m.end()
                continue
            ch = data[pos]
            pos += 1
            if ch == "\x1b" or ch < " ":
                continue
            if col < cols:
                screen[row][col] = ch
                col += 1
        text = ["".join(r) for r in screen]
        for want in texts:
            if want not in found and any(want in r for r in text):
                found[want] = t
    return found


def main():
    if len(sys.argv) < 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    with open(sys.argv[1], encoding="utf-8") as f:
        header = json.loads(f.readline())
        if header.get("version") != 2:
            print("not an asciicast v2 file", file=sys.stderr)
            return 2
        events = [json.loads(line) for line in f if line.strip()]
    texts = sys.argv[2:]
    found = play(events, texts)
    for want in texts:
        print(f"{found[want]:.3f}" if want in found else "-")
    return 0 if len(found) == len(texts) else 1


if __name__ == "__main__":
    sys.exit(main())
