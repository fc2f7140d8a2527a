# Sourced after checks.sh and tmux.sh by the terminal tests that follow the
# README's walk-through in the pane `qv`, a step each, as its text tells
# the keys (each step checks what the screen shows on the way).
#   walk_physical_format   A:\> prompt: HWSETUP's physical format (2:1), back
#                          at the prompt ("Exiting Setup.")
#   walk_partition         PREPMENU: Partition Hard Disk, <AUTO; LARGE>; the
#                          restart, PREPMENU again on "Format DOS Partition"
#   walk_format_start      PREPMENU on it: Perform Format, y: FORMAT counting
#   walk_format_finish     the label AT1, a key, Esc: the System Preparation Menu
#   walk_copy [plain]      Copy System Files (with ANSI.SYS and a RAM drive of
#                          360 KB unless `plain`), back on its menu
#   walk_from_c            out of PREPMENU, the diskette out, the reset
#                          button: DOS from C: with its RAM drive, C:\>
walk_physical_format() {
    keys -l hwsetup
    keys Enter
    must_show "Main Setup Menu"
    keys Down Enter
    must_show "Perform Physical Format"
    keys Down Enter
    must_show "Do you wish to continue with the format operation"
    keys y
    must_show "Format Completed."
    wait_for "Interleave Factor : 2:1"
    keys Space
    keys Escape
    keys Escape
    must_show "Exiting Setup."
}

walk_partition() {
    keys Down Enter
    must_show "Partition Hard Disk Menu"
    wait_for "<AUTO; LARGE>"
    keys Down Enter
    must_show "Begin the partitioning process? (Y/N)"
    keys y
    # FDISK restarts the machine; it boots again and PREPMENU goes on.
    must_show "Format a DOS partition, optionally copy MS-DOS onto it."
}

walk_format_start() {
    keys Enter
    keys End Up Enter
    must_show "Proceed with Format (Y/N)?"
    keys y Enter
    must_show "Cylinder:"
}

walk_format_finish() {
    must_show "Volume label"
    keys -l AT1
    keys Enter
    must_show "Press any key to continue."
    keys Space
    keys Escape
    must_show "System Preparation Menu"
}

walk_copy() {  # [plain]
    keys Down Enter
    must_show "Copy System Files Menu"
    if [ "${1:-}" != plain ]; then
        keys Down Enter
        keys End Enter
        wait_for "<YES>"
        keys Down Enter
        must_show "Include RAMDRIVE (extended)"
        keys Down Down Enter
        must_show "Specify Virtual Disk Size in KB:"
        keys -l 360
        keys Enter
        must_show "<YES> (360 KB, extended memory)"
    fi
    keys End Up Enter
    sleep 1
    must_show "Copy System Files Menu"
}

walk_from_c() {
    keys Escape
    keys Escape
    must_show "Now exiting from VARNO Setup utility."
    keys F12
    must_show "Power off the machine"
    pick_on_menu "Eject the diskette from A:" || return 1
    keys F12
    must_show "Power off the machine"
    pick_on_menu "Reset the machine" || return 1
    must_show "RAMDRIVE: RAM drive D: of 360 KB in extended memory"
    must_show 'C:\>'
}
