#!/bin/bash
# The terminal front end in real terminals (tmux panes): escape sequences
# no key of the PC sends must not end HWSETUP, Ctrl-] opens the machine
# menu, LANG=C draws the boxes with the terminal's line-drawing set, a
# --record of a terminal session replays headless to the same screen, and
# an asciicast played back in a terminal shows what --screen wrote.
# Usage: terminal_keys.sh QEVPC_BINARY WORKDIR
source "$(dirname "$0")/lib/checks.sh"
command -v tmux >/dev/null || { echo "tmux is not installed" >&2; exit 1; }
# tmux itself in a UTF-8 locale, whatever the caller's; the programs in the
# panes get the locale each test names.
export LC_ALL=C.UTF-8
# One tmux server of our own per pane started (never the user's).
SESSIONS=0
SOCK="qevpc-keys-$$-0"
T() { tmux -L "$SOCK" "$@"; }
trap 'T kill-server 2>/dev/null' EXIT

pane() { T capture-pane -t qv -p 2>/dev/null; }
# shows TEXT: until the pane shows it (about 10 s at most); 0 when it did.
shows() {
    local i
    for ((i = 0; i < 100; i++)); do
        pane | grep -qF -- "$1" && return 0
        sleep 0.1
    done
    echo "the pane never showed '$1'; it shows:" >&2
    pane >&2
    return 1
}
# start COMMAND: a fresh 80x25 pane running COMMAND, then "EXIT=status".
start() {
    T kill-server 2>/dev/null
    SESSIONS=$((SESSIONS + 1))
    SOCK="qevpc-keys-$$-$SESSIONS"
    T -f /dev/null new-session -d -s qv -x 80 -y 25 "$1; echo \"EXIT=\$?\"; sleep 60"
    T set -g status off
}
bar_on() { T capture-pane -t qv -p -e | sed -n "$(($1 + 1))p" | grep -qF $'\e[47m'; }
wait_bar() {  # ROW: until the highlighted bar is on ROW
    local i
    for ((i = 0; i < 50; i++)); do bar_on "$1" && return 0; sleep 0.1; done
    return 1
}

"$Q" new "$W/m" --hd0 40 --blank-disks >/dev/null || exit 1

# --- Unknown sequences, Alt+letter: nothing happens, the program stays --
start "TERM=xterm-256color $Q run $W/m hwsetup 2>$W/err1"
shows "Exit Setup Program" || exit 1
T send-keys -t qv -H 1b 5b 39 39 7e          # ESC [ 9 9 ~
T send-keys -t qv M-x                         # Alt+x: ESC x
T send-keys -t qv -H 1b 5b 49                 # a focus report
T send-keys -t qv -H 1b 5b 3f 31 3b 32 63     # a device attributes report
sleep 0.5
check "unknown sequences leave HWSETUP running" "$(pane | grep -qF 'Main Setup Menu' && ! pane | grep -q 'EXIT='; echo $?)"
check "the bar stays on the first item" "$(bar_on 9; echo $?)"
# Keys in the vt220/rxvt/linux forms (tmux itself sends xterm's): End and
# Home as rxvt spells them move the bar like the arrows.
T send-keys -t qv -H 1b 5b 42                 # Down
check "Down after unknown sequences moves the bar" "$(wait_bar 10; echo $?)"
T send-keys -t qv -H 1b 4f 41                 # Up in application mode (ESC O A)
check "ESC O A is Up" "$(wait_bar 9; echo $?)"
# A lone Esc still leaves the program.
T send-keys -t qv Escape
shows "EXIT=0" >/dev/null
check "a lone Esc ends HWSETUP" "$(pane | grep -qF 'Exiting Setup.'; echo $?)"

# --- Ctrl-]: the machine menu on any terminal -------------------------
start "TERM=vt220 $Q run $W/m hwsetup 2>$W/err2"
shows "Exit Setup Program" || exit 1
T send-keys -t qv C-]
check "Ctrl-] opens the machine menu (TERM=vt220)" "$(shows 'Power off the machine' >/dev/null; echo $?)"
T send-keys -t qv Escape
sleep 0.5
check "Esc closes the machine menu" "$(pane | grep -qF 'Power off the machine'; [ $? != 0 ]; echo $?)"
check "HWSETUP is still there" "$(pane | grep -qF 'Main Setup Menu' && ! pane | grep -q 'EXIT='; echo $?)"
T send-keys -t qv C-]
shows "Power off the machine" >/dev/null
T send-keys -t qv Enter
check "power off from the Ctrl-] menu ends the run with 0" "$(shows 'EXIT=0' >/dev/null; echo $?)"

# --- LANG=C: line drawing from the terminal's alternate set -----------
start "LANG=C LC_ALL=C TERM=xterm-256color $Q run $W/m hwsetup --speed max 2>$W/err3"
shows "Exit Setup Program" || exit 1
T send-keys -t qv Down Enter
shows "Perform Physical Format" >/dev/null
T send-keys -t qv Down Enter
shows "<Y,N>" >/dev/null
T send-keys -t qv y
shows "Format Completed." >/dev/null
# Row 13 holds the top of the cylinder/head table: ACS corner, lines and
# tees (the VT100 set's l, q, w, k) drawn in the alternate set, no blanks.
row13=$(pane | sed -n 14p)
check "LANG=C: the table's top line is drawn, not blank ('$row13')" \
    "$([[ "$row13" == "        lq Cyl /Hd qwq Cyl /Hd qwq"*"qk" ]]; echo $?)"
# (tmux marks the alternate set with shift-out, SO = ^N.)
check "LANG=C: in the terminal's alternate character set" \
    "$(T capture-pane -t qv -p -e | sed -n 14p | grep -qF $'\x0elq\x0f Cyl'; echo $?)"
T send-keys -t qv C-]
shows "Power off the machine" >/dev/null
T send-keys -t qv Enter
shows "EXIT=0" >/dev/null

# --- --record: the session typed, replayed headless --------------------
start "TERM=xterm-256color $Q run $W/m hwsetup --record $W/rec.txt --screen $W/term.txt --attrs $W/term.attrs 2>$W/err4"
shows "Exit Setup Program" || exit 1
T send-keys -t qv Down
sleep 0.4
T send-keys -t qv Enter
shows "Perform Physical Format" >/dev/null
sleep 0.3
T send-keys -t qv Down
sleep 0.3
T send-keys -t qv Escape
sleep 0.3
T send-keys -t qv Down
sleep 0.2
T send-keys -t qv C-]
shows "Power off the machine" >/dev/null
T send-keys -t qv Enter
shows "EXIT=0" >/dev/null
check "--record wrote the keys with wait: steps" \
    "$(grep -qx 'Down' "$W/rec.txt" && grep -qx 'Esc' "$W/rec.txt" && grep -q '^wait:0\.[0-9]' "$W/rec.txt"; echo $?)"
"$Q" run "$W/m" hwsetup --script "$W/rec.txt" --screen "$W/replay.txt" --attrs "$W/replay.attrs" 2>"$W/err5"
check "the recorded script replays headless" "$?"
check "the replay ends on the same screen" "$(cmp -s "$W/term.txt" "$W/replay.txt"; echo $?)"
check "with the same attributes (the bar where it was)" "$(cmp -s "$W/term.attrs" "$W/replay.attrs"; echo $?)"

# --- An asciicast played back in a terminal shows the --screen text -----
if command -v asciinema >/dev/null; then
    "$Q" run "$W/m" hwsetup --keys 'Down,Enter,Down,Enter,"y"' --cast "$W/format.cast" --screen "$W/cast.txt"
    check "a headless run writes a cast" "$(head -1 "$W/format.cast" | grep -q '"version": 2'; echo $?)"
    T kill-server 2>/dev/null
    SOCK="qevpc-keys-$$-cast"
    T -f /dev/null new-session -d -s qv -x 80 -y 25 "asciinema cat $W/format.cast; sleep 60"
    T set -g status off
    shows "Format Completed." >/dev/null
    sleep 0.3
    pane | head -25 | sed 's/ *$//' >"$W/played.txt"
    sed 's/ *$//' "$W/cast.txt" >"$W/expected.txt"
    check "the cast played back in tmux shows the --screen text" "$(cmp -s "$W/expected.txt" "$W/played.txt"; echo $?)"
    cmp -s "$W/expected.txt" "$W/played.txt" || diff "$W/expected.txt" "$W/played.txt" | head -20
else
    check "asciinema is installed (make test-deps)" 1
fi

finish terminal_keys
