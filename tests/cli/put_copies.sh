#!/usr/bin/env bash
# qevpc put copies a file's whole clusters from the host file into the image
# inside the host (copy_file_range), and writes through its own buffer where
# the host will not copy.  Each case puts the same file into two copies of
# one machine, once with the host's copy and once with the copy refused (a
# shim answers copy_file_range with an error, or with a short copy that
# ends the copy part-way): the two images must be the same bytes with the
# same holes, and the volume clean for fsck.fat -n with
# the file as mtype reads it.  Then a put onto a full host file system
# stops with the full disk's message and loses nothing.
#   bash put_copies.sh QEVPC_BINARY WORKDIR
# QEVPC_DYNAMIC     a dynamically linked qevpc (the shim reaches no static
#                   executable); QEVPC_COPY_SHIM the shim (tests/support).
. "$(dirname "$0")/lib/checks.sh"
export MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=1 TZ=UTC
for tool in fsck.fat mtype mdir mdel sfdisk; do
    command -v $tool >/dev/null || { echo "FAIL: $tool is not installed"; exit 1; }
done
QD=${QEVPC_DYNAMIC:-}
SHIM=${QEVPC_COPY_SHIM:-}
[ -x "$QD" ] && [ -f "$SHIM" ] || skip "QEVPC_DYNAMIC and QEVPC_COPY_SHIM are not given"
preload() { LD_PRELOAD=$SHIM ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0 "$@"; }

# The machines: a 40 MB disk with one 32 MB FAT16 partition (the set-up
# diskette's keystroke file, our FORMAT), and a 300 MB unit whose BIOS
# sectors are translated onto its tracks (sfdisk's table, our FORMAT).
make_machine() {  # dir type
    "$Q" new "$1" --hd0 "$2" >/dev/null || { fail "qevpc new --hd0 $2"; return; }
    if [ "$2" = 17 ]; then
        "$Q" run "$1" 'fdisk <a:\setup\fdsk1_32.key' --keys "" >/dev/null 2>&1
    else
        printf 'label: dos\n,,4\n' | sfdisk -q "$1/hd0.img" >/dev/null 2>&1
    fi
    "$Q" run "$1" 'FORMAT C:' --keys '"Y",Enter' >/dev/null 2>&1 || fail "FORMAT C: of type $2"
}
make_machine "$W/m17" 17
make_machine "$W/m33" 33
# The byte ranges of a file that hold data, as the host's SEEK_DATA and
# SEEK_HOLE give them.
data_ranges() {
    python3 -c '
import os, sys
fd = os.open(sys.argv[1], os.O_RDONLY)
end, pos = os.fstat(fd).st_size, 0
while pos < end:
    try:
        data = os.lseek(fd, pos, os.SEEK_DATA)
    except OSError:
        break
    pos = os.lseek(fd, data, os.SEEK_HOLE)
    print(data, pos)
' "$1"
}
start_of() { sfdisk -d "$1/hd0.img" | sed -n 's/.*start= *\([0-9]*\),.*/\1/p'; }

head -c $((1024 * 1024 + 1000)) /dev/urandom >"$W/mb.dat"    # not a whole number of clusters or sectors
head -c $((3 * 1024 * 1024)) /dev/urandom >"$W/three.dat"     # whole clusters
head -c 700 /dev/urandom >"$W/small.dat"                      # less than a cluster
: >"$W/empty.dat"
head -c 300000 /dev/urandom >"$W/old.dat"
for i in $(seq -w 1 30); do head -c 5000 /dev/urandom >"$W/g$i.dat"; done
touch -d '1990-05-17 10:20:30' "$W"/*.dat

# What each case's machine holds before the put.
setup() {  # case machine
    case $1 in
    over) "$Q" put "$2" "$W/old.dat" 'C:\FILE.DAT' ;;
    fragmented)
        # Thirty small files, every other one deleted: the free clusters
        # come in short runs between files.
        "$Q" md "$2" 'C:\GAPS' && "$Q" put "$2" "$W"/g*.dat 'C:\GAPS' &&
            for i in $(seq -w 1 2 30); do "$Q" del "$2" "C:\\GAPS\\G$i.DAT" || return 1; done ;;
    *) true ;;
    esac
}

# name | machine type | host file | copy_file_range refused as | host copies expected
cases="new-file         | 17 | mb.dat    | EXDEV      | yes
over-existing    | 17 | mb.dat    | ENOSYS     | yes
fragmented       | 17 | three.dat | EOPNOTSUPP | yes
whole-clusters   | 17 | three.dat | short      | yes
translated-unit  | 33 | mb.dat    | EINVAL     | yes
less-than-a-cluster | 17 | small.dat | EXDEV   | no
zero-length      | 17 | empty.dat | EXDEV      | no"

while IFS='|' read -r name type file refused copies; do
    name=$(echo $name) type=$(echo $type) file=$(echo $file) refused=$(echo $refused) copies=$(echo $copies)
    base=$W/$name
    rm -rf "$base" "$base".{copy,fallback}
    cp -a --sparse=always "$W/m$type" "$base"
    setup "$name" "$base" >/dev/null || { fail "$name: the machine could not be set up"; continue; }
    cp -a --sparse=always "$base" "$base.copy"
    cp -a --sparse=always "$base" "$base.fallback"
    : >"$W/$name.copy.log"
    : >"$W/$name.fallback.log"
    QEVPC_COPY_RANGE=pass QEVPC_COPY_LOG=$W/$name.copy.log preload "$QD" put "$base.copy" "$W/$file" 'C:\FILE.DAT'
    check "$name: put with the host's copy" $?
    QEVPC_COPY_RANGE=$refused QEVPC_COPY_LOG=$W/$name.fallback.log preload "$QD" put "$base.fallback" "$W/$file" 'C:\FILE.DAT'
    check "$name: put with copy_file_range answering $refused" $?
    took=$(tr -cd C <"$W/$name.copy.log" | wc -c)
    refusals=$(tr -cd F <"$W/$name.fallback.log" | wc -c)
    if [ "$copies" = yes ]; then
        check "$name: the host copied the data ($took calls)" "$([ "$took" -gt 0 ]; echo $?)"
        check "$name: the refused copy was asked and refused" "$([ "$refusals" -gt 0 ]; echo $?)"
    else
        check "$name: no whole cluster, no host copy asked" "$([ ! -s "$W/$name.copy.log" ] && [ ! -s "$W/$name.fallback.log" ]; echo $?)"
    fi
    cmp -s "$base.copy/hd0.img" "$base.fallback/hd0.img"
    check "$name: the images are the same bytes either way" $?
    check "$name: the same holes either way" "$([ "$(data_ranges "$base.copy/hd0.img")" = "$(data_ranges "$base.fallback/hd0.img")" ]; echo $?)"
    start=$(start_of "$base.copy")
    dd if="$base.copy/hd0.img" of="$W/vol.img" bs=512 skip="$start" status=none
    fsck.fat -n "$W/vol.img" >"$W/fsck.txt" 2>&1
    ok=$?
    check "$name: fsck.fat -n finds the volume clean: $(tail -2 "$W/fsck.txt" | tr '\n' ' ')" $ok
    cmp -s "$W/$file" <(mtype -i "$W/vol.img" ::FILE.DAT)
    check "$name: mtype reads the file as put" $?
    if [ "$name" = fragmented ]; then
        chain=$(mshowfat -i "$W/vol.img" ::FILE.DAT 2>/dev/null)
        check "$name: the file lies in several runs of clusters ($chain)" "$([ "$(echo "$chain" | tr -cd '<' | wc -c)" -gt 1 ]; echo $?)"
    fi
    rm -rf "$base" "$base".{copy,fallback} "$W/vol.img"
done <<<"$cases"

# A full host file system: the put stops before the volume changes.
mnt=$W/mnt
mkdir -p "$mnt"
if mount -t tmpfs -o size=48m tmpfs "$mnt" 2>/dev/null; then
    trap 'umount "$mnt" 2>/dev/null' EXIT
    cp -a --sparse=always "$W/m17" "$mnt/m"
    preload "$QD" put "$mnt/m" "$W/old.dat" 'C:\KEEP.DAT' || fail "full host: the first put"
    start=$(start_of "$mnt/m")
    before=$(md5sum <"$mnt/m/hd0.img")
    dd if=/dev/zero of="$mnt/fill" bs=4096 status=none 2>/dev/null
    msg=$(QEVPC_COPY_RANGE=pass preload "$QD" put "$mnt/m" "$W/three.dat" 'C:\FILE.DAT' 2>&1)
    rc=$?
    check "full host: put fails with the full disk's message ($rc: $msg)" \
        "$([ $rc != 0 ] && echo "$msg" | grep -qi 'full' && echo "$msg" | grep -qF hd0.img; echo $?)"
    rm -f "$mnt/fill"
    check "full host: the image is as it was" "$([ "$(md5sum <"$mnt/m/hd0.img")" = "$before" ]; echo $?)"
    dd if="$mnt/m/hd0.img" of="$W/vol.img" bs=512 skip="$start" status=none
    fsck.fat -n "$W/vol.img" >"$W/fsck.txt" 2>&1
    check "full host: fsck.fat -n finds the volume clean" $?
    cmp -s "$W/old.dat" <(mtype -i "$W/vol.img" ::KEEP.DAT)
    check "full host: the file put before reads as it was" $?
    umount "$mnt"
    trap - EXIT
else
    echo "put_copies: the full host case is left out (a tmpfs cannot be mounted here; needs root)"
fi

finish put_copies
