#!/usr/bin/env bash
# One run per machine: while a run holds a machine, every other command
# that would write it is refused with status 2 and a line naming the
# holder, and the machine's files stay byte for byte as they were.  Four
# copies started at once onto one diskette: one copies, three are refused,
# the volume is sound.
#   bash machine_lock.sh QEVPC_BINARY WORKDIR
. "$(dirname "$0")/lib/checks.sh"
export XDG_DATA_HOME="$W/xdg"
M=$W/m
"$Q" new "$M" --fda 4 --fdb 4 --hd0 2 >/dev/null || { echo "FAIL: qevpc new"; exit 1; }
sed -i '/^\[diskette.b\]/,/^inserted/ s|^inserted = .*|inserted = "shelf/blank-1440k-1.img"|' "$M/machine.toml"
grep -q 'blank-1440k-1' "$M/machine.toml" || printf '\n[diskette.b]\ninserted = "shelf/blank-1440k-1.img"\n' >>"$M/machine.toml"

digest() { (cd "$M" && find . -type f ! -name .lock -print0 | sort -z | xargs -0 sha256sum); }

# Until the lock file names $holder (a reader's record may be left there).
wait_for_holder() {
    lock_pid=
    for _ in $(seq 200); do
        read -r lock_pid _ <"$M/.lock" 2>/dev/null
        [ "$lock_pid" = "$holder" ] && return
        sleep 0.05
    done
}
# start_holder COMMAND: a headless run whose key script comes through a
# pipe; it holds the machine until release_holder writes the script.
start_holder() {
    rm -f "$W/fifo"
    mkfifo "$W/fifo"
    "$Q" run "$M" "$1" --script "$W/fifo" --screen "$W/holder.txt" >"$W/holder.out" 2>&1 &
    holder=$!
    wait_for_holder
    [ "$lock_pid" = "$holder" ]
    ok=$?
    check "the lock file names the holder's process ($(cat "$M/.lock"))" $ok
}
release_holder() {  # script text
    printf '%s\n' "$1" >"$W/fifo"
    wait "$holder"
    holder_status=$?
}

# refused NAME ARGS...: status 2, one line naming the holder and what it runs.
refused() {
    local name=$1
    shift
    "$Q" "$@" >"$W/out" 2>"$W/err"
    local st=$?
    [ "$st" = 2 ] && [ "$(wc -l <"$W/err")" = 1 ] &&
        grep -qF "machine $M is in use by process $holder (qevpc run hwsetup)" "$W/err"
    ok=$?
    check "$name is refused while HWSETUP runs (status $st: $(cat "$W/err"))" $ok
}

start_holder hwsetup
before=$(digest)
refused "a second run" run "$M" hwsetup --keys "Enter"
refused "cmos --set" cmos "$M" --set 0x10=0x00
refused "cmos --fix-checksum" cmos "$M" --fix-checksum
refused "new over the machine" new "$M"
refused "a read-only cmos" cmos "$M"
refused "export" export "$M" --to qemu "$W/exported"
QEVPC_MACHINE=$M "$(dirname "$Q")/hwcheck" >"$W/out" 2>"$W/err"
st=$?
[ "$st" = 2 ] && grep -qF "is in use by process $holder (qevpc run hwsetup)" "$W/err"
ok=$?
check "a program's own executable is refused (status $st: $(cat "$W/err"))" $ok
[ "$before" = "$(digest)" ]
check "the refused commands changed nothing of the machine" $?
release_holder "Esc"
[ "$holder_status" = 0 ]
ok=$?
check "the holder ran to its end (status $holder_status: $(cat "$W/holder.out"))" $ok
"$Q" cmos "$M" --set 0x3F=0x00 >"$W/out" 2>&1
ok=$?
check "after the run the machine is free again ($(cat "$W/out"))" $ok
[ ! -s "$M/.lock" ]
check "the last holder leaves the lock file empty" $?

# What killed holders left (a writer's longer record, a reader's slot) goes
# when the next writer takes the machine: its own record alone is there.
{ printf '%-127s\n' "1 qevpc run a-long-command-line-of-a-killed-writer"; printf '%-127s\n' "1 qevpc get"; } >"$M/.lock"
start_holder hwsetup
[ "$(cat "$M/.lock")" = "$holder qevpc run hwsetup" ]
ok=$?
check "a writer's record replaces what killed holders left ($(tr '\0\n' '._' <"$M/.lock" | cut -c1-300))" $ok
release_holder "Esc"
[ ! -s "$M/.lock" ]
check "and it leaves the file empty" $?

# Readers share: a read-only cmos beside another one is not refused, a
# writer beside a reader is.  (A cmos read is quick; hold the lock with
# flock(1) as a reader would.)
flock -s "$M/.lock" -c "\"$Q\" cmos \"$M\" >\"$W/out\" 2>&1"
ok=$?
check "a reader runs beside another reader ($(head -1 "$W/out"))" $ok
flock -s "$M/.lock" -c "\"$Q\" cmos \"$M\" --set 0x3F=0x01 >\"$W/out\" 2>\"$W/err\""
st=$?
[ "$st" = 2 ] && grep -qF "machine $M is in use by another process" "$W/err"
ok=$?
check "a writer beside a reader without a record is refused (status $st: $(cat "$W/err"))" $ok

# Four copies onto B: at once: the first holds the machine, the others are
# refused; the one copy lands and the volume is sound.
cp_cmd='copy a:\format.com b:'
rm -f "$W/fifo"
mkfifo "$W/fifo"
"$Q" run "$M" "$cp_cmd" --script "$W/fifo" --screen "$W/copy0.txt" >"$W/copy0.out" 2>&1 &
holder=$!
wait_for_holder
pids=()
for k in 1 2 3; do
    "$Q" run "$M" "$cp_cmd" --keys "" --screen "$W/copy$k.txt" >"$W/copy$k.out" 2>&1 &
    pids+=($!)
done
refusals=0
for p in "${pids[@]}"; do
    wait "$p"
    [ $? = 2 ] && refusals=$((refusals + 1))
done
release_holder ""
[ "$refusals" = 3 ] && [ "$(grep -lF "is in use by process $holder (qevpc run $cp_cmd)" "$W"/copy[123].out | wc -l)" = 3 ]
ok=$?
check "three of four copies are refused ($refusals): $(cat "$W"/copy1.out)" $ok
[ "$holder_status" = 0 ] && grep -q "1 File(s) copied" "$W/copy0.txt"
check "the first copy copied its file (status $holder_status)" $?
fsck.fat -n "$M/shelf/blank-1440k-1.img" >"$W/fsck.txt" 2>&1
ok=$?
check "fsck.fat -n finds the diskette sound: $(tail -3 "$W/fsck.txt")" $ok
export MTOOLS_SKIP_CHECK=1
cmp -s <(mtype -i "$M/shelf/setup-1440k.img" ::/FORMAT.COM) <(mtype -i "$M/shelf/blank-1440k-1.img" ::/FORMAT.COM)
check "the copied FORMAT.COM reads back as the original" $?

# The lock file is never followed out of the machine directory.
"$Q" new "$W/m2" >/dev/null
echo "keep" >"$W/outside"
ln -s "$W/outside" "$W/m2/.lock"
"$Q" cmos "$W/m2" --set 0x3F=0x00 >"$W/out" 2>"$W/err"
st=$?
[ "$st" = 2 ] && grep -qF ".lock: is a symbolic link" "$W/err" && [ "$(cat "$W/outside")" = keep ]
ok=$?
check "a .lock that is a symbolic link is refused and its target kept (status $st: $(cat "$W/err"))" $ok
finish machine_lock
