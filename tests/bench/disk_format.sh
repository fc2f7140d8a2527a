#!/usr/bin/env bash
# Physical format of a whole fixed disk against dd writing as many bytes on
# the same file system, in the same run:
#   - the 300 MB unit (type 33) through the controller (format_hicap),
#   - a 40 MB unit (type 40) through int 13h (interleave measurement,
#     format and verify of every track),
# both by HWSETUP's "Perform Physical Format" run headless, on a new blank
# image and on an image full of data (every track's blocks freed again).
# usage: disk_format.sh QEVPC WORKDIR [RUNS]
set -eu
Q=$1
W=$2
RUNS=${3:-5}
mkdir -p "$W"
W=$(cd "$W" && pwd)
now() { date +%s.%N; }
median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
keys='Down, Enter, Down, Enter, "Y"'

bench() {  # type bytes new|full
    local type=$1 bytes=$2 fill=$3 fmt=() ddt=() i t0 t1
    for i in $(seq 1 "$RUNS"); do
        rm -rf "$W/m" "$W/dd.img"
        "$Q" new "$W/m" --hd0 "$type" --blank-disks >/dev/null
        if [ "$fill" = full ]; then
            head -c "$bytes" /dev/urandom | dd of="$W/m/hd0.img" bs=64K conv=notrunc status=none
            sync "$W/m/hd0.img"
        fi
        t0=$(now)
        "$Q" run "$W/m" HWSETUP --keys "$keys" --screen "$W/screen.txt" >/dev/null
        t1=$(now)
        grep -q 'Format Completed.' "$W/screen.txt" || { echo "format failed"; exit 1; }
        fmt+=("$(echo "$t1 - $t0" | bc -l)")
        t0=$(now)
        dd if=/dev/zero of="$W/dd.img" bs=64K count=$((bytes / 65536)) status=none
        dd if=/dev/zero of="$W/dd.img" bs=512 count=$(((bytes % 65536) / 512)) \
            seek=$((bytes / 512 - (bytes % 65536) / 512)) conv=notrunc status=none
        t1=$(now)
        ddt+=("$(echo "$t1 - $t0" | bc -l)")
    done
    local f d
    f=$(printf '%s\n' "${fmt[@]}" | median)
    d=$(printf '%s\n' "${ddt[@]}" | median)
    printf 'type %s, %s image: %d bytes  format %.3f s  dd %.3f s  ratio %.2f  used: image %s (+ %s format state), dd %s\n' \
        "$type" "$fill" "$bytes" "$f" "$d" "$(echo "$f / $d" | bc -l)" \
        "$(du -h "$W/m/hd0.img" | cut -f1)" "$(du -h "$W/m/hd0.fmt" | cut -f1)" \
        "$(du -h "$W/dd.img" | cut -f1)"
}
for fill in new full; do
    bench 33 $((610 * 16 * 63 * 512)) $fill
    bench 40 $((977 * 5 * 17 * 512)) $fill
done
rm -rf "$W/m" "$W/dd.img" "$W/screen.txt"
