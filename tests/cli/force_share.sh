#!/bin/bash
# The commands that only read (info, ls, get, cmos) beside a run that holds
# the machine: refused, the refusal naming --force-share; with it they read
# the machine's files as they stand, say on one line of standard error
# which run holds it, and end with status 1 when the volume they read
# changed meanwhile (a COPY typed at the running machine's prompt).
# Usage: force_share.sh QEVPC_BINARY WORKDIR
source "$(dirname "$0")/lib/checks.sh"
source "$(dirname "$0")/lib/tmux.sh"
source "$(dirname "$0")/lib/suite_disk.sh"
command -v tmux >/dev/null || { echo "tmux is not installed" >&2; exit 1; }

M=$W/m
suite_machine "$M" || { fail "the suite makes its fixed disk"; exit 1; }
head -c 300000 /dev/urandom >"$W/big.dat"
"$Q" put "$M" "$W/big.dat" 'C:\' || fail "put BIG.DAT"
"$Q" eject "$M" A: || fail "eject A:"

start_pane "TERM=xterm-256color $Q boot $M --speed max 2>$W/boot.err"
# Without an AUTOEXEC.BAT DOS asks for the date and the time first.
must_show "Enter new date"
keys Enter
must_show "Enter new time"
keys Enter
must_show 'C>'

# Refused without the option; the refusal says the option exists.
"$Q" info "$M" >/dev/null 2>"$W/err"
st=$?
check "info beside a run is refused with status 2 ($st)" "$([ $st = 2 ]; echo $?)"
grep -q "is in use by process [0-9]* (qevpc boot); --force-share reads it while it runs" "$W/err"
check "the refusal names the run and --force-share: $(cat "$W/err")" $?

# With it: each reader reads, one line on standard error names the run.
for args in "info $M" "info $M --json" "ls $M C: --force-share" "get $M --force-share C:\\COMMAND.COM -" "cmos $M"; do
    read -ra a <<<"$args"
    [[ $args == *--force-share* ]] || a+=(--force-share)
    "$Q" "${a[@]}" >"$W/out" 2>"$W/err"
    st=$?
    check "qevpc $args --force-share: status 0 ($st: $(cat "$W/err"))" "$([ $st = 0 ] && [ -s "$W/out" ]; echo $?)"
    check "qevpc $args --force-share: one line names the run" \
        "$([ "$(wc -l <"$W/err")" = 1 ] && grep -q "in use by process [0-9]* (qevpc boot): reading its files as they stand (--force-share)" "$W/err"; echo $?)"
done
"$Q" cmos "$M" --force-share 2>/dev/null | tr -d ' \n' >"$W/cmos.hex"
od -An -tx1 -v "$M/cmos.bin" | tr -d ' \n' | tr a-f A-F >"$W/file.hex"
check "cmos --force-share shows cmos.bin as the last save left it" "$(cmp -s "$W/cmos.hex" "$W/file.hex"; echo $?)"
"$Q" get "$M" --force-share 'C:\BIG.DAT' - 2>/dev/null | cmp -s - "$W/big.dat"
check "get --force-share reads a file the run leaves alone" $?
"$Q" put "$M" "$W/big.dat" 'C:\' --force-share 2>"$W/err"
st=$?
check "put takes no --force-share ($st: $(cat "$W/err"))" "$([ $st = 2 ] && grep -q 'only read' "$W/err"; echo $?)"

# The run writes the volume while a reader is still at it: the reader's
# standard output is held (a pipe read late) while COPY runs at the prompt.
("$Q" get "$M" --force-share 'C:\BIG.DAT' - 2>"$W/late.err" | (sleep 2; cat >"$W/late.out"); echo "${PIPESTATUS[0]}" >"$W/late.st") &
sleep 0.5
keys -l 'copy c:\big.dat c:\big2.dat'
keys Enter
wait
check "a volume changed while it was read: status 1 ($(cat "$W/late.st"))" "$([ "$(cat "$W/late.st")" = 1 ]; echo $?)"
grep -q "the volume in drive C: changed while it was read" "$W/late.err"
check "and the reader says so: $(cat "$W/late.err")" $?
wait_for "1 File(s) copied"

send F12
must_show "Power off the machine"
send End Enter
wait_for "EXIT=0"
finish force_share
