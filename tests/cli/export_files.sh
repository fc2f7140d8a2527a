#!/usr/bin/env bash
# What `qevpc export` writes for machines the emulator tests do not start:
# two fixed disks, one of them a high-capacity unit (its BIOS geometry),
# diskette drives of every kind; and what it refuses: wrong arguments, no
# machine, an OUTDIR it cannot make, image paths a bochsrc or a DOSBox
# [autoexec] line cannot hold.
# usage: export_files.sh QEVPC WORKDIR
. "$(dirname "$0")/lib/checks.sh"
byte() { od -An -tu1 -j $((16#$2)) -N1 "$1" | tr -d ' '; }
word() { echo $(( $(byte "$1" $2) + 256 * $(byte "$1" $(printf '%X' $((16#$2 + 1)))) )); }

M=$W/m
"$Q" new "$M" --hd0 33 --hd1 40 --fda 4 --fdb 1 --ext 3072 >/dev/null
check "a machine with a high-capacity unit and a type 40 disk" $?
for t in qemu bochs dosbox; do "$Q" export "$M" --to $t "$W/out" || echo "export --to $t failed"; done
check "every export succeeds" $?
S=$W/out/run-qemu.sh
grep -q "bus=ide.0,unit=0,cyls=610,heads=16,secs=63,bios-chs-trans=none" "$S" &&
    grep -q "bus=ide.0,unit=1,cyls=977,heads=5,secs=17,bios-chs-trans=none" "$S"
check "qemu: the high-capacity unit at its BIOS geometry, the second disk as unit 1" $?
grep -q "unit=0,drive=fda,drive-type=144" "$S" && grep -q "unit=1,drive-type=120" "$S" && grep -q -- "-m 4096K" "$S"
check "qemu: the 3.5-inch drive with its diskette, the empty 5.25-inch one, 4 MB" $?
R=$W/out/bochsrc
grep -q "^ata0-master: .*cylinders=610, heads=16, spt=63, translation=none" "$R" &&
    grep -q "^ata0-slave: .*cylinders=977, heads=5, spt=17, translation=none" "$R"
check "bochs: both disks at their geometry" $?
grep -q "^floppya: type=1_44, image=\"$M/shelf/setup-1440k.img\", status=inserted" "$R" &&
    grep -q "^floppyb: type=360k, status=ejected" "$R" && grep -q "^memory: guest=4, host=4" "$R"
check "bochs: diskette drives with their types, memory" $?
C=$W/out/bochs-cmos.bin
[ "$(byte "$C" 12)" = 255 ] && [ "$(byte "$C" 19)" = 47 ] && [ "$(byte "$C" 1A)" = 47 ]
check "bochs CMOS: both disks type 47" $?
[ "$(word "$C" 1B)" = 610 ] && [ "$(byte "$C" 1D)" = 16 ] && [ "$(byte "$C" 23)" = 63 ] &&
    [ "$(word "$C" 24)" = 977 ] && [ "$(byte "$C" 26)" = 5 ] && [ "$(byte "$C" 2C)" = 17 ] &&
    [ "$(word "$C" 27)" = 300 ] && [ "$(word "$C" 2A)" = 977 ]
check "bochs CMOS: geometry, write precompensation and landing zone of each" $?
[ "$(byte "$C" 20)" = 8 ]
check "bochs CMOS: the control byte of a drive with more than 8 heads" $?
D=$W/out/dosbox.conf
grep -q "^imgmount c \"$M/hd0.img\" -t hdd -size 512,63,16,610$" "$D" &&
    grep -q "^imgmount d \"$M/hd1.img\" -t hdd -size 512,17,5,977$" "$D" &&
    grep -q "^imgmount a \"$M/shelf/setup-1440k.img\" -t floppy -size 512,18,2,80$" "$D" &&
    grep -q "^rem drive B: is empty" "$D" && grep -q "^memsize=4$" "$D"
check "dosbox: both disks and the diskette at their geometry, 4 MB" $?
[ "$(tail -1 "$D")" = "c:" ] && [ "$(grep '^\[' "$D" | tail -1)" = "[autoexec]" ]
check "dosbox: [autoexec] is the last section (lines can be added to it)" $?

# --memory: the emulators get that memory; the machine keeps its own.
before=$(cd "$M" && md5sum cmos.bin machine.toml)
for t in qemu bochs dosbox; do "$Q" export "$M" --to $t --memory 16 "$W/mem" || echo "export --to $t --memory 16 failed"; done
check "every export with --memory 16 succeeds" $?
grep -q -- "-m 16384K" "$W/mem/run-qemu.sh" && grep -q "^memory: guest=16, host=16" "$W/mem/bochsrc" &&
    grep -q "^memsize=16$" "$W/mem/dosbox.conf"
check "--memory 16: 16 MB in qemu, Bochs and DOSBox" $?
C=$W/mem/bochs-cmos.bin
sum=0
for r in $(seq $((0x10)) $((0x2D))); do sum=$((sum + $(od -An -tu1 -j $r -N1 "$C"))); done
[ "$(word "$C" 17)" = 15360 ] && [ "$(word "$C" 30)" = 15360 ] && [ "$(( $(byte "$C" 2E) * 256 + $(byte "$C" 2F) ))" = "$sum" ]
check "--memory 16: Bochs's CMOS copy has 15360 KB extended (0x17, 0x30) and its checksum afresh" $?
[ "$(cd "$M" && md5sum cmos.bin machine.toml)" = "$before" ] && [ "$(word "$M/cmos.bin" 17)" = 3072 ]
check "--memory leaves the machine's memory as it is" $?

# Refusals: status 2 and one line, nothing written.
refused() {  # description, expected text, args...
    local what=$1 text=$2
    shift 2
    rm -rf "$W/none"
    "$Q" export "$@" >"$W/out.txt" 2>"$W/err.txt"
    [ $? = 2 ] && grep -q -- "$text" "$W/err.txt" && [ "$(wc -l <"$W/err.txt")" = 1 ] && [ ! -e "$W/none/run-qemu.sh" ] &&
        [ ! -e "$W/none/bochsrc" ] && [ ! -e "$W/none/dosbox.conf" ]
    check "$what" $?
}
refused "no --to" "missing --to" "$M" "$W/none"
refused "an unknown emulator" "expected qemu|bochs|dosbox" "$M" --to vmware "$W/none"
refused "a machine directory without OUTDIR" "missing OUTDIR" "$M" --to qemu
for mb in 0 65 16M ""; do
    refused "--memory '$mb'" "expected megabytes from 1 to 64" "$M" --to qemu --memory "$mb" "$W/none"
done
refused "--memory without a value" "--memory needs a value" "$M" --to qemu --memory
refused "no machine in DIR" "machine.toml" "$W/nothing" --to qemu "$W/none"
odd="$W/a\"b"
"$Q" new "$odd" --hd0 2 >/dev/null
refused "a double quote in an image path (bochs)" "cannot export to Bochs" "$odd" --to bochs "$W/none"
refused "a double quote in an image path (dosbox)" "cannot export to DOSBox" "$odd" --to dosbox "$W/none"
"$Q" new "$W/a\$HOME" --hd0 2 >/dev/null
refused "a dollar sign (bochs expands \$NAME)" "holds '\\$'" "$W/a\$HOME" --to bochs "$W/none"
"$Q" new "$W/a%PATH%" --hd0 2 >/dev/null
refused "a percent sign (DOSBox's batch expands %NAME%)" "holds '%'" "$W/a%PATH%" --to dosbox "$W/none"
: >"$W/file"
"$Q" export "$M" --to qemu "$W/file/sub" 2>"$W/err.txt"
[ $? = 1 ] && grep -q "cannot create" "$W/err.txt"
check "an OUTDIR that cannot be made is an error" $?
"$Q" export --help | grep -q "usage: qevpc export"
check "export --help" $?

finish
