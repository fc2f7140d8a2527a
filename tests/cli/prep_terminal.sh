#!/bin/bash
# FLOPGEN in a real terminal (a tmux pane), the way an operator makes a
# 360 KB system diskette: the menu, FORMAT's prompt, a blank diskette put in
# through the F12 machine menu, the Enter it asks for, the wrong diskette at
# the final prompt and the set-up diskette back; the new diskette is then
# read with fsck.fat and mtools.
# Usage: prep_terminal.sh QEVPC_BINARY WORKDIR
set -u
Q=$1
W=$2
rm -rf "$W"
mkdir -p "$W"
command -v tmux >/dev/null || { echo "tmux is not installed" >&2; exit 1; }
SOCK="qevpc-prep-$$"
T() { tmux -L "$SOCK" "$@"; }
trap 'T kill-server 2>/dev/null' EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
wait_for() {  # TEXT: until the pane shows it (about 10 s at most)
    local i
    for ((i = 0; i < 100; i++)); do
        T capture-pane -t qv -p 2>/dev/null | grep -qF -- "$1" && return 0
        sleep 0.1
    done
    fail "the pane never showed '$1'; it shows:"
    T capture-pane -t qv -p >&2 2>/dev/null
    return 1
}
# pick_on_menu TEXT: Down until the highlighted line of the open box holds TEXT, then Enter.
pick_on_menu() {
    local i
    for ((i = 0; i < 12; i++)); do
        T capture-pane -t qv -p -e | grep -F $'\e[7m' | grep -qF -- "$1" && { T send-keys -t qv Enter; return 0; }
        T send-keys -t qv Down
        sleep 0.2
    done
    fail "no menu line '$1'"
    return 1
}

"$Q" new "$W/m" >/dev/null || exit 1
T -f /dev/null new-session -d -s qv -x 80 -y 25 \
    "TERM=xterm-256color $Q run $W/m flopgen 2>$W/err; echo \"EXIT=\$?\"; sleep 60"
T set -g status off

wait_for "Copy DOS System Diskette Menu" || exit 1
T send-keys -t qv Down Down    # Make DOS Diskette (360KB) on A:
sleep 0.3
T send-keys -t qv Enter
wait_for "Insert new diskette for drive A:" || exit 1
wait_for "Be sure to use a 360 KB diskette for the new diskette."

T send-keys -t qv F12
wait_for "Power off the machine" || exit 1
pick_on_menu "Insert a diskette in A:"
wait_for "Shelf: insert in A:"
pick_on_menu "blank-360k-1.img"
# Back at the machine, not in its menu.
for ((i = 0; i < 50; i++)); do
    T capture-pane -t qv -p | grep -qF "Power off the machine" || break
    sleep 0.1
done
T capture-pane -t qv -p | grep -qF "Power off the machine" && fail "the machine menu stayed open after the insert"
T send-keys -t qv Enter
wait_for "Replace QEV Setup Disk into drive A:" || exit 1
wait_for "and press any key when ready..."
T send-keys -t qv Space
wait_for "*** INCORRECT DISK ***"

T send-keys -t qv F12
wait_for "Power off the machine"
pick_on_menu "Insert a diskette in A:"
wait_for "Shelf: insert in A:"
pick_on_menu "setup-1200k.img"
sleep 0.3
T send-keys -t qv Space
wait_for "EXIT=0"

D="$W/m/shelf/blank-360k-1.img"
fsck.fat -n "$D" >"$W/fsck.txt" 2>&1 || fail "fsck.fat -n: $(cat "$W/fsck.txt")"
MTOOLS_SKIP_CHECK=1 mdir -i "$D" -a :: >"$W/dir.txt" 2>&1
for f in "IO       SYS" "MSDOS    SYS" "COMMAND  COM" "CONFIG   SYS" "FORMAT   COM" "DISKCOPY COM" "ZIZIZ    EXE" "AUTOEXEC BAT"; do
    grep -q "^$f" "$W/dir.txt" || fail "the new diskette has no $f: $(cat "$W/dir.txt")"
done
grep "^FORMAT   COM" "$W/dir.txt" | grep -q "1990-03-01  12:00" || fail "FORMAT.COM lost its date: $(cat "$W/dir.txt")"
[ "$(MTOOLS_SKIP_CHECK=1 mtype -i "$D" ::AUTOEXEC.BAT | od -An -c | tr -s ' ')" = "$(printf 'echo off\r\nprompt $p$g\r\nziziz +\r\n' | od -An -c | tr -s ' ')" ] ||
    fail "AUTOEXEC.BAT"

[ "$failures" = 0 ] && echo "prep_terminal: all checks passed"
[ "$failures" = 0 ]
