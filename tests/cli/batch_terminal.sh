#!/bin/bash
# A looping batch file in a real terminal (a tmux pane): Ctrl-C asks
# "Terminate batch job (Y/N)?", N lets it go on, Y ends it; and the F12
# machine menu still powers the machine off while the loop runs.
# Usage: batch_terminal.sh QEVPC_BINARY WORKDIR
source "$(dirname "$0")/lib/checks.sh"
command -v tmux >/dev/null || skip "tmux is not installed"
command -v mcopy >/dev/null || skip "mtools is not installed"
SOCK="qevpc-batch-$$"
T() { tmux -L "$SOCK" "$@"; }
trap 'T kill-server 2>/dev/null' EXIT
wait_for() {  # TEXT: until the pane shows it (about 30 s at most: a loaded machine)
    local i
    for ((i = 0; i < 300; i++)); do
        T capture-pane -t "$S" -p 2>/dev/null | grep -qF -- "$1" && return 0
        sleep 0.1
    done
    echo "the pane never showed '$1'; it shows:" >&2
    T capture-pane -t "$S" -p >&2 2>/dev/null
    return 1
}
start() {  # SESSION: the loop, run in a fresh pane
    S=$1
    T -f /dev/null new-session -d -s "$S" -x 80 -y 25 \
        "TERM=xterm-256color $Q run $W/m loop 2>$W/err; echo \"EXIT=\$?\"; sleep 60"
    T set -g status off
}

"$Q" new "$W/m" >/dev/null || exit 1
printf '@echo off\r\n:top\r\necho round\r\ngoto top\r\n' >"$W/LOOP.BAT"
MTOOLS_SKIP_CHECK=1 mcopy -i "$W/m/shelf/setup-1200k.img" "$W/LOOP.BAT" ::LOOP.BAT
check "the batch file is on the set-up diskette" $?

start first
wait_for "round"
check "the loop runs" $?
T send-keys -t "$S" C-c
wait_for "Terminate batch job (Y/N)?"
check "Ctrl-C asks whether to end the batch job" $?
T send-keys -t "$S" n
# The loop goes on: the question scrolls away under new rounds.
for ((i = 0; i < 300; i++)); do
    T capture-pane -t "$S" -p | tail -n 3 | grep -qF "Terminate batch job" || break
    sleep 0.1
done
T capture-pane -t "$S" -p | tail -n 3 | grep -qF "round" &&
    ! T capture-pane -t "$S" -p | tail -n 3 | grep -qF "Terminate batch job"
check "N lets the loop go on" $?
T send-keys -t "$S" C-c
wait_for "Terminate batch job (Y/N)?"
T send-keys -t "$S" y
wait_for "EXIT=1"
check "Y ends the batch job and the run (a stopped batch job is status 1)" $?

start second
wait_for "round"
T send-keys -t "$S" F12
wait_for "Power off the machine"
check "the machine menu opens while the loop runs" $?
T send-keys -t "$S" Enter
wait_for "EXIT=0"
check "power off ends the run" $?

finish batch_terminal
