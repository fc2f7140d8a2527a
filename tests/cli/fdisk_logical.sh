#!/usr/bin/env bash
# C:, D: and E: on one disk from the set-up kit: SLICEHD's manual path runs
# FDISK at the keyboard, which makes a primary DOS partition of part of a
# 40 MB disk (type 17: 977 cylinders, 5 heads, 17 sectors), an extended
# DOS partition of the rest and two logical drives in it.  sfdisk reads
# the tables, VOLPREP lists the three drives and formats D:, FORMAT formats
# E:, fsck.fat and mtools read each logical drive at its offset, `qevpc ls`
# and `get` reach them.  Then FDISK deletes the drives, the extended
# partition and the primary one, and the table is empty.
# usage: fdisk_logical.sh QEVPC WORKDIR
. "$(dirname "$0")/lib/checks.sh"
export MTOOLS_SKIP_CHECK=1
M=$W/m
"$Q" new "$M" --hd0 17 >/dev/null
check "new" $?
img=$M/hd0.img

# PREPMENU, "Partition Hard Disk", <MANUAL>, "Partition Hard Disk": FDISK.
# 20 MB primary (481 cylinders of 85 sectors), made active; the extended
# partition over the rest; D: of 10 MB (240 cylinders), E: the rest.
keys='Down,Enter,Enter,Down,Enter,Down,Enter'
keys+=',"1",Enter,"n",Enter,"20",Enter,"2",Enter,"1",Enter'
keys+=',"6",Enter,Enter,"7",Enter,"10",Enter,"7",Enter,Enter,"4",Enter'
"$Q" run "$M" prepmenu --keys "$keys" --screen "$W/fdisk.txt" >/dev/null 2>&1
for line in '   2           Extended           481 - 976       21 MB' \
            '   D:    DOS, 12-bit FAT    481 - 720       10 MB' \
            '   E:    DOS, 12-bit FAT    721 - 976       11 MB'; do
    grep -qF -- "$line" "$W/fdisk.txt"
    check "FDISK shows '$line'" $?
done
# The same again, leaving with Esc: the tables are written and the machine
# restarts (a fresh machine: the run above ended with the keys, at FDISK).
rm -rf "$M" && "$Q" new "$M" --hd0 17 >/dev/null
"$Q" run "$M" prepmenu --keys "$keys,Esc" >/dev/null 2>"$W/err"
grep -q "machine restarted" "$W/err"
check "FDISK restarts the machine after writing" $?

sfdisk -d "$img" >"$W/sfdisk.txt" 2>&1
for want in 'start=          17, size=       40868, type=4, bootable' \
            'start=       40885, size=       42160, type=5' \
            'start=       40902, size=       20383, type=1' \
            'start=       61302, size=       21743, type=1'; do
    grep -qF "$want" "$W/sfdisk.txt"
    ok=$?
    check "sfdisk -d: $want ($(tr '\n' ' ' <"$W/sfdisk.txt"))" $ok
done
# DOS 3.30's chain: D:'s record at the extended partition's start, its
# drive one track in, and a link (type 05, relative to the extended
# partition) to E:'s area 240 cylinders on; E:'s record ends the chain.
le32() { od -An -tu4 -j"$1" -N4 "$img" | tr -d ' '; }
byte() { od -An -tu1 -j"$1" -N1 "$img" | tr -d ' '; }
ebr1=$((40885 * 512)) ebr2=$((61285 * 512))
[ "$(le32 $((ebr1 + 454)))" = 17 ] && [ "$(byte $((ebr1 + 466)))" = 5 ] &&
    [ "$(le32 $((ebr1 + 470)))" = 20400 ] && [ "$(le32 $((ebr1 + 474)))" = 21760 ] &&
    [ "$(le32 $((ebr2 + 454)))" = 17 ] && [ "$(byte $((ebr2 + 466)))" = 0 ]
check "the extended boot records' entries" $?

# VOLPREP's pick list, then D: formatted through it (without the system,
# labelled), E: by FORMAT itself.
"$Q" run "$M" volprep --keys 'Enter' --screen "$W/pick.txt" >/dev/null 2>&1
grep -q '^ *C  D  E *$' "$W/pick.txt" && grep -q "Available Partitions:" "$W/pick.txt"
check "VOLPREP lists C:, D: and E:" $?
"$Q" run "$M" volprep --keys 'Enter,Right,Enter,Down,Enter,Down,Enter,Down,Down,Enter,"y",Enter,"LOGICAL D",Enter' \
    --screen "$W/volprep.txt" >/dev/null 2>&1
grep -q "Format complete" "$W/volprep.txt"
check "VOLPREP formats D:" $?
"$Q" run "$M" 'format e: /v' --keys '"y",Enter,"LOGICAL E",Enter' --screen "$W/format.txt" >/dev/null 2>&1
grep -q "Format complete" "$W/format.txt"
check "FORMAT E: completes" $?

for d in D:40902:20383 E:61302:21743; do
    IFS=: read -r letter start size <<<"$d"
    dd if="$img" of="$W/$letter.img" bs=512 skip="$start" count="$size" status=none
    fsck.fat -n "$W/$letter.img" >"$W/fsck-$letter.txt" 2>&1
    ok=$?
    check "$letter: fsck.fat -n ($(tail -1 "$W/fsck-$letter.txt"))" $ok
    # The boot sector counts the sectors before the drive from its own
    # extended boot record: one track.
    [ "$(od -An -tu4 -j28 -N4 "$W/$letter.img" | tr -d ' ')" = 17 ]
    check "$letter: 17 hidden sectors in its boot sector" $?
    mdir -i "$img@@$((start * 512))" :: >"$W/mdir-$letter.txt" 2>&1
    grep -q "Volume in drive : is LOGICAL $letter" "$W/mdir-$letter.txt"
    ok=$?
    check "$letter: mtools reads it at offset $((start * 512)): $(head -2 "$W/mdir-$letter.txt" | tr '\n' ' ')" $ok
    "$Q" ls "$M" "$letter:\\" >"$W/ls-$letter.txt" 2>&1
    grep -q "Volume in drive $letter is LOGICAL $letter" "$W/ls-$letter.txt"
    check "$letter: qevpc ls" $?
    printf 'on %s\r\n' "$letter" >"$W/note.txt"
    mcopy -i "$img@@$((start * 512))" "$W/note.txt" ::NOTE.TXT &&
        [ "$("$Q" get "$M" "$letter:\\NOTE.TXT" -)" = "$(cat "$W/note.txt")" ]
    check "$letter: what mcopy put there, qevpc get reads" $?
done

# Deleting: the primary partition only once the extended one is gone, the
# extended one only once its drives are; then the table is empty.
keys='"3",Enter,"1",Enter'
keys+=',"3",Enter,"2",Enter,"E",Enter,"y",Enter'
keys+=',"3",Enter,"2",Enter,"D:",Enter,"y",Enter'
keys+=',"3",Enter,"2",Enter,"y",Enter'
keys+=',"3",Enter,"1",Enter,"y",Enter,Esc'
"$Q" run "$M" fdisk --keys "$keys" --screen "$W/delete.txt" >"$W/delete.out" 2>"$W/err"
grep -q "machine restarted" "$W/err"
check "deleting all of it restarts the machine" $?
[ -z "$(sfdisk -d "$img" 2>/dev/null | grep 'start=')" ]
check "the table is empty ($(sfdisk -d "$img" 2>&1 | grep start= | tr '\n' ' '))" $?
[ "$(od -An -tx1 -j510 -N2 "$img" | tr -d ' ')" = 55aa ]
check "sector 0 keeps its signature" $?

finish fdisk_logical
