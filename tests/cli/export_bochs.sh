#!/usr/bin/env bash
# `qevpc export --to bochs`: Bochs (its BIOS and VGA BIOS, the terminal
# display, the debugger told to continue) starts from the exported bochsrc
# and CMOS copy and boots the machine's own fixed disk (the maker's type
# 40, and a high-capacity unit) to a test partition boot sector that
# reports on port 0xE9 and then ends Bochs through its shutdown port.  The machine's cmos.bin stays as it is; the copy carries
# the disk as type 47 with its geometry, the boot order and valid checksums.
# usage: export_bochs.sh QEVPC WORKDIR
. "$(dirname "$0")/lib/checks.sh"
. "$(dirname "$0")/lib/suite_disk.sh"
. "$(dirname "$0")/lib/emulators.sh"
command -v bochs >/dev/null || skip "bochs is not installed"
command -v nasm >/dev/null || skip "nasm is not installed"

# One CMOS byte of FILE (REG in hex) as a decimal number.
byte() { od -An -tu1 -j $((16#$2)) -N1 "$1" | tr -d ' '; }

# The maker's 40 MB drive: type 40, which CMOS holds in register 0x19.
M=$W/m
probed_machine "$M" 40
exported "$M" bochs "$W/out"
grep -q "^ata0-master: type=disk, path=\"$M/hd0.img\", mode=flat, cylinders=977, heads=5, spt=17" "$W/out/bochsrc"
check "the fixed disk at its geometry" $?
grep -q "^floppya: type=1_2, status=ejected" "$W/out/bochsrc" && grep -q "^floppyb: type=1_44, status=ejected" "$W/out/bochsrc"
check "both diskette drives with their types, empty" $?

c=$W/out/bochs-cmos.bin
[ "$(stat -c %s "$c")" = 128 ]
check "the CMOS copy is 128 bytes" $?
[ "$(byte "$c" 12)" = 240 ] && [ "$(byte "$c" 19)" = 47 ]
check "the disk is type 47 in the copy (0x12 = F0h, 0x19 = 47)" $?
[ "$(( $(byte "$c" 1B) + 256 * $(byte "$c" 1C) ))" = 977 ] && [ "$(byte "$c" 1D)" = 5 ] && [ "$(byte "$c" 23)" = 17 ]
check "with its geometry at 0x1B-0x23" $?
[ "$(byte "$c" 3D)" = $((0x21)) ]
check "boot order A:, then the fixed disk (0x3D)" $?
sum=0
for r in $(seq $((0x10)) $((0x2D))); do sum=$((sum + $(od -An -tu1 -j $r -N1 "$c"))); done
[ "$(( $(byte "$c" 2E) * 256 + $(byte "$c" 2F) ))" = "$sum" ]
check "the standard checksum of the copy is valid" $?
for r in 10 15 16 17 18 30 31 00 02 04 07 08 09; do
    [ "$(byte "$c" $r)" = "$(byte "$M/cmos.bin" $r)" ] || { echo "register $r differs"; false; }
done
check "diskette types, memory and clock are the machine's" $?

bochs_run "$W/out" bochsrc "$W/bochs.log" "$W/bochs.out"
grep -aq "PARTITION BOOT SECTOR REACHED" "$W/bochs.out"
check "Bochs from the exported bochsrc boots the suite's disk to the test boot sector" $?
grep -aq "Shutdown port: shutdown requested" "$W/bochs.log"
check "and ends through its shutdown port, not the time bound" $?

# A high-capacity unit (type 33) at its BIOS geometry.
H=$W/hc
probed_export "$H" 33 bochs "$W/hc-out"
check "a high-capacity unit made by the suite, exported" $?
grep -q "cylinders=610, heads=16, spt=63" "$W/hc-out/bochsrc"
check "at its BIOS geometry" $?
bochs_run "$W/hc-out" bochsrc "$W/hc.log" "$W/hc.out"
grep -aq "PARTITION BOOT SECTOR REACHED" "$W/hc.out"
check "Bochs boots the high-capacity unit to the test boot sector" $?

# The machine's own cmos.bin in that bochsrc: Bochs's BIOS stops.
sed "s|$W/out/bochs-cmos.bin|$M/cmos.bin|" "$W/out/bochsrc" >"$W/own.rc"
bochs_run "$W" own.rc "$W/own.log" "$W/own.out"
! grep -aq "REACHED" "$W/own.out" && grep -aq "PANIC.*BIOS panic at rombios.c" "$W/own.log"
check "with the machine's own cmos.bin (type 40 in 0x19) Bochs's BIOS stops" $?

finish
