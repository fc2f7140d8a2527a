#!/bin/bash
# FLOPGEN in a real terminal (a tmux pane), the way an operator makes a
# 360 KB system diskette: the menu, FORMAT's prompt, a blank diskette put in
# through the F12 machine menu, the Enter it asks for, the wrong diskette at
# the final prompt and the set-up diskette back; the new diskette is then
# read with fsck.fat and mtools.
# Usage: prep_terminal.sh QEVPC_BINARY WORKDIR
source "$(dirname "$0")/lib/checks.sh"
source "$(dirname "$0")/lib/tmux.sh"
command -v tmux >/dev/null || { echo "tmux is not installed" >&2; exit 1; }

"$Q" new "$W/m" >/dev/null || exit 1
start_pane "TERM=xterm-256color $Q run $W/m flopgen 2>$W/err"

must_show "Copy DOS System Diskette Menu"
keys Down Down    # Make DOS Diskette (360KB) on A:
send Enter
must_show "Insert new diskette for drive A:"
wait_for "Be sure to use a 360 KB diskette for the new diskette."

send F12
must_show "Power off the machine"
pick_on_menu "Insert a diskette in A:"
wait_for "Shelf: insert in A:"
pick_on_menu "blank-360k-1.img"
gone "Power off the machine"
check "back at the machine after the insert, not in its menu" $?
send Enter
must_show "Replace QEV Setup Disk into drive A:"
wait_for "and press any key when ready..."
send Space
wait_for "*** INCORRECT DISK ***"

send F12
wait_for "Power off the machine"
pick_on_menu "Insert a diskette in A:"
wait_for "Shelf: insert in A:"
pick_on_menu "setup-1200k.img"
sleep 0.3
send Space
wait_for "EXIT=0"

D="$W/m/shelf/blank-360k-1.img"
fsck.fat -n "$D" >"$W/fsck.txt" 2>&1
ok=$?
check "fsck.fat -n: $(cat "$W/fsck.txt")" $ok
MTOOLS_SKIP_CHECK=1 mdir -i "$D" -a :: >"$W/dir.txt" 2>&1
for f in "IO       SYS" "MSDOS    SYS" "COMMAND  COM" "CONFIG   SYS" "FORMAT   COM" "DISKCOPY COM" "ZIZIZ    EXE" "AUTOEXEC BAT"; do
    grep -q "^$f" "$W/dir.txt"
    ok=$?
    check "the new diskette has $f: $(cat "$W/dir.txt")" $ok
done
grep "^FORMAT   COM" "$W/dir.txt" | grep -q "1990-03-01  12:00"
ok=$?
check "FORMAT.COM keeps its date: $(cat "$W/dir.txt")" $ok
[ "$(MTOOLS_SKIP_CHECK=1 mtype -i "$D" ::AUTOEXEC.BAT | od -An -c | tr -s ' ')" = "$(printf 'echo off\r\nprompt $p$g\r\nziziz +\r\n' | od -An -c | tr -s ' ')" ]
check "AUTOEXEC.BAT" $?

finish prep_terminal
