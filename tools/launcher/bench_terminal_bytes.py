#!/usr/bin/env python3
"""Bytes the terminal front end sends per highlight-bar move.

Runs `qevpc run DIR hwsetup` on a pseudo-terminal of 80x25, waits for the
Main Setup Menu, presses Down and Up in turn and counts the bytes written
to the terminal after each key until the output settles.

usage: bench_terminal_bytes.py QEVPC MACHINE_DIR [MOVES]
"""
import fcntl
import os
import pty
import select
import struct
import sys
import termios
import time


def read_until_quiet(fd, quiet=0.15, limit=5.0):
    data = b""
    end = time.time() + limit
    while time.time() < end:
        r, _, _ = select.select([fd], [], [], quiet)
        if not r:
            break
        try:
            chunk = os.read(fd, 65536)
        except OSError:
            break
        if not chunk:
            break
        data += chunk
    return data


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    qevpc, machine = sys.argv[1], sys.argv[2]
    moves = int(sys.argv[3]) if len(sys.argv) > 3 else 40
    pid, fd = pty.fork()
    if pid == 0:
        os.environ["TERM"] = "xterm-256color"
        os.execv(qevpc, [qevpc, "run", machine, "hwsetup"])
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
    first = read_until_quiet(fd, quiet=0.5)
    sizes = []
    for i in range(moves):
        os.write(fd, b"\x1bOB" if i % 2 == 0 else b"\x1bOA")  # keypad mode arrows
        sizes.append(len(read_until_quiet(fd)))
    os.write(fd, b"\x1b")
    read_until_quiet(fd, quiet=0.5)
    os.waitpid(pid, 0)
    sizes.sort()
    print(f"first screen: {len(first)} bytes")
    print(f"bar moves: {moves}, bytes per move: min {sizes[0]}, median {sizes[len(sizes) // 2]}, max {sizes[-1]}")


if __name__ == "__main__":
    main()
