#!/bin/bash
# The terminal front end as a person sees it, in a tmux pane: the Main
# Setup Menu drawn, the bar following the arrow keys, the F12 machine menu,
# the message of a terminal that is too small, and Esc leaving the program.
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

# F12: the machine menu over the screen, Esc back to the program.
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
send Enter
wait_for "EXIT=0"

# Too small a terminal: a message instead of the screen, the screen again
# once the terminal is large enough.
start 60 20
wait_for "needs a terminal of at least 80x25"
! pane | grep -qF "Main Setup Menu"
check "a too small terminal does not show the menu" $?
T resize-window -t qv -x 80 -y 25
wait_for "Main Setup Menu"
send Escape
wait_for "EXIT=0"

finish terminal
