#!/usr/bin/env bash
# COPY against mcopy, the same files on the same images, in one run.
#
# The machine has two 40 MB fixed disks (type 17), each with one 32 MB FAT16
# partition (the set-up kit's fdsk1_32.key on the first, the same table on
# the second) formatted by our FORMAT, and a 1.44 MB diskette in B:.  The
# source files are put on C: and on the diskette once; before every timed
# copy the target image is put back as it was, untimed, for both sides.
#
#   copy.sh QEVPC WORKDIR [ROUNDS]            the figures of docs/BENCHMARKS.md
#   copy.sh QEVPC WORKDIR [ROUNDS] scaling    COPY against file size and count
#   copy.sh QEVPC WORKDIR [ROUNDS] format     the FORMAT row alone
#
# Figures: FORMAT D: against mkfs.fat; one 10 MB file C: -> D:, 200 files
# of 1-3 KB C:\SRC -> D:\, the same 200 files B: -> C:\, the peak
# resident memory of the 10 MB copy, 2,000 files of 1-3 KB into one
# directory and the same again over them.
# Each time is the whole process (machine start included for ours).
set -eu
. "$(dirname "$0")/lib.sh"
bench_args 7 "$@"
export MTOOLS_SKIP_CHECK=1

m=$W/m
rm -rf "$m" "$W/files"
"$Q" new "$m" --fda 2 --fdb 4 --hd0 17 --hd1 17 >/dev/null
"$Q" run "$m" 'fdisk <a:\setup\fdsk1_32.key' --keys "" >/dev/null 2>&1 || true
dd if="$m/hd0.img" of="$m/hd1.img" bs=512 count=1 conv=notrunc status=none
"$Q" run "$m" 'FORMAT C:' --keys '"Y",Enter' >/dev/null
"$Q" run "$m" 'FORMAT D:' --keys '"Y",Enter' >/dev/null
"$Q" run "$m" command --script <(printf 'insert B: shelf/blank-1440k-1.img\n"exit"\nEnter\n') >/dev/null 2>&1
start=$(sfdisk -d "$m/hd0.img" | sed -n 's/.*start= *\([0-9]*\),.*/\1/p')
b=$m/shelf/blank-1440k-1.img
cat >"$W/mtoolsrc" <<RC
drive b: file="$b"
drive c: file="$m/hd0.img" offset=$((start * 512))
drive d: file="$m/hd1.img" offset=$((start * 512))
mtools_skip_check=1
RC
export MTOOLSRC=$W/mtoolsrc

# make_files DIR COUNT: COUNT files of 1-3 KB (sizes spread over the range).
make_files() {
    mkdir -p "$1"
    local n
    for n in $(seq 1 "$2"); do head -c $((1024 + (n * 2053) % 2049)) /dev/urandom >"$1/F$n.DAT"; done
}

# A snapshot of an image (sparse), and putting it back.
save() { cp --sparse=always "$1" "$1.saved"; }
restore() { cp --sparse=always "$1.saved" "$1"; }

# pair LABEL OURS_CMDLINE MTOOLS_ARGS... : ROUNDS paired rounds, target D:
# (or what TARGET names) restored before each side.
pair() {
    local label=$1 line=$2
    shift 2
    local ours=() theirs=() i
    for i in $(seq "$ROUNDS"); do
        restore "$TARGET"
        timed ours "$Q" run "$m" "$line" --keys ""
        restore "$TARGET"
        timed theirs mcopy "$@"
    done
    restore "$TARGET"
    "$Q" run "$m" "$line" --keys "" --screen "$W/copy.txt" >/dev/null 2>&1
    grep -q "File(s) copied" "$W/copy.txt" && ! grep -q "  0 File(s) copied" "$W/copy.txt" ||
        { echo "COPY failed: $line" >&2; cat "$W/copy.txt" >&2; exit 1; }
    report "$label" ours theirs mcopy
}

if [ "$MODE" = figures ] || [ "$MODE" = format ]; then
    # FORMAT D: against mkfs.fat of a partition image of the same size.
    size=$(sfdisk -d "$m/hd1.img" | sed -n 's/.*size= *\([0-9]*\),.*/\1/p')
    # The start: VER on the same machine in the same rounds.
    ours=() theirs=() start=()
    for _ in $(seq "$ROUNDS"); do
        timed ours "$Q" run "$m" 'FORMAT D:' --keys '"Y",Enter'
        rm -f "$W/part.img"
        timed theirs mkfs.fat -C "$W/part.img" $((size / 2))
        timed start "$Q" run "$m" 'ver' --keys ''
    done
    report "FORMAT D: ($size sectors)" ours theirs mkfs.fat
    printf 'the start (VER on the same machine): %s\n' "$(ms "$(stats "${start[@]}")")"
    rm -f "$W/part.img"
    [ "$MODE" = format ] && exit 0

    head -c $((10 * 1024 * 1024)) /dev/urandom >"$W/BIG.DAT"
    make_files "$W/files" 200
    mcopy -m "$W/BIG.DAT" c:/
    mmd c:/SRC
    mcopy -m "$W"/files/* c:/SRC/
    mcopy -m "$W"/files/* b:/
    save "$m/hd0.img"
    save "$m/hd1.img"

    TARGET=$m/hd1.img
    pair "one 10 MB file, C: -> D: (FAT16 -> FAT16)" 'copy c:\big.dat d:\' -m c:/BIG.DAT d:/
    pair "200 files of 1-3 KB, C:\\SRC -> D:\\" 'copy c:\src\*.* d:\' -m 'c:/SRC/*' d:/
    TARGET=$m/hd0.img
    pair "200 files of 1-3 KB, B: -> C:\\ (diskette)" 'copy b:\*.* c:\' -m 'b:/*' c:/

    restore "$m/hd1.img"
    ours_kb=$(peak_kb "$Q" run "$m" 'copy c:\big.dat d:\' --keys "")
    restore "$m/hd1.img"
    mcopy_kb=$(peak_kb mcopy -m c:/BIG.DAT d:/)
    cmp "$W/BIG.DAT" <(mtype d:/BIG.DAT) || { echo "the copy differs" >&2; exit 1; }
    printf 'peak resident memory, 10 MB copy: ours %s KB, mcopy %s KB\n' "$ours_kb" "$mcopy_kb"

    # 2,000 files into one directory: a new one, then over a copy of them
    # (both sides replace every file; the target is not put back).
    mdel c:/BIG.DAT
    make_files "$W/files2000" 2000
    mmd c:/N2000
    mcopy -m "$W/files2000"/* c:/N2000/
    mmd d:/DST
    save "$m/hd0.img"
    save "$m/hd1.img"
    TARGET=$m/hd1.img
    pair "2,000 files of 1-3 KB, C:\\N2000 -> D:\\DST" 'copy c:\n2000\*.* d:\dst' -m 'c:/N2000/*' d:/DST/
    "$Q" run "$m" 'copy c:\n2000\*.* d:\dst' --keys "" >/dev/null 2>&1
    save "$m/hd1.img"
    pair "the same over a copy of them (replacing)" 'copy c:\n2000\*.* d:\dst' -o -m 'c:/N2000/*' d:/DST/
    cmp "$W/files2000/F1999.DAT" <(mtype d:/DST/F1999.DAT) || { echo "the copy differs" >&2; exit 1; }
else
    # Size: one file of 2.5, 5, 10, 20 MB; count: 250 to 2,000 files of
    # 1-3 KB into one subdirectory (the root directory holds 512 entries).
    # The files of one size at a time on C: (it holds 32 MB).
    TARGET=$m/hd1.img
    mmd d:/DST
    save "$m/hd1.img"
    for kb in 2560 5120 10240 20480; do
        head -c $((kb * 1024)) /dev/urandom >"$W/S$kb.DAT"
        mcopy -m "$W/S$kb.DAT" c:/
        restore "$m/hd1.img"
        pk=$(peak_kb "$Q" run "$m" "copy c:\\s$kb.dat d:\\" --keys "")
        pair "one file of $((kb / 1024)).$(( (kb % 1024) * 10 / 1024 )) MB, C: -> D: (peak ${pk} KB)" \
            "copy c:\\s$kb.dat d:\\" -m "c:/S$kb.DAT" d:/
        mdel "c:/S$kb.DAT"
        rm -f "$W/S$kb.DAT"
    done
    for n in 250 500 1000 2000; do
        make_files "$W/files$n" "$n"
        mmd "c:/N$n"
        mcopy -m "$W/files$n"/* "c:/N$n/"
    done
    for n in 250 500 1000 2000; do
        pair "$n files of 1-3 KB, C:\\N$n -> D:\\DST" "copy c:\\n$n\\*.* d:\\dst" -m "c:/N$n/*" d:/DST/
    done
fi
