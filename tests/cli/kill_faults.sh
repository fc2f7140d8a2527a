#!/usr/bin/env bash
# kill -9 at random moments of the writing operations: a HWSETUP CMOS save,
# a physical format, FORMAT C:, COPY of new files, COPY over existing files
# and SYSLOAD.  After every kill: the machine loads, cmos.bin is 128 bytes
# whose every register outside the clock holds its old or its new value,
# the files that were on C: before read back unchanged (or, after FORMAT,
# are gone), the files being replaced hold their old or their new bytes,
# and fsck.fat -n finds nothing on C: but lost clusters.
#   kill_faults.sh QEVPC WORKDIR
# QEVPC_KILLS kills per operation (default 4), QEVPC_KILL_SEED the seed
# (default: the time; printed, so a failure can be run again).
. "$(dirname "$0")/lib/checks.sh"
export MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=1
for tool in sfdisk fsck.fat mtype; do
    command -v $tool >/dev/null || { echo "FAIL: $tool is not installed"; exit 1; }
done
kills=${QEVPC_KILLS:-4}
seed=${QEVPC_KILL_SEED:-$(date +%s)}
echo "kill_faults: seed $seed, $kills kills per operation (QEVPC_KILL_SEED=$seed QEVPC_KILLS=$kills to repeat)"
RANDOM=$seed

M=$W/m
img=$M/hd0.img
off=$((17 * 512))
"$Q" new "$M" --hd0 2 --fdb 2 >/dev/null
printf 'label: dos\nstart=17, size=41803, type=4\n' | sfdisk -q "$img" >/dev/null 2>&1
"$Q" run "$M" 'format c:' --keys '"Y", Enter' >/dev/null 2>&1
"$Q" run "$M" 'md c:\keep' >/dev/null 2>&1
"$Q" run "$M" 'copy a:\setup\*.* c:\keep' >/dev/null 2>&1
"$Q" run "$M" 'md c:\old' >/dev/null 2>&1
"$Q" run "$M" 'copy a:\*.* c:\old' >/dev/null 2>&1
# Big files in B: (1.2 MB), so that a COPY spends its time writing; C:\OLD
# holds other contents under the same names.
B=$M/shelf/blank-1200k-1.img
for i in 1 2 3; do
    head -c $((150000 * i)) /dev/urandom >"$W/big$i.bin"
    mcopy -i "$B" "$W/big$i.bin" "::BIG$i.BIN"
    head -c $((90000 * i)) /dev/urandom >"$W/old$i.bin"
    mcopy -i "$img@@$off" "$W/old$i.bin" "::OLD/BIG$i.BIN"
done
sed -i '/^\[diskette.b\]/,/^inserted/ s|^inserted = .*|inserted = "shelf/blank-1200k-1.img"|' "$M/machine.toml"
mkdir -p "$W/base"
cp --sparse=always "$M"/hd0.img "$M"/hd0.fmt "$M"/cmos.bin "$W/base/"

sums() {  # DIR: "NAME md5" of every file in a directory of C:
    mdir -b -i "$img@@$off" "::/$1" 2>/dev/null | while read -r f; do
        echo "$f $(mtype -i "$img@@$off" "$f" 2>/dev/null | md5sum | cut -c1-32)"
    done
}
keep_before=$(sums KEEP)
old_before=$(sums OLD)
check "C: holds the old files" "$([ "$(echo "$keep_before" | wc -l)" -ge 5 ] && [ "$(echo "$old_before" | wc -l)" -ge 5 ]; echo $?)"
# The new contents COPY over existing files writes: the set-up diskette's
# root files under the names of C:\OLD.
new_old=$(for i in 1 2 3; do echo "::/OLD/BIG$i.BIN $(md5sum <"$W/big$i.bin" | cut -c1-32)"; done)
cmos_old=$(od -An -v -tx1 "$W/base/cmos.bin" | tr -s ' \n' ' ')

restore() { cp --sparse=always "$W/base/hd0.img" "$W/base/hd0.fmt" "$W/base/cmos.bin" "$M/"; }

CHANGES='Enter,Enter,Down,Enter,"3/1/1989",Enter,Down,Down,Enter,Up,Enter,Down,Enter,Home,Down,Enter'
ops=(${QEVPC_KILL_OPS:-cmos physfmt format copy_new copy_over sysload})
run_op() {  # op, in the background; sets pid
    case $1 in
    cmos) "$Q" run "$M" HWSETUP --keys "$CHANGES,Esc,Enter,\"x\"" >/dev/null 2>&1 & ;;
    physfmt) "$Q" run "$M" HWSETUP --keys 'Down,Enter,Down,Enter,"Y"' >/dev/null 2>&1 & ;;
    format) "$Q" run "$M" 'format c:' --keys '"Y",Enter' >/dev/null 2>&1 & ;;
    copy_new) "$Q" run "$M" 'copy b:\*.* c:\' >/dev/null 2>&1 & ;;
    copy_over) "$Q" run "$M" 'copy b:\*.* c:\old' >/dev/null 2>&1 & ;;
    start) "$Q" run "$M" 'rem' >/dev/null 2>&1 & ;;
    sysload) "$Q" run "$M" SYSLOAD --keys 'End,Up,Enter' >/dev/null 2>&1 & ;;
    esac
    pid=$!
}
now_us() { echo $(($(date +%s%N) / 1000)); }
# A pause without starting a process (read's timeout on a pipe nobody
# writes), so that short delays are what they say.
mkfifo "$W/never"
exec {never}<>"$W/never"
pause() { read -r -t "$1" -u "$never" || true; }

# The new CMOS contents of a complete HWSETUP save, for the old-or-new test.
restore
run_op cmos
wait $pid
cmos_new=$(od -An -v -tx1 "$M/cmos.bin" | tr -s ' \n' ' ')

# cmos.bin: 128 bytes, each register from 0x0E up the old or the new value.
cmos_sound() {
    [ "$(stat -c %s "$M/cmos.bin")" = 128 ] || return 1
    local now i
    read -ra now <<<"$(od -An -v -tx1 "$M/cmos.bin" | tr -s ' \n' ' ')"
    read -ra o <<<"$cmos_old"
    read -ra n <<<"$cmos_new"
    for ((i = 14; i < 128; i++)); do
        [ "${now[i]}" = "${o[i]}" ] || [ "${now[i]}" = "${n[i]}" ] || return 1
    done
}
# fsck.fat -n of C:: nothing but lost clusters (or no volume at all, while
# a physical format had reached the partition).
fsck_c() {
    dd if="$img" of="$W/part.img" bs=512 skip=17 count=41803 status=none
    fsck.fat -n "$W/part.img" >"$W/fsck.txt" 2>&1
    grep -v -e '^fsck.fat ' -e '^Checking we can access' -e ' files, ' -e '^Leaving filesystem unchanged' \
        -e '^Reclaimed ' -e '^$' "$W/fsck.txt" >"$W/faults.txt"
    [ ! -s "$W/faults.txt" ]
}

# The last moment an operation is still found running (a first measure
# includes starting the clock's own processes): sets span (microseconds).
calibrate() {
    restore
    local t0
    t0=$(now_us)
    run_op "$1"
    wait $pid
    span=$(($(now_us) - t0))
    while [ $span -gt 200 ]; do
        restore
        run_op "$1"
        pause "$(printf '0.%06d' $((span % 1000000)))"
        if kill -9 $pid 2>/dev/null; then wait $pid 2>/dev/null; break; fi
        wait $pid 2>/dev/null
        span=$((span * 7 / 8))
    done
}
# Kills are spread from the end of the machine's start-up (as long as a
# command that writes nothing lives) to the end of the operation.
calibrate start
startup=$((span * 3 / 4))

total=0
midway=0
written=0
differ=0
for op in "${ops[@]}"; do
    calibrate "$op"
    span=$((span * 9 / 8 + 100))
    [ $span -gt $((startup + 200)) ] || startup=0
    for ((k = 0; k < kills; k++)); do
        restore
        delay=$((startup + (RANDOM * 32768 + RANDOM) % (span - startup)))
        run_op "$op"
        pause "$(printf '%d.%06d' $((delay / 1000000)) $((delay % 1000000)))"
        # The window follows what the kills find: one too late narrows it,
        # one in time widens it a little.
        if kill -9 $pid 2>/dev/null; then
            midway=$((midway + 1))
            span=$((span * 17 / 16))
        else
            span=$(((span + delay) / 2))
            [ $span -gt $((startup + 200)) ] || span=$((startup + 200))
        fi
        wait $pid 2>/dev/null
        total=$((total + 1))
        cmp -s "$img" "$W/base/hd0.img" && cmp -s "$M/cmos.bin" "$W/base/cmos.bin" &&
            cmp -s "$M/hd0.fmt" "$W/base/hd0.fmt" || written=$((written + 1))
        at="$op, kill $k at ${delay}us of ${span}us"
        # Straight after the kill, before any run: FAT copies a kill left
        # apart are counted (the next run settles them).
        dd if="$img" of="$W/part.img" bs=512 skip=17 count=41803 status=none
        fsck.fat -n "$W/part.img" 2>&1 | grep -q 'FATs differ' && differ=$((differ + 1))
        # The machine loads (and its first mount of C: settles the FATs).
        "$Q" run "$M" 'dir c:\' --keys "" >"$W/load.txt" 2>&1
        rc=$?
        check "$at: the machine loads (status $rc: $(head -1 "$W/load.txt"))" "$([ $rc != 2 ]; echo $?)"
        check "$at: cmos.bin is whole, old or new" "$(cmos_sound; echo $?)"
        [ "$op" = physfmt ] && continue
        if [ "$op" = format ]; then
            # Each old file is there unchanged or gone with the old volume.
            now=$(sums KEEP)
            check "$at: old files unchanged or gone" "$([ -z "$now" ] || [ "$now" = "$keep_before" ]; echo $?)"
        else
            check "$at: C:\\KEEP reads back unchanged" "$([ "$(sums KEEP)" = "$keep_before" ]; echo $?)"
            if [ "$op" = copy_over ]; then
                bad=0
                while read -r f sum; do
                    grep -qxF "$f $sum" <<<"$old_before" || grep -qxF "$f $sum" <<<"$new_old" || { bad=1; echo "  $f: neither old nor new"; }
                done <<<"$(sums OLD)"
                [ "$(sums OLD | wc -l)" = "$(echo "$old_before" | wc -l)" ] || bad=1
                check "$at: every file of C:\\OLD holds its old or its new bytes" "$bad"
            else
                check "$at: C:\\OLD reads back unchanged" "$([ "$(sums OLD)" = "$old_before" ]; echo $?)"
            fi
        fi
        fsck_c
        rc=$?
        check "$at: fsck.fat finds nothing but lost clusters ($(head -3 "$W/faults.txt" | tr '\n' ' '))" $rc
    done
done
echo "kill_faults: $total kills ($midway while the operation ran, $written after it had written), FAT copies apart after $differ (settled by the next run)"
finish kill_faults
