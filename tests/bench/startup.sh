#!/usr/bin/env bash
# A bare start against /bin/true: `qevpc run DIR hwcheck` (machine.toml and
# cmos.bin read, the machine built, HWCHECK run to its end) paired with
# /bin/true, ROUNDS rounds, on a new machine as `qevpc new` makes it and on
# one with a 300 MB fixed disk (its image and format state opened).
#   startup.sh QEVPC WORKDIR [ROUNDS]
set -eu
. "$(dirname "$0")/lib.sh"
bench_args 50 "$@"

rm -rf "$W/plain" "$W/disk"
"$Q" new "$W/plain" >/dev/null
"$Q" new "$W/disk" --hd0 33 >/dev/null
for m in plain disk; do
    ours=() theirs=()
    "$Q" run "$W/$m" hwcheck >/dev/null 2>&1  # warm the page cache
    for _ in $(seq "$ROUNDS"); do
        timed ours "$Q" run "$W/$m" hwcheck
        timed theirs /bin/true
    done
    report "qevpc run DIR hwcheck ($m machine)" ours theirs /bin/true
done
