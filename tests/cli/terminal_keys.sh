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

# --- Ctrl-C is a key of the machine; a SIGTERM ends the run cleanly ------
start "TERM=xterm-256color $Q run $W/m hwsetup 2>$W/err8"
shows "Exit Setup Program" || exit 1
T send-keys -t qv C-c
sleep 0.5
check "Ctrl-C does not end the run" "$(pane | grep -qF 'Main Setup Menu' && ! pane | grep -q 'EXIT='; echo $?)"
qpid=$(pgrep -P "$(T display -p -t qv '#{pane_pid}')" -f "qevpc run" | head -1)
kill -TERM "$qpid"
check "SIGTERM ends the terminal run with 143" "$(shows 'EXIT=143' >/dev/null; echo $?)"
check "and says the machine's files are saved" "$(grep -q 'stopped by signal 15' "$W/err8"; echo $?)"

# --- The shell's screen back after a power-off, TERM=linux too ---------
for term in linux xterm-256color; do
    start "TERM=$term $Q run $W/m hwsetup 2>$W/err9"
    shows "Exit Setup Program" || exit 1
    T send-keys -t qv C-]
    shows "Power off the machine" >/dev/null
    T send-keys -t qv Enter
    shows "EXIT=0" >/dev/null
    check "TERM=$term: after a power-off the machine's screen is gone" \
        "$(! pane | grep -qF 'Setup Utility'; echo $?)"
    check "TERM=$term: the shell's line is in the terminal's own colours" \
        "$(T capture-pane -t qv -p -e | grep -F 'EXIT=0' | grep -qv $'\e\\[4[0-7]m'; echo $?)"
done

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
# The menus, then a physical format (at the terminal's own pace) stopped
# with Esc while the cylinders count, and a power-off on the screen that
# says where it stopped: the replay must stop at the same cylinder.
"$Q" new "$W/rec1" --hd0 40 --blank-disks >/dev/null
"$Q" new "$W/rec2" --hd0 40 --blank-disks >/dev/null
start "TERM=xterm-256color $Q run $W/rec1 hwsetup --record $W/rec.txt --screen $W/term.txt --attrs $W/term.attrs 2>$W/err4"
shows "Exit Setup Program" || exit 1
T send-keys -t qv Down
sleep 0.4
T send-keys -t qv Enter
shows "Perform Physical Format" >/dev/null
sleep 0.3
T send-keys -t qv Down
sleep 0.2
T send-keys -t qv Enter
shows "<Y,N>" >/dev/null
T send-keys -t qv y
shows "Cylinder Number" >/dev/null
sleep 1.5
T send-keys -t qv Escape
shows "Format Interrupted." >/dev/null
sleep 0.3
T send-keys -t qv C-]
shows "Power off the machine" >/dev/null
T send-keys -t qv Enter
shows "EXIT=0" >/dev/null
check "--record wrote the keys with wait: steps" \
    "$(grep -qx 'Down' "$W/rec.txt" && grep -qx '"y"' "$W/rec.txt" && grep -q '^wait:0\.[0-9]' "$W/rec.txt"; echo $?)"
check "the Esc typed during the format is type-ahead after work: time" \
    "$(grep -B1 -x 'now:Esc' "$W/rec.txt" | grep -q '^work:[0-9]'; echo $?)"
"$Q" run "$W/rec2" hwsetup --script "$W/rec.txt" --screen "$W/replay.txt" --attrs "$W/replay.attrs" 2>"$W/err5"
check "the recorded script replays headless" "$?"
# The disk's rotational phase follows the host's clock in a terminal run,
# so the Esc given at the same device time may land a track apart: the
# cylinder and head then differ by one track at most, the rest is the same.
check "the replay ends on the same screen (but for where the format stopped)" \
    "$(grep -q "Format Interrupted" "$W/replay.txt" && cmp -s <(sed '11,12d' "$W/term.txt") <(sed '11,12d' "$W/replay.txt"); echo $?)"
cmp -s "$W/term.txt" "$W/replay.txt" || diff "$W/term.txt" "$W/replay.txt" | head
track() {  # the track the format stopped on: cylinder * 5 + head
    local c h
    c=$(grep -o 'Cylinder Number : [0-9]*' "$1" | grep -o '[0-9]*$')
    h=$(grep -o 'Head Number : [0-9]*' "$1" | grep -o '[0-9]*$')
    echo $((c * 5 + h))
}
t1=$(track "$W/term.txt")
t2=$(track "$W/replay.txt")
check "the format stopped on the same track or the next ($t1, $t2)" \
    "$([ $((t1 - t2)) -le 1 ] && [ $((t2 - t1)) -le 1 ]; echo $?)"
check "with the same attributes" "$(cmp -s <(sed '11,12d' "$W/term.attrs") <(sed '11,12d' "$W/replay.attrs"); echo $?)"

# A session of menus alone replays to the very same screen.
start "TERM=xterm-256color $Q run $W/rec1 hwsetup --record $W/rec2.txt --screen $W/term2.txt --attrs $W/term2.attrs --cast $W/term2.cast 2>$W/err6"
shows "Exit Setup Program" || exit 1
T send-keys -t qv Down
sleep 0.3
T send-keys -t qv Enter
shows "Specify Bad Tracks" >/dev/null
T send-keys -t qv Enter
shows "Enter next" >/dev/null
T send-keys -t qv 1 0 0 Enter
sleep 0.2
T send-keys -t qv 2 Enter
shows "100  / 2" >/dev/null
T send-keys -t qv C-]
shows "Power off the machine" >/dev/null
T send-keys -t qv Enter
shows "EXIT=0" >/dev/null
"$Q" run "$W/rec1" hwsetup --script "$W/rec2.txt" --screen "$W/replay2.txt" --attrs "$W/replay2.attrs" 2>"$W/err7"
check "a recorded session of menus and a bad track entry replays to the same screen" \
    "$(grep -qF "100  / 2" "$W/replay2.txt" && cmp -s "$W/term2.txt" "$W/replay2.txt" && cmp -s "$W/term2.attrs" "$W/replay2.attrs"; echo $?)"

# work:N puts the type-ahead N seconds of machine time into the work.
cyl() { grep -o 'Cylinder Number : [0-9]*' "$1" | grep -o '[0-9]*$'; }
"$Q" new "$W/w1" --hd0 40 --blank-disks >/dev/null
"$Q" new "$W/w2" --hd0 40 --blank-disks >/dev/null
"$Q" run "$W/w1" hwsetup --keys 'Down,Enter,Down,Enter,"y",work:40,now:Esc' --screen "$W/w1.txt"
"$Q" run "$W/w2" hwsetup --keys 'Down,Enter,Down,Enter,"y",work:80,now:Esc' --screen "$W/w2.txt"
c1=$(cyl "$W/w1.txt")
c2=$(cyl "$W/w2.txt")
check "work:40 stops the format at a cylinder ($c1), work:80 further on ($c2)" \
    "$([ -n "$c1" ] && [ -n "$c2" ] && [ "$c2" -lt "$c1" ]; echo $?)"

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
    # The terminal session's cast, played back, ends on its last screen.
    T kill-server 2>/dev/null
    SOCK="qevpc-keys-$$-cast2"
    T -f /dev/null new-session -d -s qv -x 80 -y 25 "asciinema cat $W/term2.cast; sleep 60"
    T set -g status off
    shows "100  / 2" >/dev/null
    sleep 0.3
    pane | head -25 | sed 's/ *$//' >"$W/played2.txt"
    check "a terminal run's cast played back shows its last screen" \
        "$(cmp -s <(sed 's/ *$//' "$W/term2.txt") "$W/played2.txt"; echo $?)"
else
    check "asciinema is installed (make test-deps)" 1
fi

finish terminal_keys
