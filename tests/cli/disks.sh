#!/usr/bin/env bash
# Fixed disk images as the outside tools see them: exact size, sparse,
# raw to qemu-img, a disk to sfdisk; a HWSETUP physical format keeps them
# so; unusable images and diskettes give one clear line and change nothing.
# usage: disks.sh QEVPC WORKDIR
. "$(dirname "$0")/lib/checks.sh"
for tool in sfdisk qemu-img; do
    command -v $tool >/dev/null || { echo "FAIL: $tool is not installed"; exit 1; }
done
allocated() { du --block-size=1 "$1" | cut -f1; }

# --- a type 2 disk: 615 x 4 x 17 sectors -------------------------------------
"$Q" new "$W/m" --hd0 2 >/dev/null
img=$W/m/hd0.img
check "type 2 image is 615*4*17*512 bytes" "$([ "$(stat -c %s "$img")" = $((615 * 4 * 17 * 512)) ]; echo $?)"
check "new image takes almost no space" "$([ "$(allocated "$img")" -lt 65536 ]; echo $?)"
info=$(qemu-img info --output=json "$img")
check "qemu-img: raw" "$(echo "$info" | grep -q '"format": "raw"'; echo $?)"
check "qemu-img: virtual size" "$(echo "$info" | grep -q "\"virtual-size\": $((615 * 4 * 17 * 512))"; echo $?)"

# sfdisk takes the image as a disk: write a table, dump it back.
printf 'label: dos\nstart=17, size=41803, type=4, bootable\n' | sfdisk -q "$img" >/dev/null 2>&1
dump=$(sfdisk -d "$img" 2>&1)
check "sfdisk -d reads the table back" "$(echo "$dump" | grep -q 'start=.*17, size=.*41803, type=4, bootable'; echo $?)"
# The machine still starts on the image sfdisk wrote, and sees the disk.
"$Q" run "$W/m" HWCHECK --keys "" >/dev/null 2>&1
check "HWCHECK finds the disk ready (exit 0)" "$?"

# --- the 300 MB unit: BIOS geometry 610 x 16 x 63 ---------------------------
"$Q" new "$W/big" --hd0 33 --blank-disks >/dev/null
img=$W/big/hd0.img
check "300 MB image is 610*16*63*512 bytes" "$([ "$(stat -c %s "$img")" = $((610 * 16 * 63 * 512)) ]; echo $?)"
# HWSETUP: Perform Physical Disk Format, Perform Physical Format, Y.
out=$("$Q" run "$W/big" HWSETUP --keys 'Down, Enter, Down, Enter, "Y"' --screen /dev/stdout 2>&1)
check "high-capacity format completes" "$(echo "$out" | grep -q 'Format Completed.'; echo $?)"
check "high-capacity format stays sparse" "$([ "$(allocated "$img")" -lt 1048576 ]; echo $?)"
check "sfdisk takes the 300 MB image" "$(printf 'label: dos\n,,6\n' | sfdisk -q "$img" >/dev/null 2>&1; echo $?)"

# --- bad input --------------------------------------------------------------------
listing() { (cd "$1" && find . -type f ! -name .lock -printf '%p %s %T@\n' | sort); }
bad_case() {  # description, expected text, spoil command...
    local what=$1 text=$2
    shift 2
    rm -rf "$W/bad"
    "$Q" new "$W/bad" --hd0 2 >/dev/null
    (cd "$W/bad" && eval "$@")
    local before after msg rc
    before=$(listing "$W")
    msg=$("$Q" run "$W/bad" HWCHECK --keys "" 2>&1)
    rc=$?
    after=$(listing "$W")
    check "$what: fails" "$([ $rc != 0 ]; echo $?)"
    check "$what: one line naming the problem ($msg)" \
        "$([ "$(echo "$msg" | wc -l)" = 1 ] && echo "$msg" | grep -q "$text"; echo $?)"
    check "$what: nothing written" "$([ "$before" = "$after" ]; echo $?)"
}
bad_case "short image" "needs 21411840" 'truncate -s 1000 hd0.img'
bad_case "read-only image" "read-only" 'chmod a-w hd0.img'
bad_case "truncated format state" "truncated" 'truncate -s 5000 hd0.fmt'
bad_case "garbage format state" "not a track format state" 'head -c 51680 /dev/urandom > hd0.fmt'
bad_case "diskette of no size" "no diskette size" \
    'head -c 1000 /dev/zero > shelf/odd.img && sed -i "s|^inserted = .*|inserted = \"shelf/odd.img\"|" machine.toml'
bad_case "image outside the machine" "inside the machine directory" \
    'sed -i "s|^image = \"hd0.img\"|image = \"../../hd0.img\"|" machine.toml'

finish
