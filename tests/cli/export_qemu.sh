#!/usr/bin/env bash
# `qevpc export --to qemu`: run-qemu.sh starts qemu with SeaBIOS on the
# machine's own fixed disk, which boots through our master boot code to a
# test partition boot sector reporting on port 0xE9 (the script's own
# arguments reach qemu: the port goes to a file through -debugcon), for a
# type 2 disk and a high-capacity unit at its BIOS geometry.  The
# script names every image safely however odd its path, and the export
# changes nothing of the machine.
# usage: export_qemu.sh QEVPC WORKDIR
. "$(dirname "$0")/lib/checks.sh"
. "$(dirname "$0")/lib/suite_disk.sh"
. "$(dirname "$0")/lib/emulators.sh"
command -v qemu-system-i386 >/dev/null || skip "qemu-system-i386 is not installed"
command -v nasm >/dev/null || skip "nasm is not installed"

M=$W/m
probed_machine "$M"
exported "$M" qemu "$W/out"
[ -x "$W/out/run-qemu.sh" ]
check "run-qemu.sh is executable" $?
grep -q "cyls=615,heads=4,secs=17,bios-chs-trans=none" "$W/out/run-qemu.sh"
check "the fixed disk at its geometry" $?
grep -q -- "-m 2048K" "$W/out/run-qemu.sh"
check "memory from CMOS (640 KB + 1024 KB extended)" $?
grep -q -- "-boot order=ac" "$W/out/run-qemu.sh"
check "boot order: A:, then the fixed disk" $?

# Booted for real (at most 30 s; the sector halts once it has reported).
qemu_boots() {  # outdir e9-file
    run_qemu_export "$1" "$2" "PARTITION BOOT SECTOR REACHED"
}
qemu_boots "$W/out" "$W/e9.txt"
check "qemu from run-qemu.sh boots the suite's disk to the test boot sector" $?

# A high-capacity unit (type 33): its partition starts on the second head
# (sector 63), which the master boot code reaches only at the BIOS geometry.
H=$W/hc
probed_export "$H" 33 qemu "$W/hc-out"
check "a high-capacity unit made by the suite, exported" $?
grep -q "cyls=610,heads=16,secs=63" "$W/hc-out/run-qemu.sh"
check "at its BIOS geometry" $?
qemu_boots "$W/hc-out" "$W/hc-e9.txt"
check "qemu boots the high-capacity unit to the test boot sector" $?

# A machine directory whose name holds quotes, blanks, commas and a command
# substitution: a stand-in qemu on PATH shows the arguments exactly as given.
odd="$W/it's a, \$(touch PWNED) \"m\""
mkdir -p "$odd"
"$Q" new "$odd/pc" --hd0 2 --fdb 4 >/dev/null
check "a machine under an odd name" $?
"$Q" export "$odd/pc" --to qemu "$W/odd-out"
check "export of it" $?
mkdir -p "$W/bin"
printf '#!/bin/sh\nfor a in "$@"; do printf "%%s\\n" "$a"; done\n' >"$W/bin/qemu-system-i386"
chmod +x "$W/bin/qemu-system-i386"
(cd "$W" && PATH="$W/bin:$PATH" ./odd-out/run-qemu.sh -display none) >"$W/args.txt"
check "the script runs" $?
[ ! -e "$W/PWNED" ] && [ ! -e "$W/odd-out/PWNED" ] && [ ! -e PWNED ]
check "no part of a path runs as a command" $?
want_hd="if=none,id=hd0,format=raw,file=${odd//,/,,}/pc/hd0.img"
grep -qxF -- "$want_hd" "$W/args.txt"
check "qemu gets the disk's path whole, its commas doubled" $?
want_fd="if=none,id=fda,format=raw,file=${odd//,/,,}/pc/shelf/setup-1200k.img"
grep -qxF -- "$want_fd" "$W/args.txt"
check "and the diskette's" $?
[ "$(tail -1 "$W/args.txt")" = "none" ] && [ "$(tail -2 "$W/args.txt" | head -1)" = "-display" ]
check "the script's own arguments come last" $?

finish
