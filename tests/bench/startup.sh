#!/usr/bin/env bash
# A bare start against /bin/true: `qevpc run DIR hwcheck` (machine.toml and
# cmos.bin read, the machine built, HWCHECK run to its end) and `qevpc info
# DIR` (the machine, its disks, drives and shelf described) each paired
# with /bin/true, ROUNDS rounds, on machines as `qevpc new` makes them: no
# fixed disk, one disk of type 1 (10 MB), of type 40 (40 MB), the 300 MB
# high-capacity unit (type 33), and two type 40 disks.  What grows with the
# disk's size shows as the rows for types 1, 40 and 33 part.
#   startup.sh QEVPC WORKDIR [ROUNDS]
set -eu
. "$(dirname "$0")/lib.sh"
bench_args 21 "$@"

# name: qevpc new options
machines=(
    "plain:"
    "type1:--hd0 1"
    "type40:--hd0 40"
    "type33:--hd0 33"
    "two40:--hd0 40 --hd1 40"
)
for entry in "${machines[@]}"; do
    name=${entry%%:*}
    rm -rf "${W:?}/$name"
    # shellcheck disable=SC2086
    "$Q" new "$W/$name" ${entry#*:} >/dev/null
done
for what in "run DIR hwcheck" "info DIR"; do
    for entry in "${machines[@]}"; do
        name=${entry%%:*}
        cmd=(${what/DIR/$W/$name})
        "$Q" "${cmd[@]}" >/dev/null 2>&1  # warm the page cache
        ours=() theirs=()
        for _ in $(seq "$ROUNDS"); do
            timed ours "$Q" "${cmd[@]}"
            timed theirs /bin/true
        done
        report "qevpc ${what} ($name)" ours theirs /bin/true
    done
done
