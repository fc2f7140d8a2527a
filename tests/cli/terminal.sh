#!/bin/bash
# The terminal front end as a person sees it, in a tmux pane: the Main
# Setup Menu drawn, the bar following the arrow keys, the F12 machine menu
# (its harmless first item, its keys, the title that names it), a terminal
# of 24 rows, the message of a terminal that is too small, a terminal that
# cannot place the cursor, and Esc leaving the program.
# Usage: terminal.sh QEVPC_BINARY WORKDIR
source "$(dirname "$0")/lib/checks.sh"
source "$(dirname "$0")/lib/tmux.sh"
command -v tmux >/dev/null || { echo "tmux is not installed" >&2; exit 1; }

"$Q" new "$W/m" || exit 1
start() { start_pane "TERM=xterm-256color $Q run $W/m hwsetup 2>$W/err" "$1" "$2"; }  # cols rows

start 80 25
must_show "Main Setup Menu"
wait_for "Exit Setup Program"
# The bar (black on light grey: background 47) starts on the first item,
# row 9, and Down moves it to row 10.
pane_row 9 | grep -q "Display/Change System Parameters"
check "the first item on row 9" $?
bar_on 9
ok=$?
check "the bar on row 9: $(pane_row 9 | cat -v)" $ok
! bar_on 10
check "no bar on row 10 before Down" $?
send Down
wait_bar 10
ok=$?
check "Down moves the bar to row 10: $(pane_row 10 | cat -v)" $ok
! bar_on 9
check "the bar leaves row 9 after Down" $?

# The title says how to reach the machine menu; the machine's screen does not.
title | grep -qF "qevpc run $W/m hwsetup - F12 or Ctrl-]: machine menu"
ok=$?
check "the title names the run and the machine menu's keys: $(title)" $ok
! title | grep -q hidden
check "25 rows: no row is hidden" $?
! pane | grep -qF "Ctrl-]"
check "the machine's screen itself does not mention the menu" $?

# F12: the machine menu over the screen, its first item harmless and its
# keys on its last line; Enter at once, then Esc, back to the program.
send F12
wait_for "Power off the machine"
menu=$(pane | grep -oE 'Back to the machine|Insert a diskette in A:|Eject the diskette from A:|Reset the machine|Power off the machine' | tr '\n' '|')
[ "$menu" = "Back to the machine|Insert a diskette in A:|Eject the diskette from A:|Reset the machine|Power off the machine|" ]
check "the menu's items in order, the power switch last: $menu" $?
T capture-pane -t qv -p -e | grep -F $'\e[7m' | grep -qF "Back to the machine"
check "the menu opens on 'Back to the machine'" $?
wait_for "Up, Down: move   Enter: choose   Esc: back"
send Enter
gone "Power off the machine"
check "Enter on the first item closes the menu" $?
wait_for "Main Setup Menu"
! pane | grep -q "EXIT="
check "Enter on the first item leaves the program running" $?
send F12
wait_for "Power off the machine"
send Escape
gone "Power off the machine"
check "Esc closes the machine menu" $?
wait_for "Main Setup Menu"

# Esc leaves HWSETUP; its last screen stays in the terminal.
send Escape
wait_for "EXIT=0"
wait_for "Exiting Setup."

# F12, power off: the run ends with status 0 at once.
start 80 25
must_show "Main Setup Menu"
send F12
wait_for "Power off the machine"
send End Enter
wait_for "EXIT=0"

# 80x24: 24 of the 25 rows, the first 24 while the program writes all of
# them and keeps its cursor hidden, exactly as the machine holds them; the
# title names the hidden row 25 and what it holds; the menu still opens.
"$Q" new "$W/h" >/dev/null || exit 1
"$Q" run "$W/h" hwsetup --keys '' --screen "$W/h.txt"
start 80 24
must_show "Main Setup Menu"
wait_for "Exit Setup Program"
! pane | grep -qF "needs a terminal"
check "a terminal of 24 rows is not refused" $?
diff <(pane | sed 's/ *$//') <(head -24 "$W/h.txt" | sed 's/ *$//') >"$W/diff24.txt"
ok=$?
check "24 rows: the machine's rows 1 to 24 as they stand $(cat "$W/diff24.txt")" $ok
row25=$(sed -n 25p "$W/h.txt" | sed 's/^ *//; s/ *$//')
title | grep -qF "row 25 hidden${row25:+: $row25}"
ok=$?
check "the title names the hidden row 25 and its text: $(title)" $ok
send F12
wait_for "Power off the machine"
send Escape
gone "Power off the machine"
check "Esc closes the machine menu at 80x24" $?
send Escape
wait_for "EXIT=0"

# Too small a terminal: a message instead of the screen, the screen again
# once the terminal is large enough.
start 60 20
wait_for "needs a terminal of at least 80x24"
! pane | grep -qF "Main Setup Menu"
check "a too small terminal does not show the menu" $?
T resize-window -t qv -x 80 -y 25
wait_for "Main Setup Menu"
send Escape
wait_for "EXIT=0"

# A terminal that cannot place the cursor is refused, as an unknown one is.
for term in dumb no-such-terminal; do
    start_pane "TERM=$term $Q run $W/m hwsetup" 200 25  # the message on one line
    wait_for "EXIT=2"
    case $term in
    dumb) wait_for "cannot use this terminal: TERM=dumb cannot place the cursor" ;;
    *) wait_for "cannot use this terminal: TERM=$term is not a known terminal type" ;;
    esac
    ! pane | grep -qF "Setup Utility"
    check "TERM=$term: nothing of the machine's screen is drawn" $?
done

finish terminal
