#!/bin/bash
# A looping batch file in a real terminal (a tmux pane): Ctrl-C asks
# "Terminate batch job (Y/N)?", N lets it go on, Y ends it; and the F12
# machine menu still powers the machine off while the loop runs.
# Usage: batch_terminal.sh QEVPC_BINARY WORKDIR
source "$(dirname "$0")/lib/checks.sh"
source "$(dirname "$0")/lib/tmux.sh"
command -v tmux >/dev/null || skip "tmux is not installed"
command -v mcopy >/dev/null || skip "mtools is not installed"
PANE_WAIT=300  # tenths of a second: a loaded machine
start() { start_pane "TERM=xterm-256color $Q run $W/m loop 2>$W/err"; }  # the loop in a fresh pane

"$Q" new "$W/m" >/dev/null || exit 1
printf '@echo off\r\n:top\r\necho round\r\ngoto top\r\n' >"$W/LOOP.BAT"
MTOOLS_SKIP_CHECK=1 mcopy -i "$W/m/shelf/setup-1200k.img" "$W/LOOP.BAT" ::LOOP.BAT
check "the batch file is on the set-up diskette" $?

start
shows "round"
check "the loop runs" $?
send C-c
shows "Terminate batch job (Y/N)?"
check "Ctrl-C asks whether to end the batch job" $?
send n
# The loop goes on: the question scrolls away under new rounds.
for ((i = 0; i < 300; i++)); do
    pane | tail -n 3 | grep -qF "Terminate batch job" || break
    sleep 0.1
done
pane | tail -n 3 | grep -qF "round" &&
    ! pane | tail -n 3 | grep -qF "Terminate batch job"
check "N lets the loop go on" $?
send C-c
shows "Terminate batch job (Y/N)?"
send y
shows "EXIT=1"
check "Y ends the batch job and the run (a stopped batch job is status 1)" $?

start
shows "round"
send F12
shows "Power off the machine"
check "the machine menu opens while the loop runs" $?
send End Enter
shows "EXIT=0"
check "power off ends the run" $?

finish batch_terminal
