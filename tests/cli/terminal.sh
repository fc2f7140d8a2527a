#!/bin/bash
# The terminal front end as a person sees it, in a tmux pane: the Main
# Setup Menu drawn, the bar following the arrow keys, the F12 machine menu,
# the message of a terminal that is too small, and Esc leaving the program.
# Usage: terminal.sh QEVPC_BINARY WORKDIR
set -u
Q=$1
W=$2
rm -rf "$W"
mkdir -p "$W"
command -v tmux >/dev/null || { echo "tmux is not installed" >&2; exit 1; }
# One tmux server of our own per session started (never the user's).
SESSIONS=0
SOCK="qevpc-test-$$-0"
T() { tmux -L "$SOCK" "$@"; }
trap 'T kill-server 2>/dev/null' EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# wait_for TEXT: until the pane shows TEXT (at most about 10 s).
wait_for() {
    local i
    for ((i = 0; i < 100; i++)); do
        T capture-pane -t qv -p 2>/dev/null | grep -qF -- "$1" && return 0
        sleep 0.1
    done
    fail "the pane never showed '$1'; it shows:"
    T capture-pane -t qv -p >&2 2>/dev/null
    return 1
}
# pane_row N: row N (0-based) of the pane with its colour escapes.
pane_row() { T capture-pane -t qv -p -e | sed -n "$(($1 + 1))p"; }

"$Q" new "$W/m" || exit 1
start() {  # WIDTH HEIGHT
    T kill-server 2>/dev/null
    SESSIONS=$((SESSIONS + 1))
    SOCK="qevpc-test-$$-$SESSIONS"
    T -f /dev/null new-session -d -s qv -x "$1" -y "$2" \
        "TERM=xterm-256color $Q run $W/m hwsetup 2>$W/err; echo \"EXIT=\$?\"; sleep 60"
    T set -g status off
}

start 80 25
wait_for "Main Setup Menu" || exit 1
wait_for "Exit Setup Program"
# The bar (black on light grey: background 47) starts on the first item,
# row 9, and Down moves it to row 10.
has_bar() { pane_row "$1" | grep -qF $'\e[47m'; }
pane_row 9 | grep -q "Display/Change System Parameters" || fail "first item not on row 9"
has_bar 9 || fail "no bar on row 9: $(pane_row 9 | cat -v)"
has_bar 10 && fail "bar on row 10 before Down"
T send-keys -t qv Down
for ((i = 0; i < 50; i++)); do
    has_bar 10 && break
    sleep 0.1
done
has_bar 10 || fail "Down did not move the bar to row 10: $(pane_row 10 | cat -v)"
has_bar 9 && fail "the bar stayed on row 9 after Down"

# F12: the machine menu over the screen, Esc back to the program.
T send-keys -t qv F12
wait_for "Power off the machine"
T send-keys -t qv Escape
for ((i = 0; i < 50; i++)); do
    T capture-pane -t qv -p | grep -qF "Power off the machine" || break
    sleep 0.1
done
T capture-pane -t qv -p | grep -qF "Power off the machine" && fail "the machine menu did not close"
wait_for "Main Setup Menu"

# Esc leaves HWSETUP; its last screen stays in the terminal.
T send-keys -t qv Escape
wait_for "EXIT=0"
wait_for "Exiting Setup."

# F12, power off: the run ends with status 0 at once.
start 80 25
wait_for "Main Setup Menu" || exit 1
T send-keys -t qv F12
wait_for "Power off the machine"
T send-keys -t qv Enter
wait_for "EXIT=0"

# Too small a terminal: a message instead of the screen, the screen again
# once the terminal is large enough.
start 60 20
wait_for "needs a terminal of at least 80x25"
T capture-pane -t qv -p | grep -qF "Main Setup Menu" && fail "a too small terminal shows the menu"
T resize-window -t qv -x 80 -y 25
wait_for "Main Setup Menu"
T send-keys -t qv Escape
wait_for "EXIT=0"

if [ "$failures" != 0 ]; then
    echo "$failures failure(s)" >&2
    exit 1
fi
echo "terminal: all checks passed"
