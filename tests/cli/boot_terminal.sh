#!/bin/bash
# The README's walk-through at a real terminal (a tmux pane), in one
# `qevpc boot` session: the set-up diskette starts PREPMENU, HWSETUP typed at
# the A:\> prompt formats the disk, PREPMENU partitions it and FDISK's restart
# boots again into PREPMENU on "Format DOS Partition", the DOS format and the
# copy; then the diskette out and the machine menu's Reset start DOS from C:,
# and the menu powers the machine off.
# Usage: boot_terminal.sh QEVPC_BINARY WORKDIR
set -u
Q=$1
W=$2
rm -rf "$W"
mkdir -p "$W"
command -v tmux >/dev/null || { echo "tmux is not installed" >&2; exit 1; }
SOCK="qevpc-boot-$$"
T() { tmux -L "$SOCK" "$@"; }
trap 'T kill-server 2>/dev/null' EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
wait_for() {  # TEXT: until the pane shows it (about 20 s at most)
    local i
    for ((i = 0; i < 200; i++)); do
        T capture-pane -t qv -p 2>/dev/null | grep -qF -- "$1" && return 0
        sleep 0.1
    done
    fail "the pane never showed '$1'; it shows:"
    T capture-pane -t qv -p >&2 2>/dev/null
    exit 1
}
keys() { T send-keys -t qv "$@"; sleep 0.3; }
# pick_on_menu TEXT: Down until the highlighted line of the open box holds TEXT, then Enter.
pick_on_menu() {
    local i
    for ((i = 0; i < 12; i++)); do
        T capture-pane -t qv -p -e | grep -F $'\e[7m' | grep -qF -- "$1" && { keys Enter; return 0; }
        keys Down
    done
    fail "no menu line '$1'"
    exit 1
}

"$Q" new "$W/m" --hd0 40 --blank-disks >/dev/null || exit 1
T -f /dev/null new-session -d -s qv -x 80 -y 25 \
    "TERM=xterm-256color $Q boot $W/m --speed max 2>$W/err; echo \"EXIT=\$?\"; sleep 60"
T set -g status off

wait_for "System Preparation Menu"
keys Escape
wait_for "Type HWSETUP or PREPMENU to start the set-up programs again."
wait_for 'A:\>'

keys -l hwsetup
keys Enter
wait_for "Main Setup Menu"
keys Down
keys Enter
wait_for "Perform Physical Format"
keys Down
keys Enter
wait_for "Do you wish to continue with the format operation"
keys y
wait_for "Format Completed."
keys Space
keys Escape
keys Escape
wait_for "Exiting Setup."

keys -l prepmenu
keys Enter
wait_for "System Preparation Menu"
keys Down
keys Enter
wait_for "Partition Hard Disk Menu"
keys Down
keys Enter
wait_for "Begin the partitioning process? (Y/N)"
keys y
# FDISK restarts the machine; it boots again and PREPMENU goes on.
wait_for "Format a DOS partition, optionally copy MS-DOS onto it."
keys Enter
keys End
keys Up
keys Enter
wait_for "Proceed with Format (Y/N)?"
keys y
keys Enter
wait_for "Volume label"
keys -l AT1
keys Enter
wait_for "Press any key to continue."
keys Space
keys Escape
wait_for "System Preparation Menu"
keys Down
keys Enter
wait_for "Copy System Files Menu"
keys Down
keys Enter
keys End
keys Enter
keys Down
keys Enter
wait_for "Include RAMDRIVE (extended)"
keys Down
keys Down
keys Enter
wait_for "Specify Virtual Disk Size in KB:"
keys -l 360
keys Enter
wait_for "<YES> (360 KB, extended memory)"
keys End
keys Up
keys Enter
sleep 1
keys Escape
keys Escape
wait_for "Now exiting from VARNO Setup utility."

# The diskette out and the reset button: DOS from C: with its RAM drive.
keys F12
wait_for "Power off the machine"
pick_on_menu "Eject the diskette from A:"
keys F12
wait_for "Power off the machine"
pick_on_menu "Reset the machine"
wait_for "RAMDRIVE: RAM drive D: of 360 KB in extended memory"
wait_for 'C:\>'
keys -l "dir d:"
keys Enter
wait_for "Volume in drive D is RAMDRIVE"

keys F12
wait_for "Power off the machine"
pick_on_menu "Power off the machine"
wait_for "EXIT=0"

export MTOOLS_SKIP_CHECK=1
mtype -i "$W/m/hd0.img@@8704" ::CONFIG.SYS | grep -q "RAMDRIVE.SYS 360 /E" || fail "CONFIG.SYS without the RAM drive"

[ "$failures" = 0 ] && echo "boot_terminal: all checks passed"
[ "$failures" = 0 ]
