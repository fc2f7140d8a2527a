#!/bin/bash
# Makes the pictures in docs/screens/ from headless runs (--png) on a
# throw-away machine with a blank 40 MB fixed disk, in the order an owner
# meets the screens: HWSETUP, the physical format, PREPMENU and its
# programs, and the machine starting from its fixed disk.
# Usage: tools/make-screens.sh [QEVPC_BINARY [OUTDIR]]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
Q=${1:-$ROOT/build/tools/qevpc}
OUT=${2:-$ROOT/docs/screens}
[ -x "$Q" ] || { echo "make-screens: no qevpc binary at $Q (build first)" >&2; exit 1; }
mkdir -p "$OUT"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
M=$WORK/pc
"$Q" new "$M" --hd0 40 --blank-disks >/dev/null

# shot NAME PROGRAM KEYS: the screen a headless run ends on.  A restart or
# a script that runs out is a normal end here.
shot() {
    local name=$1 program=$2 keys=$3
    shift 3
    "$Q" run "$M" "$program" --keys "$keys" --png "$OUT/$name.png" "$@" 2>"$WORK/err" || {
        echo "make-screens: $name: $(cat "$WORK/err")" >&2
        exit 1
    }
    echo "$OUT/$name.png"
}

shot hwsetup-main hwsetup ''
shot hwsetup-parameters hwsetup 'Enter'
shot hwsetup-change hwsetup 'Enter,Enter'
shot hwsetup-format-menu hwsetup 'Down,Enter'
shot hwsetup-bad-tracks hwsetup 'Down,Enter,Enter,"100",Enter,"2",Enter,"415",Enter,"0",Enter'

# A format in progress: paced to 10 times the machine's own speed and
# stopped (SIGTERM) while the cylinders count; --png still writes the
# screen of the stop.  The disk is formatted afterwards in full.
"$Q" run "$M" hwsetup --keys 'Down,Enter,Down,Enter,"y"' --speed 10 --png "$OUT/hwsetup-format-running.png" \
    2>/dev/null &
pid=$!
sleep 9
kill -TERM $pid
wait $pid || true
echo "$OUT/hwsetup-format-running.png"
shot hwsetup-format-done hwsetup 'Down,Enter,Down,Enter,"y"'

shot prepmenu-main prepmenu ''
shot flopgen-menu prepmenu 'Enter'
shot slicehd-menu prepmenu 'Down,Enter'
"$Q" run "$M" prepmenu --keys 'Down,Enter,Down,Enter,"y"' 2>/dev/null  # partitions and restarts
shot volprep-menu prepmenu 'Enter'
shot volprep-format prepmenu 'Down,Down,Enter,End,Up,Enter,"y",Enter,"AT1",Enter'
shot sysload-menu prepmenu 'Down,Down,Down,Enter'
# The copy of the README's walk-through (ANSI.SYS, a RAM drive of 360 KB),
# so that the machine starts from C: as the walk-through shows it.
"$Q" run "$M" prepmenu \
    --keys 'Down,Down,Down,Enter,Down,Enter,End,Enter,Down,Enter,Down,Down,Enter,"360",Enter,End,Up,Enter,Esc,Esc' \
    >/dev/null 2>&1

# The machine starting from its fixed disk (the walk-through's last step),
# where this build has `boot`.
if "$Q" boot --help >/dev/null 2>&1; then
    shot_boot() {
        "$Q" eject "$M" A: >/dev/null 2>&1 || true
        # SYSLOAD's AUTOEXEC.BAT runs, and the C:\> prompt waits.
        "$Q" boot "$M" --keys '' --png "$OUT/boot.png" 2>"$WORK/err" || {
            echo "make-screens: boot: $(cat "$WORK/err")" >&2
            exit 1
        }
        echo "$OUT/boot.png"
    }
    shot_boot
else
    echo "make-screens: this qevpc has no 'boot' command; boot.png not made" >&2
fi
