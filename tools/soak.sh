#!/usr/bin/env bash
# Random keys into the seven programs, headless, each run on a fresh copy of
# a prepared machine (a partitioned and formatted fixed disk, two diskette
# drives).  A run fails when it crashes, hangs (20 s), reports a sanitizer
# error or leaves a machine that no longer loads.
#   tools/soak.sh [SEED [COUNT [QEVPC]]]
# SEED defaults to the time and is printed; COUNT to 100; QEVPC to
# build/tools/qevpc.  Run i of a seed is always the same program and keys,
# so "tools/soak.sh SEED COUNT" replays a failure (the failing run's
# command line is printed as well).
set -u
seed=${1:-$(date +%s)}
count=${2:-100}
Q=$(realpath "${3:-$(dirname "$0")/../build/tools/qevpc}")
[ -x "$Q" ] || { echo "soak: no qevpc at $Q (build first)"; exit 1; }
echo "soak: seed $seed, $count runs, $Q (tools/soak.sh $seed $count to repeat)"
RANDOM=$seed
W=$(mktemp -d "${TMPDIR:-/tmp}/qevpc-soak.XXXXXX")
trap 'rm -rf "$W"' EXIT
export MTOOLS_SKIP_CHECK=1

M=$W/base
"$Q" new "$M" --hd0 2 --fdb 4 >/dev/null || { echo "soak: qevpc new failed"; exit 1; }
printf 'label: dos\nstart=17, size=20000, type=4\nstart=20017, size=21786, type=5\nstart=20034, size=21769, type=4\n' |
    sfdisk -q "$M/hd0.img" >/dev/null 2>&1
"$Q" run "$M" 'format c:' --keys '"Y",Enter' >/dev/null 2>&1
"$Q" run "$M" 'format d:' --keys '"Y",Enter' >/dev/null 2>&1
"$Q" run "$M" 'copy a:\*.* c:\' >/dev/null 2>&1

programs=(HWSETUP PREPMENU FLOPGEN SLICEHD VOLPREP SYSLOAD HWCHECK)
keys=(Up Down Left Right Enter Enter Enter Esc Tab Home End PgUp PgDn Ins Del Backspace Space
      F1 F2 F3 F4 F5 F6 F7 F8 F9 F10 '"Y"' '"N"' '"1"' '"2"' '"C"' '"3/1/1989"' '"12:30:00"' wait:1 wait:30)
failures=0
for ((i = 1; i <= count; i++)); do
    prog=${programs[RANDOM % ${#programs[@]}]}
    n=$((5 + RANDOM % 60))
    steps=""
    for ((k = 0; k < n; k++)); do steps+="${steps:+,}${keys[RANDOM % ${#keys[@]}]}"; done
    run=$W/run
    rm -rf "$run"
    cp -r --sparse=always "$M" "$run"
    timeout -k 5 20 "$Q" run "$run" "$prog" --keys "$steps" >"$W/out" 2>"$W/err"
    rc=$?
    why=""
    if [ $rc -eq 124 ] || [ $rc -eq 137 ]; then
        why="hung (no end within 20 s)"
    elif [ $rc -ge 128 ]; then
        why="ended by signal $((rc - 128))"
    elif grep -qE 'ERROR: AddressSanitizer|ERROR: LeakSanitizer|runtime error:|SUMMARY: UndefinedBehaviorSanitizer' "$W/err"; then
        why="sanitizer report: $(grep -m1 -E 'ERROR:|runtime error:' "$W/err")"
    else
        # The machine it leaves still loads.
        "$Q" cmos "$run" >/dev/null 2>"$W/load" || why="machine no longer loads: $(cat "$W/load")"
    fi
    if [ -n "$why" ]; then
        failures=$((failures + 1))
        echo "soak: run $i FAILED: $why"
        echo "  qevpc run MACHINE $prog --keys '$steps'"
        head -20 "$W/err" | sed 's/^/  | /'
    fi
done
echo "soak: $count runs, $failures failed (seed $seed)"
[ $failures = 0 ]
