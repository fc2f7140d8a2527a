#!/usr/bin/env bash
# The README's walk-through, headless: a new machine with a blank 40 MB
# disk taken through the physical format, partitioning, the DOS format and
# the copy of the system files; the result read back with the host's tools.
# usage: prep_walkthrough.sh QEVPC WORKDIR
. "$(dirname "$0")/lib/checks.sh"
M=$W/at2
export MTOOLS_SKIP_CHECK=1

"$Q" new "$M" --hd0 40 --blank-disks >/dev/null
check "new" $?
"$Q" run "$M" hwsetup --keys 'Down,Enter,Down,Enter,"y"' --screen "$W/1.txt" >/dev/null
check "physical format run" $?
grep -q "Format Completed." "$W/1.txt"
check "physical format completed" $?

"$Q" run "$M" prepmenu --keys 'Down,Enter,Down,Enter,"y"' --screen "$W/2.txt" >/dev/null 2>"$W/2.err"
grep -q "machine restarted" "$W/2.err"
check "partitioning restarts the machine" $?
[ "$(sfdisk -d "$M/hd0.img" 2>/dev/null | grep -c 'start=          17, size=       83028, type=4, bootable')" = 1 ]
check "one active DOS partition over the disk" $?
[ $(( $(od -An -tu1 -j$((0x14)) -N1 "$M/cmos.bin") & 4 )) = 4 ]
check "resume flag set" $?

"$Q" run "$M" prepmenu --keys 'Enter,End,Up,Enter,"y",Enter,"AT1",Enter,Space,Esc,Down,Enter,Down,Enter,End,Enter,End,Up,Enter,Esc,Esc' \
    --screen "$W/3.txt" >/dev/null
check "format and copy run" $?
grep -q "Now exiting from VARNO Setup utility." "$W/3.txt"
check "PREPMENU ended" $?
[ $(( $(od -An -tu1 -j$((0x14)) -N1 "$M/cmos.bin") & 12 )) = 0 ]
check "resume flag cleared" $?

I="$M/hd0.img@@8704"
mdir -i "$I" :: >"$W/root.txt" 2>&1
check "mdir C:" $?
grep -q "Volume in drive : is AT1" "$W/root.txt"
check "volume label" $?
for f in "COMMAND  COM" "CONFIG   SYS" "AUTOEXEC BAT" "DOS          <DIR>"; do
    grep -q "^$f" "$W/root.txt"
    check "C:\\ has $f" $?
done
mdir -b -i "$I" ::DOS >"$W/dos.txt" 2>&1
for f in ANSI.SYS RAMDRIVE.SYS FDISK.COM FORMAT.COM DISKCOPY.COM ZIZIZ.EXE PREPMENU.EXE; do
    grep -q "^::/DOS/$f\$" "$W/dos.txt"
    check "C:\\DOS has $f" $?
done
for f in COMMAND.COM AUTOEXEC.BAT CONFIG.SYS; do
    ! grep -q "^::/DOS/$f\$" "$W/dos.txt"
    check "C:\\DOS has no $f" $?
done
[ "$(mtype -i "$I" ::CONFIG.SYS | od -An -c | tr -s ' ')" = "$(printf 'device = DOS\\ANSI.SYS\r\nfiles = 16\r\nbuffers = 20\r\n' | od -An -c | tr -s ' ')" ]
check "CONFIG.SYS" $?
[ "$(mtype -i "$I" ::AUTOEXEC.BAT | od -An -c | tr -s ' ')" = "$(printf '@echo off\r\nprompt $p$g\r\npath = C:\\dos\r\nziziz +\r\n' | od -An -c | tr -s ' ')" ]
check "AUTOEXEC.BAT" $?
dd if="$M/hd0.img" of="$W/c.img" bs=512 skip=17 count=83028 status=none
fsck.fat -n "$W/c.img" >"$W/fsck.txt" 2>&1
ok=$?
check "fsck.fat -n accepts C: ($(tail -1 "$W/fsck.txt"))" $ok

finish prep_walkthrough
