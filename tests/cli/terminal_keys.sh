#!/bin/bash
# The terminal front end in real terminals (tmux panes): escape sequences
# no key of the PC sends must not end HWSETUP, Ctrl-] opens the machine
# menu, LANG=C draws the boxes with the terminal's line-drawing set, a
# --record of a terminal session replays headless to the same screen, and
# an asciicast played back in a terminal shows what --screen wrote.
# Usage: terminal_keys.sh QEVPC_BINARY WORKDIR
source "$(dirname "$0")/lib/checks.sh"
source "$(dirname "$0")/lib/tmux.sh"
command -v tmux >/dev/null || { echo "tmux is not installed" >&2; exit 1; }
# tmux itself in a UTF-8 locale, whatever the caller's; the programs in the
# panes get the locale each test names.
export LC_ALL=C.UTF-8

"$Q" new "$W/m" --hd0 40 --blank-disks >/dev/null || exit 1

# --- Unknown sequences, Alt+letter: nothing happens, the program stays --
start_pane "TERM=xterm-256color $Q run $W/m hwsetup 2>$W/err1"
shows "Exit Setup Program" || exit 1
send -H 1b 5b 39 39 7e          # ESC [ 9 9 ~
send M-x                         # Alt+x: ESC x
send -H 1b 5b 49                 # a focus report
send -H 1b 5b 3f 31 3b 32 63     # a device attributes report
sleep 0.5
check "unknown sequences leave HWSETUP running" "$(pane | grep -qF 'Main Setup Menu' && ! pane | grep -q 'EXIT='; echo $?)"
check "the bar stays on the first item" "$(bar_on 9; echo $?)"
# Keys in the vt220/rxvt/linux forms (tmux itself sends xterm's): End and
# Home as rxvt spells them move the bar like the arrows.
send -H 1b 5b 42                 # Down
check "Down after unknown sequences moves the bar" "$(wait_bar 10; echo $?)"
send -H 1b 4f 41                 # Up in application mode (ESC O A)
check "ESC O A is Up" "$(wait_bar 9; echo $?)"
# A lone Esc still leaves the program.
send Escape
shows "EXIT=0" >/dev/null
check "a lone Esc ends HWSETUP" "$(pane | grep -qF 'Exiting Setup.'; echo $?)"

# --- Ctrl-]: the machine menu on any terminal -------------------------
start_pane "TERM=vt220 $Q run $W/m hwsetup 2>$W/err2"
shows "Exit Setup Program" || exit 1
send C-]
check "Ctrl-] opens the machine menu (TERM=vt220)" "$(shows 'Power off the machine' >/dev/null; echo $?)"
send Escape
sleep 0.5
check "Esc closes the machine menu" "$(pane | grep -qF 'Power off the machine'; [ $? != 0 ]; echo $?)"
check "HWSETUP is still there" "$(pane | grep -qF 'Main Setup Menu' && ! pane | grep -q 'EXIT='; echo $?)"
send C-]
shows "Power off the machine" >/dev/null
send End Enter
check "power off from the Ctrl-] menu ends the run with 0" "$(shows 'EXIT=0' >/dev/null; echo $?)"

# --- Ctrl-C is a key of the machine; a SIGTERM ends the run cleanly ------
start_pane "TERM=xterm-256color $Q run $W/m hwsetup 2>$W/err8"
shows "Exit Setup Program" || exit 1
send C-c
sleep 0.5
check "Ctrl-C does not end the run" "$(pane | grep -qF 'Main Setup Menu' && ! pane | grep -q 'EXIT='; echo $?)"
qpid=$(pgrep -P "$(T display -p -t qv '#{pane_pid}')" -f "qevpc run" | head -1)
kill -TERM "$qpid"
check "SIGTERM ends the terminal run with 143" "$(shows 'EXIT=143' >/dev/null; echo $?)"
check "and says the machine's files are saved" "$(grep -q 'stopped by signal 15' "$W/err8"; echo $?)"

# --- The shell's screen back after a power-off, TERM=linux too ---------
for term in linux xterm-256color; do
    start_pane "TERM=$term $Q run $W/m hwsetup 2>$W/err9"
    shows "Exit Setup Program" || exit 1
    send C-]
    shows "Power off the machine" >/dev/null
    send End Enter
    shows "EXIT=0" >/dev/null
    check "TERM=$term: after a power-off the machine's screen is gone" \
        "$(! pane | grep -qF 'Setup Utility'; echo $?)"
    check "TERM=$term: the shell's line is in the terminal's own colours" \
        "$(T capture-pane -t qv -p -e | grep -F 'EXIT=0' | grep -qv $'\e\\[4[0-7]m'; echo $?)"
done

# --- LANG=C: line drawing from the terminal's alternate set -----------
start_pane "LANG=C LC_ALL=C TERM=xterm-256color $Q run $W/m hwsetup --speed max 2>$W/err3"
shows "Exit Setup Program" || exit 1
send Down Enter
shows "Perform Physical Format" >/dev/null
send Down Enter
shows "<Y,N>" >/dev/null
send y
shows "Format Completed." >/dev/null
# Row 13 holds the top of the cylinder/head table: ACS corner, lines and
# tees (the VT100 set's l, q, w, k) drawn in the alternate set, no blanks.
row13=$(pane | sed -n 14p)
check "LANG=C: the table's top line is drawn, not blank ('$row13')" \
    "$([[ "$row13" == "        lq Cyl /Hd qwq Cyl /Hd qwq"*"qk" ]]; echo $?)"
# (tmux marks the alternate set with shift-out, SO = ^N.)
check "LANG=C: in the terminal's alternate character set" \
    "$(pane_row 13 | grep -qF $'\x0elq\x0f Cyl'; echo $?)"
send C-]
shows "Power off the machine" >/dev/null
send End Enter
shows "EXIT=0" >/dev/null

# --- --record: the session typed, replayed headless --------------------
# The menus, then a physical format (at the terminal's own pace) stopped
# with Esc while the cylinders count, and a power-off on the screen that
# says where it stopped: the replay must stop at the same cylinder.
"$Q" new "$W/rec1" --hd0 40 --blank-disks >/dev/null
"$Q" new "$W/rec2" --hd0 40 --blank-disks >/dev/null
start_pane "TERM=xterm-256color $Q run $W/rec1 hwsetup --record $W/rec.txt --screen $W/term.txt --attrs $W/term.attrs 2>$W/err4"
shows "Exit Setup Program" || exit 1
send Down
sleep 0.4
send Enter
shows "Perform Physical Format" >/dev/null
sleep 0.3
send Down
sleep 0.2
send Enter
shows "<Y,N>" >/dev/null
send y
shows "Cylinder Number" >/dev/null
sleep 1.5
send Escape
shows "Format Interrupted." >/dev/null
sleep 0.3
send C-]
shows "Power off the machine" >/dev/null
send End Enter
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
start_pane "TERM=xterm-256color $Q run $W/rec1 hwsetup --record $W/rec2.txt --screen $W/term2.txt --attrs $W/term2.attrs --cast $W/term2.cast 2>$W/err6"
shows "Exit Setup Program" || exit 1
send Down
sleep 0.3
send Enter
shows "Specify Bad Tracks" >/dev/null
send Enter
shows "Enter next" >/dev/null
send 1 0 0 Enter
sleep 0.2
send 2 Enter
shows "100  / 2" >/dev/null
send C-]
shows "Power off the machine" >/dev/null
send End Enter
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
    open_pane "asciinema cat $W/format.cast; sleep 60"
    shows "Format Completed." >/dev/null
    sleep 0.3
    pane | head -25 | sed 's/ *$//' >"$W/played.txt"
    sed 's/ *$//' "$W/cast.txt" >"$W/expected.txt"
    check "the cast played back in tmux shows the --screen text" "$(cmp -s "$W/expected.txt" "$W/played.txt"; echo $?)"
    cmp -s "$W/expected.txt" "$W/played.txt" || diff "$W/expected.txt" "$W/played.txt" | head -20
    # The terminal session's cast, played back, ends on its last screen.
    open_pane "asciinema cat $W/term2.cast; sleep 60"
    shows "100  / 2" >/dev/null
    sleep 0.3
    pane | head -25 | sed 's/ *$//' >"$W/played2.txt"
    check "a terminal run's cast played back shows its last screen" \
        "$(cmp -s <(sed 's/ *$//' "$W/term2.txt") "$W/played2.txt"; echo $?)"
else
    check "asciinema is installed (make test-deps)" 1
fi

finish terminal_keys
