#!/usr/bin/env python3
"""What an asciicast v2 file showed, and when.

Usage:
  cast_times.py CAST TEXT...             the moment each TEXT first shows
  cast_times.py --span CAST TEXT...      that moment and the moment it goes
                                         again (the first later frame
                                         without it; the last frame's time
                                         when it stays to the end)
  cast_times.py --distinct CAST REGEX    how many different texts matching
                                         REGEX the screens showed

Plays the cast's output events onto an 80x25 screen of its own (the
cursor moves, erases and SGR changes the casts use; colours are ignored).
A TEXT never shown prints "-".  Exit status 0 when every text was found,
1 otherwise.
"""
import json
import re
import sys

CSI = re.compile(r"\x1b\[([0-9;?]*)([A-Za-z])")


def screens(events):
    """Yields (time, rows) after each output event."""
    rows, cols = 25, 80
    screen = [[" "] * cols for _ in range(rows)]
    row = col = 0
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
        yield t, ["".join(r) for r in screen]


def main():
    args = sys.argv[1:]
    mode = "first"
    if args and args[0] in ("--span", "--distinct"):
        mode = args.pop(0)[2:]
    if len(args) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    with open(args[0], encoding="utf-8") as f:
        header = json.loads(f.readline())
        if header.get("version") != 2:
            print("not an asciicast v2 file", file=sys.stderr)
            return 2
        events = [json.loads(line) for line in f if line.strip()]
    if mode == "distinct":
        pattern = re.compile(args[1])
        seen = set()
        for _, rows in screens(events):
            for r in rows:
                seen.update(pattern.findall(r))
        print(len(seen))
        return 0 if seen else 1
    texts = args[1:]
    first, gone = {}, {}
    last_t = 0.0
    for t, rows in screens(events):
        last_t = t
        for want in texts:
            shown = any(want in r for r in rows)
            if shown and want not in first:
                first[want] = t
            elif not shown and want in first and want not in gone:
                gone[want] = t
    for want in texts:
        if want not in first:
            print("-")
        elif mode == "span":
            print(f"{first[want]:.3f} {gone.get(want, last_t):.3f}")
        else:
            print(f"{first[want]:.3f}")
    return 0 if len(first) == len(texts) else 1


if __name__ == "__main__":
    sys.exit(main())
