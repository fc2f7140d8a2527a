#!/usr/bin/env bash
# qevpc get and put against mtools, the same file on the same image, in one
# run; and the peak memory of both against the file's size.
#
# The machine has a 40 MB fixed disk (type 17) with one 32 MB FAT16
# partition (the set-up kit's fdsk1_32.key) formatted by our FORMAT; the
# memory figures of a 40 MB file use a second machine with a 300 MB unit
# (type 33) and one FAT16 partition over all of it (sfdisk's table, our
# FORMAT).  Before every timed put the image is put back as it was, untimed,
# for both sides.
#
#   host.sh QEVPC WORKDIR [ROUNDS]           the figures of docs/BENCHMARKS.md
#
# Figures: get of a 10 MB file into a host file against `mcopy` out, the
# same to standard output against `mtype`, put of a 10 MB file against
# `mcopy` in, put over an existing file of that name against `mcopy -o`,
# and the peak resident memory of get and put of 1, 10 and 40 MB files.
set -eu
. "$(dirname "$0")/lib.sh"
bench_args 21 "$@"
export MTOOLS_SKIP_CHECK=1

m=$W/m
rm -rf "$m" "$W/out"
mkdir -p "$W/out"
"$Q" new "$m" --hd0 17 >/dev/null
"$Q" run "$m" 'fdisk <a:\setup\fdsk1_32.key' --keys "" >/dev/null 2>&1 || true
"$Q" run "$m" 'FORMAT C:' --keys '"Y",Enter' >/dev/null
start=$(sfdisk -d "$m/hd0.img" | sed -n 's/.*start= *\([0-9]*\),.*/\1/p')
cat >"$W/mtoolsrc" <<RC
drive c: file="$m/hd0.img" offset=$((start * 512))
mtools_skip_check=1
RC
export MTOOLSRC=$W/mtoolsrc

for mb in 1 10 40; do head -c $((mb * 1024 * 1024)) /dev/urandom >"$W/F$mb.DAT"; done
save() { cp --sparse=always "$1" "$1.saved"; }
restore() { cp --sparse=always "$1.saved" "$1"; }

# get: the file on C: once, both sides read it out.
mcopy -m "$W/F10.DAT" c:/BIG.DAT
ours=() theirs=()
"$Q" get "$m" 'C:\BIG.DAT' "$W/out/ours.dat"  # warm the page cache
for _ in $(seq "$ROUNDS"); do
    rm -f "$W/out/ours.dat" "$W/out/theirs.dat"
    timed ours "$Q" get "$m" 'C:\BIG.DAT' "$W/out/ours.dat"
    timed theirs mcopy -m c:/BIG.DAT "$W/out/theirs.dat"
done
cmp "$W/F10.DAT" "$W/out/ours.dat" || { echo "get: the copy differs" >&2; exit 1; }
report "get of a 10 MB file vs mcopy out" ours theirs mcopy

ours=() theirs=()
for _ in $(seq "$ROUNDS"); do
    timed ours "$Q" get "$m" 'C:\BIG.DAT' -
    timed theirs mtype c:/BIG.DAT
done
cmp "$W/F10.DAT" <("$Q" get "$m" 'C:\BIG.DAT' -) || { echo "get -: the output differs" >&2; exit 1; }
report "get of a 10 MB file to stdout vs mtype" ours theirs mtype

# put over an existing file: both replace the file each round.
ours=() theirs=()
for _ in $(seq "$ROUNDS"); do
    timed ours "$Q" put "$m" "$W/F10.DAT" 'C:\BIG.DAT'
    timed theirs mcopy -o -m "$W/F10.DAT" c:/BIG.DAT
done
"$Q" put "$m" "$W/F10.DAT" 'C:\BIG.DAT'
cmp "$W/F10.DAT" <(mtype c:/BIG.DAT) || { echo "put over a file: the copy differs" >&2; exit 1; }
report "put of 10 MB over an existing file vs mcopy -o" ours theirs "mcopy -o"

# put of a new file: the image put back before each side.
mdel c:/BIG.DAT
save "$m/hd0.img"
ours=() theirs=()
for _ in $(seq "$ROUNDS"); do
    restore "$m/hd0.img"
    timed ours "$Q" put "$m" "$W/F10.DAT" 'C:\BIG.DAT'
    restore "$m/hd0.img"
    timed theirs mcopy -m "$W/F10.DAT" c:/BIG.DAT
done
restore "$m/hd0.img"
"$Q" put "$m" "$W/F10.DAT" 'C:\BIG.DAT'
cmp "$W/F10.DAT" <(mtype c:/BIG.DAT) || { echo "put: the copy differs" >&2; exit 1; }
report "put of a 10 MB file vs mcopy in" ours theirs mcopy

# Peak memory against the file's size; 40 MB on the 300 MB unit.
big=$W/big
rm -rf "$big"
"$Q" new "$big" --hd0 33 >/dev/null
printf 'label: dos\n,,4\n' | sfdisk -q "$big/hd0.img" >/dev/null 2>&1
"$Q" run "$big" 'FORMAT C:' --keys '"Y",Enter' >/dev/null
for mb in 1 10 40; do
    mach=$m
    [ "$mb" = 40 ] && mach=$big
    restore "$m/hd0.img"
    put_kb=$(peak_kb "$Q" put "$mach" "$W/F$mb.DAT" 'C:\F.DAT')
    get_kb=$(peak_kb "$Q" get "$mach" 'C:\F.DAT' "$W/out/f.dat")
    cmp "$W/F$mb.DAT" "$W/out/f.dat" || { echo "get of $mb MB: the copy differs" >&2; exit 1; }
    out_kb=$(peak_kb "$Q" get "$mach" 'C:\F.DAT' -)
    printf 'peak resident memory, %2s MB file: put %s KB, get %s KB, get - %s KB\n' "$mb" "$put_kb" "$get_kb" "$out_kb"
done
rm -rf "$big" "$W/out"
