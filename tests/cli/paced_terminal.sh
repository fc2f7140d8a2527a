#!/bin/bash
# At the terminal's own speed (no --speed) the work that took time on the
# machine is seen taking it: the power-on memory count, FDISK's work behind
# "Partitioning in progress.", FORMAT's head and cylinder counting on a
# fixed disk, and SYSLOAD's copies.  Each stands on the screen for the
# machine time it takes, divided by the terminal's speed; the session's
# --cast says when the terminal showed what.  (Headless the same work costs
# no wall time: the other tests run it at --speed max.)
# Usage: paced_terminal.sh QEVPC_BINARY WORKDIR
source "$(dirname "$0")/lib/checks.sh"
source "$(dirname "$0")/lib/tmux.sh"
source "$(dirname "$0")/lib/walkthrough.sh"
command -v tmux >/dev/null || { echo "tmux is not installed" >&2; exit 1; }
source "$(dirname "$0")/lib/casts.sh"
PANE_WAIT=300

# A 20 MB disk (615 x 4 x 17) given its physical format headless (2:1).
M=$W/m
"$Q" new "$M" --hd0 2 --blank-disks >/dev/null || exit 1
"$Q" run "$M" hwsetup --keys 'Down,Enter,Down,Enter,"y"' --screen "$W/phys.txt" >/dev/null 2>&1
grep -q "Interleave Factor : 2:1" "$W/phys.txt"
check "the physical format measured 2:1" $?

start_pane "TERM=xterm-256color $Q boot $M --cast $W/s.cast 2>$W/err"
must_show "System Preparation Menu"
wait_for "Exit Setup Program"
walk_partition
walk_format_start
c1=$(pane | grep -o 'Cylinder: *[0-9]*' | grep -o '[0-9]*$')
sleep 1
c2=$(pane | grep -o 'Cylinder: *[0-9]*' | grep -o '[0-9]*$')
check "FORMAT counts the cylinders on at the terminal ($c1, a second later $c2)" \
    "$([ -n "$c1" ] && [ -n "$c2" ] && [ "$c2" -gt "$c1" ]; echo $?)"
walk_format_finish
walk_copy plain
keys F12
must_show "Power off the machine"
send End Enter
wait_for "EXIT=0"

# What the terminal showed, and for how long (seconds of the host's clock).
span() { cast_span "$W/s.cast" "$1"; }
distinct() { cast_distinct "$W/s.cast" "$1"; }
at_least() {  # what seconds minimum
    check "$1: $2 s (at least $3)" "$(awk -v d="$2" -v m="$3" 'BEGIN { exit !(d >= m) }'; echo $?)"
}
read -r mem_from _ < <(span "Memory test:")
read -r menu_from _ < <(span "System Preparation Menu")
at_least "the power-on screen stands before PREPMENU" "$(awk -v a="$mem_from" -v b="$menu_from" 'BEGIN { print b - a }')" 0.55
n=$(distinct 'Memory test: [0-9]+K base')
check "the memory count shows each 64 KB block of the base memory ($n counts)" "$([ "$n" = 10 ]; echo $?)"
read -r part_from part_gone < <(span "Partitioning in progress.")
check "\"Partitioning in progress.\" shows while FDISK works ($part_from to $part_gone)" \
    "$([ "$part_from" != - ]; echo $?)"
read -r cyl_from _ < <(span "Cylinder:")
read -r done_from _ < <(span "Format complete")
at_least "FORMAT's verify of 2459 tracks (82 s of machine time)" \
    "$(awk -v a="$cyl_from" -v b="$done_from" 'BEGIN { print b - a }')" 4
n=$(distinct 'Cylinder: +[0-9]+')
check "FORMAT's cylinder count goes through the disk ($n cylinders shown)" "$([ "$n" -ge 50 ]; echo $?)"
read -r copy_from copy_gone < <(span 'A:\COMMAND.COM')
at_least "SYSLOAD's copies stand on the screen ($copy_from to $copy_gone)" \
    "$(awk -v a="$copy_from" -v b="$copy_gone" 'BEGIN { print b - a }')" 0.05

finish paced_terminal
