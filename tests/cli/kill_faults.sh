#!/usr/bin/env bash
# kill -9 at random moments of the writing operations: a HWSETUP CMOS save,
# a physical format (also with the writes of its format state file slowed
# by a shim, so that kills land inside them), FORMAT C:, COPY of new files,
# of one large file and over existing files, `qevpc put`, SYSLOAD and a
# whole boot.  After every kill: the machine loads, cmos.bin holds the old
# or the new 128 bytes of a save (never a mix of registers), every track
# holds exactly its old or its new format, the files that were on C:
# before read back unchanged (or, after FORMAT, are gone), the files being
# replaced hold their old or their new bytes, and fsck.fat -n finds
# nothing on C: but lost clusters.
#   kill_faults.sh QEVPC WORKDIR
# QEVPC_KILLS kills per operation (default 4; the slowed physical format
# gets twice as many), QEVPC_KILL_SEED the seed (default: the time;
# printed, so a failure can be run again), QEVPC_KILL_OPS the operations.
# QEVPC_SLOW_WRITES and QEVPC_TRACK_STATES name the shim and the track
# lister (tests/kill; found beside the build's tests by default);
# QEVPC_DYNAMIC a dynamically linked qevpc for the slowed format (a static
# executable ignores LD_PRELOAD; default: QEVPC itself).
. "$(dirname "$0")/lib/checks.sh"
export MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=1
for tool in sfdisk fsck.fat mtype; do
    command -v $tool >/dev/null || { echo "FAIL: $tool is not installed"; exit 1; }
done
kills=${QEVPC_KILLS:-4}
tests_dir=$(cd "$(dirname "$Q")/../tests" 2>/dev/null && pwd)
SLOW=${QEVPC_SLOW_WRITES:-$tests_dir/libslow_writes.so}
TRACKS=${QEVPC_TRACK_STATES:-$tests_dir/track_states}
[ -f "$SLOW" ] && [ -x "$TRACKS" ] || { echo "FAIL: no shim ($SLOW) or track lister ($TRACKS)"; exit 1; }
QD=${QEVPC_DYNAMIC:-$Q}
# The shim reaches the executable the slowed format runs: `new` writes a
# format state file, and the shim notes its begin and end.
LD_PRELOAD=$SLOW QEVPC_SLOW_LOG=$W/shim.log QEVPC_SLOW_US=1 \
    ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0 "$QD" new "$W/shim" --hd0 1 >/dev/null 2>&1
grep -q BE "$W/shim.log" 2>/dev/null
check "the write-slowing shim reaches $QD (its log: $(cat "$W/shim.log" 2>/dev/null))" $?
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

restore() { cp --sparse=always "$W/base/hd0.img" "$W/base/hd0.fmt" "$W/base/cmos.bin" "$M/"; }
head -c 1000000 /dev/urandom >"$W/put.bin"

CHANGES='Enter,Enter,Down,Enter,"3/1/1989",Enter,Down,Down,Enter,Up,Enter,Down,Enter,Home,Down,Enter'
ops=(${QEVPC_KILL_OPS:-cmos physfmt physfmt_slow format copy_new copy_one copy_over put sysload boot})
PHYSFMT_KEYS='Down,Enter,Down,Enter,"Y"'
run_op() {  # op, in the background; sets pid
    case $1 in
    cmos) "$Q" run "$M" HWSETUP --keys "$CHANGES,Esc,Enter,\"x\"" >/dev/null 2>&1 & ;;
    physfmt) "$Q" run "$M" HWSETUP --keys "$PHYSFMT_KEYS" >/dev/null 2>&1 & ;;
    physfmt_slow)
        : >"$W/slow.log"
        LD_PRELOAD=$SLOW QEVPC_SLOW_LOG=$W/slow.log ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0 \
            "$QD" run "$M" HWSETUP --keys "$PHYSFMT_KEYS" >/dev/null 2>&1 &
        ;;
    format) "$Q" run "$M" 'format c:' --keys '"Y",Enter' >/dev/null 2>&1 & ;;
    copy_new) "$Q" run "$M" 'copy b:\*.* c:\' >/dev/null 2>&1 & ;;
    copy_one) "$Q" run "$M" 'copy b:\big3.bin c:\' >/dev/null 2>&1 & ;;
    copy_over) "$Q" run "$M" 'copy b:\*.* c:\old' >/dev/null 2>&1 & ;;
    put) "$Q" put "$M" "$W/put.bin" 'C:\' >/dev/null 2>&1 & ;;
    start) "$Q" run "$M" 'rem' >/dev/null 2>&1 & ;;
    sysload) "$Q" run "$M" SYSLOAD --keys 'End,Up,Enter' >/dev/null 2>&1 & ;;
    boot) "$Q" boot "$M" --keys 'End,Enter' >/dev/null 2>&1 & ;;
    esac
    pid=$!
}
now_us() { echo $(($(date +%s%N) / 1000)); }
# A pause without starting a process (read's timeout on a pipe nobody
# writes), so that short delays are what they say.
mkfifo "$W/never"
exec {never}<>"$W/never"
pause() { read -r -t "$1" -u "$never" || true; }

# The CMOS registers outside the clock (0x0A-0x7F but the century 0x32),
# as one line.
cmos_regs() { od -An -v -tx1 -j 10 "$1" | tr -s ' \n' ' ' | awk '{ $41 = ""; print }'; }
# What cmos.bin may hold at any moment of the HWSETUP session: the bytes as
# they were, and as each burst of register writes left them (HWSETUP
# writes a setting as it is chosen, then waits for the next key): the
# session cut after each of its keys.
IFS=, read -ra session <<<"$CHANGES,Esc,Enter,\"x\""
cmos_states=$(cmos_regs "$W/base/cmos.bin")
for ((i = 1; i <= ${#session[@]}; i++)); do
    restore
    keys=$(IFS=,; echo "${session[*]:0:i}")
    "$Q" run "$M" HWSETUP --keys "$keys" >/dev/null 2>&1
    cmos_states+=$'\n'$(cmos_regs "$M/cmos.bin")
done
check "the HWSETUP session changes CMOS ($(sort -u <<<"$cmos_states" | wc -l) states)" \
    "$([ "$(sort -u <<<"$cmos_states" | wc -l)" -ge 3 ]; echo $?)"

# cmos.bin: 128 bytes, its registers outside the clock as the start or the
# end of a burst of writes left them, never a mix.
cmos_sound() {
    [ "$(stat -c %s "$M/cmos.bin")" = 128 ] || return 1
    grep -qxF "$(cmos_regs "$M/cmos.bin")" <<<"$cmos_states"
}
# The tracks of the disk as the physical format leaves them, and as they
# were: after a kill each track is the one or the other.
restore
"$TRACKS" "$M" >"$W/tracks.old"
run_op physfmt
wait $pid
"$TRACKS" "$M" >"$W/tracks.new"
check "the physical format changes the tracks" "$(! cmp -s "$W/tracks.old" "$W/tracks.new"; echo $?)"
tracks_sound() {
    "$TRACKS" "$M" >"$W/tracks.now" 2>"$W/tracks.err" || return 1
    paste -d '|' "$W/tracks.old" "$W/tracks.new" "$W/tracks.now" |
        awk -F'|' '$3 != $1 && $3 != $2 { bad++; if (bad <= 2) print "  track " $3 " is neither old nor new" } END { exit bad > 0 }'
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
in_state_write=0
for op in "${ops[@]}"; do
    calibrate "$op"
    span=$((span * 9 / 8 + 100))
    [ $span -gt $((startup + 200)) ] || startup=0
    n=$kills
    [ "$op" = physfmt_slow ] && n=$((kills * 2))
    for ((k = 0; k < n; k++)); do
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
        [ "$op" = physfmt_slow ] && [ "$(tail -c 1 "$W/slow.log")" = B ] && in_state_write=$((in_state_write + 1))
        cmp -s "$img" "$W/base/hd0.img" && cmp -s "$M/cmos.bin" "$W/base/cmos.bin" &&
            cmp -s "$M/hd0.fmt" "$W/base/hd0.fmt" || written=$((written + 1))
        at="$op, kill $k at ${delay}us of ${span}us"
        # Straight after the kill, before any run: FAT copies a kill left
        # apart are counted (the next run settles them).
        dd if="$img" of="$W/part.img" bs=512 skip=17 count=41803 status=none
        fsck.fat -n "$W/part.img" 2>&1 | grep -q 'FATs differ' && differ=$((differ + 1))
        # Every track as one save or the next left it, read before any run.
        if [[ $op == physfmt* ]]; then
            tracks_sound >"$W/tracks.out"
            rc=$?
            check "$at: every track holds its old or its new format ($(head -2 "$W/tracks.out" "$W/tracks.err" | tr '\n' ' '))" $rc
        fi
        # The machine loads (and its first mount of C: settles the FATs).
        "$Q" run "$M" 'dir c:\' --keys "" >"$W/load.txt" 2>&1
        rc=$?
        check "$at: the machine loads (status $rc: $(head -1 "$W/load.txt"))" "$([ $rc != 2 ]; echo $?)"
        check "$at: cmos.bin holds what a whole burst of writes left" "$(cmos_sound; echo $?)"
        check "$at: no temporary file is left once the machine has run again ($(cd "$M" && ls -d *.new *.tmp.* 2>/dev/null | tr '\n' ' '))" \
            "$(cd "$M" && ! ls -d *.new *.tmp.* >/dev/null 2>&1; echo $?)"
        [[ $op == physfmt* ]] && continue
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
echo "kill_faults: $total kills ($midway while the operation ran, $written after it had written, $in_state_write inside a write of the format state file), FAT copies apart after $differ (settled by the next run)"
finish kill_faults
