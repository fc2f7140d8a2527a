# Sourced after checks.sh by the tests that drive a real terminal: a tmux
# server of our own (never the user's; a fresh one for each pane started,
# ended with the script) and one pane, `qv`, read as the person at it sees
# it.
#
#   start_pane COMMAND [COLS ROWS]  COMMAND in a fresh pane (80x25), then
#                                   "EXIT=status" and a minute's pause
#   open_pane TEXT [COLS ROWS]      the shell text alone in a fresh pane
#   send KEYS...  /  keys KEYS...   tmux send-keys; keys then waits 0.3 s
#   pane  /  pane_row N             the pane's text; row N with its colours
#   shows TEXT [TENTHS]             until the pane shows TEXT (PANE_WAIT
#                                   tenths of a second, 100 unless set)
#   wait_for TEXT [TENTHS]          the same, counted as a check
#   must_show TEXT                  the same, the script ends when it fails
#   gone TEXT                       until the pane no longer shows TEXT
#   bar_on ROW  /  wait_bar ROW     the highlighted bar (background 47)
#   pick_on_menu TEXT               Down until the highlighted line holds
#                                   TEXT, then Enter
#   title                           the pane's title (what the program set)
#   appears_at TEXT                 the host's time (seconds) at which the
#                                   pane first shows TEXT, looked at every
#                                   20 ms for 20 s; nothing when it never does
# In the machine menu (F12, Ctrl-]) End and Enter pick its last item, the
# power switch.
TMUX_NAME="qevpc-$(basename "$0" .sh)-$$"
PANES=0
SOCK="$TMUX_NAME-0"
T() { tmux -L "$SOCK" "$@"; }
trap 'T kill-server 2>/dev/null' EXIT

open_pane() {  # text [cols rows]
    T kill-server 2>/dev/null
    PANES=$((PANES + 1))
    SOCK="$TMUX_NAME-$PANES"
    T -f /dev/null new-session -d -s qv -x "${2:-80}" -y "${3:-25}" "$1"
    T set -g status off
}
start_pane() {  # command [cols rows]
    open_pane "$1; echo \"EXIT=\$?\"; sleep 60" "${2:-80}" "${3:-25}"
}

send() { T send-keys -t qv "$@"; }
keys() { send "$@"; sleep 0.3; }
pane() { T capture-pane -t qv -p 2>/dev/null; }
pane_row() { T capture-pane -t qv -p -e | sed -n "$(($1 + 1))p"; }

shows() {  # text [tenths]
    local i
    for ((i = 0; i < ${2:-${PANE_WAIT:-100}}; i++)); do
        pane | grep -qF -- "$1" && return 0
        sleep 0.1
    done
    echo "the pane never showed '$1'; it shows:" >&2
    pane >&2
    return 1
}
wait_for() {  # text [tenths]
    shows "$@"
    local ok=$?
    check "the pane shows '$1'" $ok
    return $ok
}
must_show() {  # text
    wait_for "$1" || exit 1
}
gone() {  # text: 0 once the pane no longer shows it (about 5 s at most)
    local i
    for ((i = 0; i < 50; i++)); do
        pane | grep -qF -- "$1" || return 0
        sleep 0.1
    done
    return 1
}

bar_on() { pane_row "$1" | grep -qF $'\e[47m'; }
wait_bar() {  # row: 0 once the bar is on it (about 5 s at most)
    local i
    for ((i = 0; i < 50; i++)); do bar_on "$1" && return 0; sleep 0.1; done
    return 1
}

title() { T display -p -t qv '#{pane_title}'; }

appears_at() {  # text
    local i
    for ((i = 0; i < 1000; i++)); do
        pane | grep -qF -- "$1" && { date +%s.%N; return 0; }
        sleep 0.02
    done
    return 1
}

pick_on_menu() {  # text
    local i
    for ((i = 0; i < 12; i++)); do
        T capture-pane -t qv -p -e | grep -F $'\e[7m' | grep -qF -- "$1" && { keys Enter; return 0; }
        keys Down
    done
    check "the menu has a line '$1'" 1
    return 1
}
