#!/usr/bin/env bash
# A machine on a full host file system (a small tmpfs, filled up): FORMAT,
# COPY over existing files, SYSLOAD, a CMOS save and the first physical format of an
# image without its format state each stop with one line naming the host's
# full disk and the file, and leave the old volume, its files and cmos.bin
# as they were; so do `insert` and `new`, leaving nothing behind.  The image is made sparse again (fallocate --dig-holes, as a
# sparse copy of a machine leaves it), so its zero sectors need new blocks.
# usage: host_full.sh QEVPC WORKDIR
. "$(dirname "$0")/lib/checks.sh"
export MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=1
for tool in sfdisk fsck.fat mtype fallocate; do
    command -v $tool >/dev/null || { echo "FAIL: $tool is not installed"; exit 1; }
done
mnt=$W/mnt
mkdir -p "$mnt"
if ! mount -t tmpfs -o size=40m tmpfs "$mnt" 2>/dev/null; then
    echo "host_full: SKIP (a tmpfs cannot be mounted here; needs root)"
    exit 0
fi
trap 'umount "$mnt" 2>/dev/null' EXIT

M=$mnt/m
img=$M/hd0.img
off=$((17 * 512))
"$Q" new "$M" --hd0 2 >/dev/null
printf 'label: dos\nstart=17, size=41803, type=4\n' | sfdisk -q "$img" >/dev/null 2>&1
"$Q" run "$M" 'format c:' --keys '"Y", Enter' >/dev/null 2>&1
"$Q" run "$M" 'copy a:\*.* c:\' >/dev/null 2>&1
files() { mdir -b -i "$img@@$off" ::/ 2>/dev/null | sort; }
sums() { for f in $(files); do echo "$f $(mtype -i "$img@@$off" "$f" | md5sum)"; done; }
volume_ok() {  # fsck.fat of the partition, outside the full file system
    dd if="$img" of="$W/part.img" bs=512 skip=17 count=41803 status=none
    fsck.fat -n "$W/part.img" >"$W/fsck.txt" 2>&1
}
before=$(sums)
check "the volume holds the copied files" "$([ "$(echo "$before" | wc -l)" -ge 5 ]; echo $?)"
cmos_before=$(md5sum <"$M/cmos.bin")
fallocate --dig-holes "$img"
fill() { rm -f "$mnt/fill"; dd if=/dev/zero of="$mnt/fill" bs=4096 status=none 2>/dev/null; sync; }

# One case: the command fails with status 2 and one line naming the file,
# and the volume and cmos.bin are as they were.
full_case() {  # description, file named, qevpc arguments...
    local what=$1 file=$2
    shift 2
    fill
    local out rc
    out=$("$Q" "$@" 2>&1 >/dev/null)
    rc=$?
    rm -f "$mnt/fill"
    check "$what: status 2 (got $rc)" "$([ $rc = 2 ]; echo $?)"
    check "$what: one line naming the full host disk ($out)" \
        "$([ "$(echo "$out" | wc -l)" = 1 ] && echo "$out" | grep -qF "host disk full writing $file"; echo $?)"
    check "$what: the old files read back unchanged" "$([ "$(sums)" = "$before" ]; echo $?)"
    volume_ok
    local sound=$?
    check "$what: fsck.fat finds the volume sound ($(tail -2 "$W/fsck.txt" | head -1))" $sound
    check "$what: cmos.bin unchanged" "$([ "$(md5sum <"$M/cmos.bin")" = "$cmos_before" ]; echo $?)"
}
full_case "FORMAT C:" "$img" run "$M" 'format c:' --keys '"Y", Enter'
full_case "FORMAT C: /S" "$img" run "$M" 'format c: /s' --keys '"Y", Enter'
full_case "COPY over existing files" "$img" run "$M" 'copy a:\*.* c:\'
full_case "SYSLOAD" "$img" run "$M" SYSLOAD --keys 'End,Up,Enter'
full_case "CMOS save" "$M/cmos.bin" cmos "$M" --set 0x10=0x40
rm -f "$M/hd0.fmt"
full_case "first physical format" "$M/hd0.fmt" run "$M" HWSETUP --keys 'Down, Enter, Down, Enter, "Y"'

# Putting a diskette in (the machine's record of its drives) and making a
# new machine: the same line, and nothing left behind.
state_before=$(cat "$M/diskettes.toml" 2>/dev/null)
full_case "insert" "$M/diskettes.toml" insert "$M" A: shelf/blank-1200k-1.img
check "insert: diskettes.toml as it was, no diskettes.toml.new" \
    "$([ "$(cat "$M/diskettes.toml" 2>/dev/null)" = "$state_before" ] && [ ! -e "$M/diskettes.toml.new" ]; echo $?)"
fill
out=$("$Q" new "$mnt/n2" 2>&1 >/dev/null)
rc=$?
rm -f "$mnt/fill"
check "new: status 2 and one line naming the full host disk ($rc: $out)" \
    "$([ $rc = 2 ] && [ "$(echo "$out" | wc -l)" = 1 ] && echo "$out" | grep -qF "host disk full writing $mnt/n2/"; echo $?)"
check "new: nothing left behind" "$([ ! -e "$mnt/n2" ]; echo $?)"

# With room again, the same FORMAT goes through.
"$Q" run "$M" 'format c:' --keys '"Y", Enter' --screen "$W/screen.txt" >/dev/null 2>&1
check "FORMAT C: with room completes" "$(grep -q 'Format complete' "$W/screen.txt"; echo $?)"
volume_ok
check "the fresh volume is sound" "$?"
finish host_full
