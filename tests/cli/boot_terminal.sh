#!/bin/bash
# The README's walk-through at a real terminal (a tmux pane), in one
# `qevpc boot` session: the set-up diskette starts PREPMENU (taken out and
# put back while it runs, as DOS asks for it), HWSETUP typed at
# the A:\> prompt formats the disk, PREPMENU partitions it and FDISK's restart
# boots again into PREPMENU on "Format DOS Partition", the DOS format and the
# copy; then the diskette out and the machine menu's Reset start DOS from C:,
# and the menu powers the machine off.
# Usage: boot_terminal.sh QEVPC_BINARY WORKDIR
source "$(dirname "$0")/lib/checks.sh"
source "$(dirname "$0")/lib/tmux.sh"
source "$(dirname "$0")/lib/walkthrough.sh"
command -v tmux >/dev/null || { echo "tmux is not installed" >&2; exit 1; }
PANE_WAIT=200  # tenths of a second: a whole format or copy on a loaded machine

"$Q" new "$W/m" --hd0 40 --blank-disks >/dev/null || exit 1
start_pane "TERM=xterm-256color $Q boot $W/m --speed max 2>$W/err"

must_show "System Preparation Menu"
# The set-up diskette taken out while PREPMENU runs from its AUTOEXEC.BAT:
# DOS asks for it back before it reads the batch file on.
keys F12
must_show "Power off the machine"
pick_on_menu "Eject the diskette from A:" || exit 1
keys Escape
must_show "Insert disk with batch file"
keys F12
must_show "Power off the machine"
pick_on_menu "Insert a diskette in A:" || exit 1
must_show "Shelf: insert in A:"
pick_on_menu "setup-1200k.img" || exit 1
keys Space
must_show "Type HWSETUP or PREPMENU to start the set-up programs again."
must_show 'A:\>'

walk_physical_format
keys -l prepmenu
keys Enter
must_show "System Preparation Menu"
walk_partition
walk_format_start
walk_format_finish
walk_copy

# The diskette out and the reset button: DOS from C: with its RAM drive.
walk_from_c || exit 1
keys -l "dir d:"
keys Enter
must_show "Volume in drive D is RAMDRIVE"

keys F12
must_show "Power off the machine"
pick_on_menu "Power off the machine" || exit 1
must_show "EXIT=0"

export MTOOLS_SKIP_CHECK=1
mtype -i "$W/m/hd0.img@@8704" ::CONFIG.SYS | grep -q "RAMDRIVE.SYS 360 /E"
check "CONFIG.SYS loads the RAM drive" $?

finish boot_terminal
