#!/bin/bash
# Every example of the README, in order and as written, typed into one
# interactive bash at an 80x24 terminal (a tmux pane) on a fresh account,
# `qevpc` on PATH as the package installs it.  The examples that run in
# the terminal are driven as the README tells: HWSETUP left with Esc, and
# the walk-through's `qevpc boot` session step by step at the terminal's
# own speed (physical format, partition, DOS format, copy, the diskette
# out and the reset button, DOS from C:, `exit` doing nothing, power off).
# Every command must end with status 0.  The blocks that build, install or
# serve (`make ...`) are how one gets here, and are left out.
# Usage: readme.sh QEVPC_BINARY WORKDIR
source "$(dirname "$0")/lib/checks.sh"
source "$(dirname "$0")/lib/tmux.sh"
source "$(dirname "$0")/lib/walkthrough.sh"
command -v tmux >/dev/null || { echo "tmux is not installed" >&2; exit 1; }
for tool in jq sfdisk mdir mtype; do
    command -v $tool >/dev/null || { echo "$tool is not installed (make test-deps)" >&2; exit 1; }
done
README=$(cd "$(dirname "$0")/../.." && pwd)/README.md
PANE_WAIT=400  # tenths of a second: a physical format at the terminal's speed on a loaded machine

mkdir -p "$W/bin" "$W/home" "$W/work"
ln -s "$(readlink -f "$Q")" "$W/bin/qevpc"

# The README's sh blocks, one command a file: lines gathered until bash
# takes them as whole (a quote or a pipe open at a line's end goes on).
awk '/^```sh$/ { on = 1; n++; next } /^```/ { on = 0 } on { print n "\t" $0 }' "$README" >"$W/blocks.txt"
n=0
acc=""
while IFS=$'\t' read -r block line; do
    acc+="${acc:+$'\n'}$line"
    bash -n -c "$acc" 2>/dev/null || continue
    first=${acc%% *}
    if [ "$first" != make ] && [ -n "${acc//[[:space:]]/}" ]; then
        n=$((n + 1))
        printf '%s' "$acc" >"$W/cmd.$n"
        echo "$block" >"$W/block.$n"
    fi
    acc=""
done <"$W/blocks.txt"
check "the README has its examples ($n commands)" "$([ "$n" -ge 30 ]; echo $?)"

# The shell: each prompt appends the last status to a file, so the test
# knows when a command ended and how.
STATUS=$W/status
: >"$STATUS"
open_pane "env -i HOME=$W/home PATH=$W/bin:/usr/sbin:/usr/bin:/sbin:/bin TERM=xterm-256color LANG=C.UTF-8 \
PROMPT_COMMAND='echo \$? >>$STATUS' PS1='\$ ' bash --norc --noprofile -i" 80 24
ended() {  # count: 0 once the status file has that many lines (about 10 minutes at most)
    local i
    for ((i = 0; i < 6000; i++)); do
        [ "$(wc -l <"$STATUS")" -ge "$1" ] && return 0
        sleep 0.1
    done
    return 1
}
ended 1 || { fail "the shell never prompted"; exit 1; }
send -l "cd $W/work"
send Enter
ended 2

# HWSETUP in the terminal: its menu, then Esc leaves it.
drive_hwsetup() {
    must_show "Main Setup Menu"
    wait_for "Exit Setup Program"
    keys Escape
}

# The walk-through, as its steps 1 to 6 tell it.
drive_walkthrough() {
    # 1. Power-on: the memory count, then PREPMENU from the set-up diskette.
    wait_for "Memory test:"
    must_show "System Preparation Menu"
    keys Escape
    must_show "Type HWSETUP or PREPMENU to start the set-up programs again."
    walk_physical_format  # 2.
    keys -l prepmenu      # 3.
    keys Enter
    must_show "System Preparation Menu"
    walk_partition
    walk_format_start     # 4.
    walk_format_finish
    walk_copy             # 5.
    walk_from_c || return 1  # 6.
    keys -l exit
    keys Enter
    sleep 1
    pane | grep -v '^ *$' | tail -2 | tr '\n' '|' >"$W/exit.txt"
    [ "$(cat "$W/exit.txt")" = 'C:\>exit|C:\>|' ]
    check "exit at the booted C:\\> does nothing, the prompt comes again: $(cat "$W/exit.txt")" $?
    keys F12
    must_show "Power off the machine"
    keys End Enter
}

for ((k = 1; k <= n; k++)); do
    cmd=$(cat "$W/cmd.$k")
    while IFS= read -r line; do
        send -l "$line"
        send Enter
    done <<<"$cmd"
    case $cmd in
    "qevpc run ~/pcs/try hwsetup "*"# in the terminal"*) drive_hwsetup ;;
    "qevpc boot ~/pcs/at1") drive_walkthrough ;;
    esac
    ended $((k + 2)) || { fail "README block $(cat "$W/block.$k"): '$cmd' never ended"; break; }
    st=$(sed -n "$((k + 2))p" "$STATUS")
    check "README block $(cat "$W/block.$k"): '$cmd' ends with 0 ($st)" "$([ "$st" = 0 ]; echo $?)"
done

# What the walk-through leaves, read by the tools the README names.
export MTOOLS_SKIP_CHECK=1
mtype -i "$W/home/pcs/at1/hd0.img@@8704" ::CONFIG.SYS | grep -q "RAMDRIVE.SYS 360 /E"
check "the walk-through's CONFIG.SYS loads the RAM drive" $?
grep -q "Volume in drive D is RAMDRIVE" "$W/work/c.txt"
check "the headless walk-through's last screen shows the RAM drive D:" $?
grep -q "Exiting Setup." "$W/work/out.txt"
check "the key script's last screen (Down, Down, Enter: Exit Setup Program) went to out.txt" $?

finish readme
