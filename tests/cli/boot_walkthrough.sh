#!/usr/bin/env bash
# The README's main walk-through, headless: one `qevpc boot` of a new
# machine with a blank 40 MB disk and the set-up diskette in A: goes through
# the physical format (HWSETUP typed at the A:\> prompt), the partitioning
# (FDISK's restart boots again and PREPMENU opens on "Format DOS
# Partition"), the DOS format and the copy; with A: ejected the next boot
# starts DOS from C: with the RAM drive of its CONFIG.SYS.  The disk is then
# read with the host's tools.
# usage: boot_walkthrough.sh QEVPC WORKDIR
. "$(dirname "$0")/lib/checks.sh"
M=$W/at2
export MTOOLS_SKIP_CHECK=1

"$Q" new "$M" --hd0 40 --blank-disks >/dev/null
check "new" $?

# The README's key list, with the points a person would look at.
cat >"$W/setup.script" <<'EOF'
expect 0 3 "QEV SETUP Utility"
expect 3 27 "System Preparation Menu"
Esc
screen
"hwsetup"
Enter
Down
Enter
Down
Enter
"y"
expect 8 6 "Format Completed."
Space
Esc
Esc
"prepmenu"
Enter
Down
Enter
Down
Enter
"y"
# FDISK restarted the machine: power-on, the set-up diskette's AUTOEXEC.BAT,
# HWCHECK (the resume flag), PREPMENU on the next step.
expect 3 27 "System Preparation Menu"
expect-attr 9 23 20 0x70
Enter
End
Up
Enter
"y"
Enter
"AT1"
Enter
Space
Esc
Down
Enter
Down
Enter
End
Enter
Down
Enter
Down
Down
Enter
"360"
Enter
End
Up
Enter
Esc
Esc
EOF
"$Q" boot "$M" --script "$W/setup.script" --screen "$W/1.txt" >"$W/1.out" 2>"$W/1.err"
st=$?
check "one boot from bare disk to a prepared C: ($(cat "$W/1.err"))" $st
grep -q "^Type HWSETUP or PREPMENU to start the set-up programs again." "$W/1.out"
check "PREPMENU left: the prompt names the programs" $?
grep -q "^Now exiting from VARNO Setup utility." "$W/1.txt" && grep -q '^A:\\>' "$W/1.txt"
check "PREPMENU ended at the A:\\> prompt" $?
[ $(( $(od -An -tu1 -j$((0x14)) -N1 "$M/cmos.bin") & 12 )) = 0 ]
check "resume flag consumed" $?

[ "$(sfdisk -d "$M/hd0.img" 2>/dev/null | grep -c 'start=          17, size=       83028, type=4, bootable')" = 1 ]
check "one active DOS partition over the disk" $?
I="$M/hd0.img@@8704"
mdir -i "$I" :: >"$W/root.txt" 2>&1
grep -q "Volume in drive : is AT1" "$W/root.txt"
check "C: formatted with its label" $?
mtype -i "$I" ::CONFIG.SYS | grep -q "RAMDRIVE.SYS"
check "CONFIG.SYS loads RAMDRIVE.SYS" $?
dd if="$M/hd0.img" of="$W/c.img" bs=512 skip=17 count=83028 status=none
fsck.fat -n "$W/c.img" >"$W/fsck.txt" 2>&1
st=$?
check "fsck.fat -n accepts C: ($(tail -1 "$W/fsck.txt"))" $st

"$Q" eject "$M" A:
check "eject A:" $?
cat >"$W/c.script" <<'EOF'
"dir d:"
Enter
screen
EOF
"$Q" boot "$M" --script "$W/c.script" --screen "$W/2.txt" >"$W/2.out" 2>&1
st=$?
check "boot from C: ($(tail -1 "$W/2.out"))" $st
grep -q "RAMDRIVE: RAM drive D:" "$W/2.out"
check "CONFIG.SYS made the RAM drive D:" $?
grep -q "Volume in drive D is RAMDRIVE" "$W/2.txt"
check "D: answers at the prompt" $?
[ "$(grep -c '^C:\\>' "$W/2.txt")" -ge 2 ]
check "the C:\\> prompt" $?

# The README's headless commands, exactly.
R=$W/readme
KEYS='Esc,"hwsetup",Enter,Down,Enter,Down,Enter,"y",Space,Esc,Esc,"prepmenu",Enter,Down,Enter,Down,Enter,"y",Enter,End,Up,Enter,"y",Enter,"AT1",Enter,Space,Esc,Down,Enter,Down,Enter,End,Enter,Down,Enter,Down,Down,Enter,"360",Enter,End,Up,Enter,Esc,Esc'
grep -qF -- "$KEYS" "$(dirname "$0")/../../README.md"
check "the README shows these keys" $?
"$Q" new "$R" --hd0 40 --blank-disks >/dev/null &&
    "$Q" boot "$R" --keys "$KEYS" --screen "$W/r1.txt" &&
    "$Q" eject "$R" A: &&
    "$Q" boot "$R" --keys '"dir d:",Enter' --screen "$W/c.txt"
check "the README's commands run" $?
grep -q '^A:\\>' "$W/r1.txt" && grep -q "Volume in drive D is RAMDRIVE" "$W/c.txt"
check "they end at A:\\> and then at C:\\> with D:" $?

finish boot_walkthrough
