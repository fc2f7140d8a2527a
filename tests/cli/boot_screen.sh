#!/bin/bash
# `qevpc boot` at a real terminal (a tmux pane) shows exactly the machine's
# screen: after each action of the machine menu (an eject, the reset
# button), on a terminal of 24 rows following the DOS prompt down to row 25,
# and in its --cast, each screen at the moment the terminal showed it.  The
# machine's own screens are those of headless boots of machines in the
# same state.
# Usage: boot_screen.sh QEVPC_BINARY WORKDIR
source "$(dirname "$0")/lib/checks.sh"
source "$(dirname "$0")/lib/tmux.sh"
command -v tmux >/dev/null || { echo "tmux is not installed" >&2; exit 1; }
source "$(dirname "$0")/lib/casts.sh"

stripped() { sed 's/ *$//' "$@"; }
# same_screen WHAT FILE [FIRST_ROW]: the pane holds the machine's rows from
# FIRST_ROW (1) on, as FILE (a --screen) has them.
same_screen() {  # what file [first row]
    local rows
    rows=$(pane | wc -l)
    diff <(pane | stripped) <(tail -n +"${3:-1}" "$2" | head -"$rows" | stripped) >"$W/diff.txt"
    local ok=$?
    check "$1 $(cat "$W/diff.txt")" $ok
}

for m in m h; do "$Q" new "$W/$m" --hd0 40 --blank-disks >/dev/null || exit 1; done
"$Q" boot "$W/h" --keys '' --screen "$W/prepmenu.txt"
"$Q" eject "$W/h" A:
"$Q" boot "$W/h" --keys '' --screen "$W/noboot.txt"

# --- The machine menu's actions leave the machine's screen alone -----------
start_pane "TERM=xterm-256color $Q boot $W/m 2>$W/err"
must_show "System Preparation Menu"
wait_for "Exit Setup Program"
send F12
must_show "Power off the machine"
pick_on_menu "Eject the diskette from A:" || exit 1
gone "Back to the machine"
same_screen "after an eject the terminal shows the machine's screen" "$W/prepmenu.txt"
send F12
must_show "Power off the machine"
pick_on_menu "Reset the machine" || exit 1
must_show "No boot device"
wait_for "(F12: the machine menu)"
sleep 0.3
same_screen "after the reset button the terminal shows the new screen alone" "$W/noboot.txt"
send F12
must_show "Power off the machine"
send End Enter
wait_for "EXIT=0"

# --- 24 rows, the prompt at the bottom, and the cast's times ---------------
"$Q" new "$W/d" --hd0 40 --blank-disks >/dev/null || exit 1
"$Q" new "$W/e" --hd0 40 --blank-disks >/dev/null || exit 1
"$Q" boot "$W/e" --keys 'Esc,"dir",Enter' --screen "$W/dir.txt"
start_pane "TERM=xterm-256color $Q boot $W/d --cast $W/d.cast 2>$W/err" 80 24
h1=$(appears_at "System Preparation Menu")
wait_for "Exit Setup Program"
sleep 1.5
send Escape
h2=$(appears_at "Type HWSETUP or PREPMENU to start the set-up programs again.")
sleep 1.5
send -l dir
send Enter
h3=$(appears_at "File(s)")
sleep 0.5
same_screen "24 rows at the prompt: the machine's rows 2 to 25" "$W/dir.txt" 2
pane | tail -1 | grep -qF 'A:\>'
check "the prompt on the terminal's last row" $?
title | grep -qF "row 1 hidden"
ok=$?
check "the title names the hidden row 1: $(title)" $ok
send F12
must_show "Power off the machine"
send End Enter
wait_for "EXIT=0"

read -r c1 c2 c3 < <(cast_first "$W/d.cast" "System Preparation Menu" \
    "Type HWSETUP or PREPMENU to start the set-up programs again." "File(s)" | tr '\n' ' ')
check "the cast shows PREPMENU ($c1), the prompt ($c2), DIR ($c3)" \
    "$([ "$c1" != - ] && [ "$c2" != - ] && [ "$c3" != - ]; echo $?)"
# Between two screens the cast takes the time the terminal took, within
# 50 ms (the pane is looked at every 20 ms).
near() {  # what cast_from cast_to host_from host_to
    local d
    d=$(awk -v a="$2" -v b="$3" -v c="$4" -v e="$5" 'BEGIN { d = (b - a) - (e - c); printf "%.3f", d < 0 ? -d : d }')
    check "$1: the cast's interval is the terminal's (off by ${d} s)" "$(awk -v d="$d" 'BEGIN { exit !(d <= 0.05) }'; echo $?)"
}
near "PREPMENU to the prompt" "$c1" "$c2" "$h1" "$h2"
near "the prompt to DIR's listing" "$c2" "$c3" "$h2" "$h3"

finish boot_screen
