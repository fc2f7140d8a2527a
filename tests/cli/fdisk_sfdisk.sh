#!/usr/bin/env bash
# FDISK driven by each keystroke file of the set-up diskette, on disks of
# several types, from a new machine's shelf and from the files of shelves
# made before; the partition table it writes is read back with sfdisk.
# usage: fdisk_sfdisk.sh QEVPC WORKDIR
. "$(dirname "$0")/lib/checks.sh"

# The one partition line of `sfdisk -d IMAGE`: "start size type bootable".
table_of() {
    sfdisk -d "$1" 2>/dev/null | sed -n 's/.*start= *\([0-9]*\), size= *\([0-9]*\), type=\([0-9a-f]*\)\(, bootable\)\{0,1\}.*/\1 \2 \3\4/p'
}

# type cylinders heads sectors-per-track
disks="1 306 4 17
2 615 4 17
17 977 5 17
34 979 16 17
33 610 16 63"

# The keystroke files as the set-up diskettes of shelves made before
# FDISK had its choices 6 and 7 hold them, byte for byte (one answer a
# line; Esc last): they type the same dialogue today.
old_key() {  # unit file
    [ "$1" = 2 ] && printf '5\r\n'
    printf '1\r\n'
    if [ "$2" = sg ]; then printf 'Y\r\n'; else printf 'N\r\n32\r\n2\r\n1\r\n\033'; fi
}

# fdisk_case TYPE CYLINDERS HEADS SPT new|old: the four keystroke files on
# a new machine's set-up diskette, or that diskette with the old files.
fdisk_case() {
    local type=$1 cyl=$2 heads=$3 spt=$4 shelf=$5
    spc=$((heads * spt))
    whole=$((cyl * spc - spt))
    c32=$((65536 / spc))
    [ "$c32" -ge "$cyl" ] && c32=$cyl
    size32=$((c32 * spc - spt))
    for file in sg 32; do
        for unit in 1 2; do
            m="$W/t$type-$file-$unit-$shelf"
            what="type $type fdsk${unit}_$file ($shelf shelf)"
            if [ "$unit" = 1 ]; then
                "$Q" new "$m" --hd0 "$type" >/dev/null || { check "new --hd0 $type" 1; continue; }
                img="$m/hd0.img"
            else
                "$Q" new "$m" --hd0 2 --hd1 "$type" >/dev/null || { check "new --hd1 $type" 1; continue; }
                img="$m/hd1.img"
            fi
            if [ "$shelf" = old ]; then
                old_key "$unit" "$file" >"$W/old.key"
                MTOOLS_SKIP_CHECK=1 mcopy -o -i "$m/shelf/setup-1200k.img" "$W/old.key" "::SETUP/FDSK${unit}_$file.KEY" ||
                    { check "$what: the old keystroke file put on the diskette" 1; continue; }
            fi
            "$Q" run "$m" "fdisk <a:\\setup\\fdsk${unit}_${file}.key" --keys "" 2>"$m/err" >/dev/null
            check "$what: restarted" "$(grep -q 'machine restarted' "$m/err"; echo $?)"
            if [ "$file" = sg ]; then size=$whole; else size=$size32; fi
            want="$spt $size"
            if [ "$size" -lt 32680 ]; then want="$want 1"; else want="$want 4"; fi
            got=$(table_of "$img")
            [ "$got" = "$want, bootable" ]
            check "$what: got '$got', want '$want, bootable'" $?
            # Only sector 0 is written: the boot code, the table, 55 AA.
            [ "$(od -An -tx1 -j510 -N2 "$img" | tr -d ' ')" = 55aa ]
            check "$what: signature" $?
            if [ "$unit" = 2 ]; then
                [ -z "$(table_of "$m/hd0.img")" ]
                check "$what: disk 1 untouched" $?
            fi
        done
    done
}

while read -r type cyl heads spt; do
    fdisk_case "$type" "$cyl" "$heads" "$spt" new
done <<<"$disks"
fdisk_case 2 615 4 17 old
fdisk_case 34 979 16 17 old

# A keystroke file that ends before FDISK is done writes nothing.
m="$W/short"
"$Q" new "$m" --hd0 2 >/dev/null
printf '1\r\nN\r\n' >"$W/short.key"
MTOOLS_SKIP_CHECK=1 mcopy -i "$m/shelf/setup-1200k.img" "$W/short.key" ::SHORT.KEY
"$Q" run "$m" 'fdisk <a:\short.key' --keys "" --screen "$W/short.txt" 2>"$m/err" >/dev/null
check "short key file: no restart" "$(grep -q 'machine restarted' "$m/err"; [ $? != 0 ]; echo $?)"
[ -z "$(table_of "$m/hd0.img")" ]
check "short key file: no table written" $?
grep -q "no partition table was written" "$W/short.txt"
check "short key file: says so" $?

# A missing keystroke file: the command is not run.
"$Q" run "$m" 'fdisk <a:\setup\nothere.key' --keys "" --screen "$W/missing.txt" >/dev/null 2>&1
grep -q "File not found" "$W/missing.txt"
check "missing key file: File not found" $?

finish
