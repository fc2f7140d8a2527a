#!/usr/bin/env bash
# Every volume of a machine has its own serial number, as DOS derives it
# from the moment of the format: the kit's diskettes, diskettes FORMAT makes
# in headless runs (whose clock stands still between runs) and the fixed
# disk's volume.  Read back with minfo.
# usage: volume_serials.sh QEVPC WORKDIR
. "$(dirname "$0")/lib/checks.sh"
export MTOOLS_SKIP_CHECK=1
serial() { minfo -i "$1" :: 2>/dev/null | sed -n 's/^serial number: //p'; }

M=$W/m
"$Q" new "$M" --fdb 4 --hd0 2 >/dev/null
check "a new machine" $?
n=0
for img in "$M"/shelf/*.img; do serial "$img"; n=$((n + 1)); done >"$W/kit.txt"
[ "$(sort -u "$W/kit.txt" | grep -c .)" = "$n" ] && [ "$n" -ge 7 ]
ok=$?
check "the $n kit diskettes have $n serial numbers ($(tr '\n' ' ' <"$W/kit.txt"))" $ok

# Two blank diskettes formatted in two headless runs at one machine time.
for k in 1 2; do
    "$Q" run "$M" 'format b:' --script <(printf 'insert B: shelf/blank-1440k-%s.img\nEnter\n' $k) >/dev/null 2>&1
done
s1=$(serial "$M/shelf/blank-1440k-1.img")
s2=$(serial "$M/shelf/blank-1440k-2.img")
[ -n "$s1" ] && [ -n "$s2" ] && [ "$s1" != "$s2" ]
check "two diskettes formatted at one moment differ ($s1, $s2)" $?
grep -qx "$s1" "$W/kit.txt" || grep -qx "$s2" "$W/kit.txt"
[ $? != 0 ]
check "the formatted diskettes differ from the kit's" $?
# The serial is the moment's: year + (hour << 8 | minute) above, as minfo shows.
# (The clock registers are BCD: their hex digits are the decimal ones.)  The
# run's clock starts at the clock chip's time and goes on by the device time
# of the run (the diskette's motor, its reads): the format's minute is that
# one or the next.
cmos=($("$Q" cmos "$M"))
year=$((10#${cmos[0x32]} * 100 + 10#${cmos[9]}))
minute=$((10#${cmos[4]} * 60 + 10#${cmos[2]}))
high() { printf '%04X' $(( (($1 % 1440) / 60 << 8 | ($1 % 60)) + year )); }
want_high="$(high $minute) or $(high $((minute + 1)))"
[ "${s1:0:4}" = "$(high $minute)" ] || [ "${s1:0:4}" = "$(high $((minute + 1)))" ]
check "the high word is the hour, minute and year of the format ($s1, expected $want_high....)" $?

# A shelf image that is no regular file (a FIFO machine.toml names) is not
# read for its serial: FORMAT goes on without waiting for it.
mkfifo "$M/fifo.img"
printf '\n[shelf]\nimages = ["fifo.img"]\n' >>"$M/machine.toml"
printf 'insert B: shelf/blank-1440k-1.img\nEnter\n' >"$W/again.script"
timeout 60 "$Q" run "$M" 'format b:' --script "$W/again.script" --screen "$W/again.screen" >/dev/null 2>&1
ok=$?
[ $ok = 0 ] && grep -q "Format complete" "$W/again.screen"
check "FORMAT with a FIFO on the shelf completes (status $ok)" $?
s3=$(serial "$M/shelf/blank-1440k-1.img")
[ -n "$s3" ] && [ "$s3" != "$s2" ] && ! grep -qx "$s3" "$W/kit.txt"
check "the diskette formatted again still has a serial of its own ($s3)" $?
rm -f "$M/fifo.img"
sed -i '/^\[shelf\]$/,$d' "$M/machine.toml"

# The fixed disk's volume.
"$Q" run "$M" 'fdisk <a:\setup\fdsk1_32.key' --keys "" >/dev/null 2>&1
"$Q" run "$M" 'FORMAT C:' --keys '"Y",Enter' >/dev/null 2>&1
start=$(sfdisk -d "$M/hd0.img" | sed -n 's/.*start= *\([0-9]*\).*/\1/p' | head -1)
sc=$(serial "$M/hd0.img@@$((start * 512))")
[ -n "$sc" ] && ! grep -qx "$sc" "$W/kit.txt" && [ "$sc" != "$s1" ] && [ "$sc" != "$s2" ]
check "the fixed disk's volume has its own serial ($sc)" $?

finish
