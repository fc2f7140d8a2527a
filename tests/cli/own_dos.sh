#!/usr/bin/env bash
# "Your own DOS" of docs/EMULATORS.md, headless: the tests' own system
# diskettes (a loader and a test IO.SYS assembled with nasm, standing in
# for a user's DOS 3.30 diskettes) go through the machine as a user's would.
#  - C:: a new machine with a blank 40 MB disk, the kit's physical format,
#    SLICEHD's <AUTOMATIC> (a 32 MB partition), the user's system diskette
#    put in A: by the key script, VOLPREP's FORMAT C:/V/S from it, SYSLOAD
#    from the user's diskettes (copies given the labels it asks for with
#    mlabel), A: ejected, exported: qemu with SeaBIOS and Bochs start the
#    test IO.SYS from C:, which reports drive 80h, the volume's parameter
#    block and hidden sectors 17.
#  - FORMAT A: /S from the system diskette onto a 1.2 MB and a 1.44 MB
#    diskette, exported (the 1.44 MB machine with --memory 16), booted from
#    A: in both emulators: drive 00h, the diskette's block, hidden 0, and the
#    memory asked for.
# usage: own_dos.sh QEVPC WORKDIR
. "$(dirname "$0")/lib/checks.sh"
. "$(dirname "$0")/lib/suite_disk.sh"
. "$(dirname "$0")/lib/emulators.sh"
. "$(dirname "$0")/lib/own_dos.sh"
for tool in qemu-system-i386 bochs nasm mformat; do
    command -v $tool >/dev/null || skip "$tool is not installed"
done
export MTOOLS_SKIP_CHECK=1

S=$W/own
own_dos_build "$S" &&
    own_dos_system "$S" "$S/sys-360k.img" 360 &&
    own_dos_utilities "$S" "$S/util-360k.img" 360 &&
    own_dos_system "$S" "$S/sys-720k.img" 720
check "the own system diskettes are made" $?

# The report of the test IO.SYS from an emulator's output FILE matches the
# volume at byte OFFSET of IMAGE, started as drive DL, with EXT KB of
# extended memory (the base memory is the emulator's: its BIOS may keep 1 KB
# of it).
reports() {  # what file image offset dl ext
    local got want
    got=$(io_report "$2")
    want=$(io_expected "$3" "$4" "$5")
    [[ $got =~ ^"$want BASE="(639|640)" EXT=$6 MARK=OWN-SYSTEM-TEST-IO"$ ]] ||
        { printf '%s\n  got:  %s\n  want: %s BASE=640 EXT=%s ...\n' "$1" "${got:-nothing}" "$want" "$6"; false; }
}

# Both emulators from the machine DIR as it stands, each with the check
# that the test IO.SYS reported from the volume at OFFSET of IMAGE.
both_emulators() {  # what dir image offset dl ext [export option...]
    local what=$1 dir=$2 image=$3 offset=$4 dl=$5 ext=$6 tag
    shift 6
    tag=$(echo "$what" | tr 'A-Z ' 'a-z-' | tr -cd 'a-z0-9.-')
    "$Q" export "$dir" --to qemu "$@" "$W/$tag-qemu" && "$Q" export "$dir" --to bochs "$@" "$W/$tag-bochs"
    check "$what: exported" $?
    # SeaBIOS keeps the top 128 KB of memory for its tables.
    run_qemu_export "$W/$tag-qemu" "$W/$tag.e9" "MARK=" -serial file:"$W/$tag.com1"
    reports "$what: qemu" "$W/$tag.e9" "$image" "$offset" "$dl" $((ext - 128))
    check "$what: qemu with SeaBIOS starts the test IO.SYS" $?
    reports "$what: qemu's COM1" "$W/$tag.com1" "$image" "$offset" "$dl" $((ext - 128))
    check "$what: the same report on COM1" $?
    bochs_run "$W/$tag-bochs" bochsrc "$W/$tag-bochs.log" "$W/$tag-bochs.out"
    reports "$what: Bochs" "$W/$tag-bochs.out" "$image" "$offset" "$dl" "$ext"
    check "$what: Bochs starts the test IO.SYS" $?
}

# --- C: -----------------------------------------------------------------------
M=$W/at
"$Q" new "$M" --hd0 40 --blank-disks >/dev/null
check "a new machine with a blank 40 MB disk" $?
"$Q" run "$M" hwsetup --keys 'Down,Enter,Down,Enter,"y"' --screen "$W/1.txt" >/dev/null
grep -q "Format Completed." "$W/1.txt"
check "the kit's physical format" $?
# SLICEHD: Select Partitioning, the list, Home (<AUTOMATIC>), Partition.
"$Q" run "$M" prepmenu --keys 'Down,Enter,Enter,Home,Enter,Down,Enter,"y"' --screen "$W/2.txt" >/dev/null 2>"$W/2.err"
grep -q "machine restarted" "$W/2.err"
check "SLICEHD's automatic partitioning restarts the machine" $?
[ "$(sfdisk -d "$M/hd0.img" 2>/dev/null | grep -c 'start=          17, size=       65518, type=4, bootable')" = 1 ]
check "one active 32 MB DOS partition from sector 17" $?

# The user's diskettes on the shelf; copies labelled as SYSLOAD asks.
cp "$S/sys-360k.img" "$M/shelf/dos-system.img" && cp "$S/util-360k.img" "$M/shelf/dos-utilities.img"
head -c 512 "$M/shelf/dos-system.img" >"$W/sys-boot.bin"
mlabel -i "$M/shelf/dos-system.img" ::DOS330R1SYS && mlabel -i "$M/shelf/dos-utilities.img" ::DOS330R1UT1
check "mlabel gives the copies the labels SYSLOAD asks for" $?
cmp -s "$W/sys-boot.bin" <(head -c 512 "$M/shelf/dos-system.img")
check "mlabel leaves the boot sector as it was" $?

# PREPMENU opens on "Format DOS Partition" after the restart.  VOLPREP runs
# FORMAT C:/V/S with the user's system diskette in A:; SYSLOAD asks for the
# system diskette (in A:), the utilities diskette and the set-up diskette.
cat >"$W/prep.script" <<'EOF'
insert A: shelf/dos-system.img
expect 3 27 "System Preparation Menu"
expect-attr 9 23 20 0x70
Enter
End
Up
Enter
"y"
Enter
"OWN DOS"
Enter
screen
Space
Esc
Down
Enter
End
Up
Enter
expect 2 0 "Insert MS-DOS System Disk into drive A, and press ENTER"
Enter
expect 2 0 "Insert Additional Utilities Disk #1 into drive A, and press ENTER"
insert A: shelf/dos-utilities.img
Enter
expect 2 0 "Now Insert System Setup Disk into drive A, and press ENTER"
insert A: shelf/setup-1200k.img
Enter
Esc
Esc
EOF
"$Q" run "$M" prepmenu --script "$W/prep.script" --screen "$W/3.txt" >"$W/3.out" 2>&1
st=$?
check "VOLPREP and SYSLOAD with the user's diskettes ($(tail -1 "$W/3.out"))" $st
grep -q "System transferred" "$W/3.out" && ! grep -q "Boot code of A:" "$W/3.out"
check "FORMAT C:/V/S transferred the system, the diskette's boot code whole" $?

I="$M/hd0.img@@8704"
mdir -a -i "$I" :: >"$W/root.txt" 2>&1
grep -q "Volume in drive : is OWN DOS" "$W/root.txt" &&
    [ "$(sed -n '4p;5p' "$W/root.txt" | awk '{print $1 "." $2}' | tr '\n' ' ')" = "IO.SYS MSDOS.SYS " ]
check "C: has its label and IO.SYS, MSDOS.SYS as its first entries" $?
mdir -b -i "$I" ::DOS >"$W/dos.txt" 2>&1
grep -q "^::/DOS/SYSTEM.TXT$" "$W/dos.txt" && grep -q "^::/DOS/UTILITY.TXT$" "$W/dos.txt" &&
    ! grep -q "COMMAND.COM" "$W/dos.txt"
check "SYSLOAD copied both diskettes into C:\\DOS (COMMAND.COM deleted there)" $?
# fsck.fat reads a label field in every boot sector; DOS 3.30's has none,
# so the root's label is all it may find to say.
dd if="$M/hd0.img" of="$W/c.img" bs=512 skip=17 count=65518 status=none
fsck.fat -n "$W/c.img" >"$W/fsck.txt" 2>&1
[ "$(grep -cv -e '^fsck.fat ' -e "^Volume label 'OWN DOS' stored in root directory and label '' stored in boot sector" \
    -e '^  Auto-copying volume label' -e '^$' -e '^Leaving filesystem unchanged' -e 'files, .* clusters$' "$W/fsck.txt")" = 0 ]
check "fsck.fat -n finds nothing wrong with C: but the boot sector's want of a label" $?
cmp -s <(tail -c +31 "$S/loader.bin" | head -c 479) <(tail -c +31 "$W/c.img" | head -c 479) &&
    [ "$(od -An -tx1 -j509 -N1 "$W/c.img" | tr -d ' ')" = 80 ]
check "C:'s boot sector holds the loader's code, drive 80h in 1FDh" $?

eject_a "$M"
check "drive A: is empty" $?
"$Q" boot "$M" --keys 'wait:1' --screen "$W/boot.txt" >/dev/null 2>&1
grep -q "Another system's boot code is on the active partition of fixed disk 1." "$W/boot.txt"
check "qevpc boot says the disk's system is another's, to be started in an emulator" $?
both_emulators "C: of 32 MB" "$M" "$M/hd0.img" 8704 80 1024

# --- Diskettes ----------------------------------------------------------------
# FORMAT A: /S reads the system from A: first, then asks for the new diskette.
system_diskette() {  # dir blank-image
    "$Q" insert "$1" A: shelf/dos-system.img &&
        "$Q" run "$1" 'FORMAT A: /S' --script <(printf 'insert A: shelf/%s\nEnter\n' "$2") \
            --screen "$W/fmt.txt" >/dev/null 2>&1 &&
        grep -q "System transferred" "$W/fmt.txt"
}
system_diskette "$M" blank-1200k-1.img
check "FORMAT A: /S onto a 1.2 MB diskette" $?
both_emulators "A: of 1.2 MB" "$M" "$M/shelf/blank-1200k-1.img" 0 00 1024

F=$W/at144
"$Q" new "$F" --fda 4 >/dev/null && cp "$S/sys-720k.img" "$F/shelf/dos-system.img"
check "a machine with a 1.44 MB drive A: and the 720 KB system diskette" $?
system_diskette "$F" blank-1440k-1.img
check "FORMAT A: /S onto a 1.44 MB diskette" $?
sums=$(cd "$F" && md5sum cmos.bin machine.toml)
both_emulators "A: of 1.44 MB" "$F" "$F/shelf/blank-1440k-1.img" 0 00 15360 --memory 16
[ "$(cd "$F" && md5sum cmos.bin machine.toml)" = "$sums" ]
check "--memory 16 leaves the machine's CMOS and machine.toml as they were" $?

finish own_dos
