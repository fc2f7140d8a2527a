#!/usr/bin/env bash
# HWSETUP's physical format of a whole fixed disk against dd writing as many
# bytes (conv=fsync) into a file on the same file system, in one run.
#
#   format.sh QEVPC WORKDIR [ROUNDS]            the figures of docs/BENCHMARKS.md
#   format.sh QEVPC WORKDIR [ROUNDS] scaling    format time against disk size
#
# Figures: the 300 MB unit (type 33, through the controller: every track's
# format table written word by word to the data port) and a 40 MB unit
# (type 40, through int 13h: interleave measurement, format and verify of
# every track), each on a new (sparse) image and on an image full of data.
# Scaling: units of about 10, 20, 40 and 120 MB through int 13h (types 1, 2,
# 40, 9).  The run is "Perform Physical Format" headless, the whole process;
# the machine is put back as it was before every run, untimed.
set -eu
. "$(dirname "$0")/lib.sh"
bench_args 7 "$@"
keys='Down, Enter, Down, Enter, "Y"'

# geometry TYPE -> "cylinders heads sectors" of the BIOS table (the image).
geometry() {
    case $1 in
        1) echo "306 4 17" ;;
        2) echo "615 4 17" ;;
        9) echo "900 15 17" ;;
        33) echo "610 16 63" ;;
        40) echo "977 5 17" ;;
    esac
}

# bench TYPE new|full LABEL
bench() {
    local type=$1 fill=$2 label=$3 ours=() theirs=() i c h s
    read -r c h s < <(geometry "$type")
    rm -rf "$W/m" "$W/m.saved"
    "$Q" new "$W/m.saved" --hd0 "$type" --blank-disks >/dev/null
    if [ "$fill" = full ]; then
        head -c $((c * h * s * 512)) /dev/urandom |
            dd of="$W/m.saved/hd0.img" bs=64K conv=notrunc,fsync iflag=fullblock status=none
    fi
    for i in $(seq "$ROUNDS"); do
        rm -rf "$W/m" "$W/dd.img"
        cp -a --sparse=always "$W/m.saved" "$W/m"
        sync -f "$W/m/hd0.img"
        timed ours "$Q" run "$W/m" HWSETUP --keys "$keys"
        timed theirs dd if=/dev/zero of="$W/dd.img" bs=$((s * 512)) count=$((c * h)) conv=fsync status=none
    done
    "$Q" run "$W/m" HWSETUP --keys "$keys" --screen "$W/screen.txt" >/dev/null
    grep -q 'Format Completed.' "$W/screen.txt" || { echo "the format did not complete" >&2; exit 1; }
    report "$label ($((c * h * s * 512)) bytes)" ours theirs "dd"
    rm -rf "$W/m" "$W/m.saved" "$W/dd.img"
}

if [ "$MODE" = figures ]; then
    bench 33 new "300 MB, controller, new image"
    bench 40 new "40 MB, int 13h, new image"
    bench 33 full "300 MB, controller, full image"
    bench 40 full "40 MB, int 13h, full image"
else
    for t in 1 2 40 9; do bench "$t" new "type $t, int 13h, new image"; done
fi
