#!/bin/bash
# How runs end, as a user reads it on standard error and in the exit
# status: a refused command line, a restart (and how to go on), a run
# stopped by a signal (its files saved, the machine usable), `new`'s one
# line, the --speed pace and the options' errors.
# Usage: run_ends.sh QEVPC_BINARY WORKDIR
source "$(dirname "$0")/lib/checks.sh"

out=$("$Q" new "$W/m" --hd0 40 --blank-disks 2>&1)
check "new says in one line what it made ('$out')" \
    "$([ "$(printf '%s\n' "$out" | wc -l)" = 1 ] &&
        [[ "$out" == "made $W/m: board 1, 80386, VGA, 640K+1024K; A: 1.2M, B: none, fixed disk 0: type 40 (977 cyl, 5 heads, 17 sectors, 40 MB, unformatted); shelf $W/m/shelf ("*" diskette images)" ]]; echo $?)"

# A command line the interpreter refuses: on the screen, on standard
# error, and status 127.
"$Q" run "$W/m" "FROB A:" --screen "$W/refused.txt" 2>"$W/err1"
status=$?
check "a refused command line exits with 127 (got $status)" "$([ $status = 127 ]; echo $?)"
check "and says so on standard error ($(cat "$W/err1"))" "$(grep -q "Bad command or file name" "$W/err1"; echo $?)"
check "as the machine's screen does" "$(grep -q "Bad command or file name" "$W/refused.txt"; echo $?)"
"$Q" run "$W/m" "DIR A:" >/dev/null 2>"$W/err2"
check "a command it knows exits with 0" "$?"
check "and says nothing of refusal" "$(! grep -q "Bad command" "$W/err2"; echo $?)"

# A restart (HWSETUP saving a repaired CMOS): the message, then how to go on.
"$Q" cmos "$W/m" --set 0x2F=0
"$Q" run "$W/m" hwsetup --keys "Esc, Enter" 2>"$W/err3"
check "a restart ends with status 0" "$?"
check "the restart message stays as it was" "$(grep -qx "qevpc: machine restarted" "$W/err3"; echo $?)"
check "the next line says how to go on" "$(grep -q "qevpc run" "$W/err3" && grep -q "qevpc boot" "$W/err3"; echo $?)"

# --speed real paces the 40 MB format to the machine's own time; a
# SIGTERM then ends it at once, cleanly: status 143, the files saved.
"$Q" run "$W/m" hwsetup --keys 'Down,Enter,Down,Enter,"y"' --speed real --screen "$W/stopped.txt" 2>"$W/err4" &
pid=$!
sleep 1.5
kill -0 $pid 2>/dev/null
check "at real speed the format is still running after 1.5 s" "$?"
kill -TERM $pid
wait $pid
status=$?
check "SIGTERM ends the run with 143 (got $status)" "$([ $status = 143 ]; echo $?)"
check "and says the files are saved ($(cat "$W/err4"))" "$(grep -q "stopped by signal 15.*files are saved" "$W/err4"; echo $?)"
check "--screen still written at the stop" "$(grep -q "Perform Physical Format" "$W/stopped.txt"; echo $?)"
"$Q" run "$W/m" hwcheck >/dev/null 2>"$W/err5"
check "the machine loads again after the stop ($(cat "$W/err5"))" "$([ ! -s "$W/err5" ]; echo $?)"

# --speed N: N times real; max as fast as the host can.
start=$(date +%s%N)
"$Q" run "$W/m" hwsetup --keys 'Down,Enter,Down,Enter,"y"' --speed 200 --screen "$W/fast.txt" 2>/dev/null
ms=$((($(date +%s%N) - start) / 1000000))
check "the format completed at --speed 200" "$(grep -q "Format Completed." "$W/fast.txt"; echo $?)"
check "--speed 200 took its simulated minutes / 200, not less (${ms} ms)" "$([ $ms -ge 900 ]; echo $?)"

for bad in "--speed fast" "--speed 0" "--speed -2"; do
    "$Q" run "$W/m" hwsetup --keys Esc $bad >/dev/null 2>"$W/err6"
    check "'$bad' is refused with status 2" "$([ $? = 2 ] && grep -q -- "--speed: expected max, real or a number" "$W/err6"; echo $?)"
done
"$Q" run "$W/m" hwsetup --keys Esc --record "$W/r.txt" >/dev/null 2>"$W/err7"
check "--record with a headless script is refused" "$([ $? = 2 ] && grep -q -- "--record" "$W/err7"; echo $?)"
"$Q" run "$W/m" hwsetup --keys Esc --png "$W/no/such/dir/x.png" >/dev/null 2>"$W/err8"
check "an unwritable --png is status 1 with the file named" "$([ $? = 1 ] && grep -q "x.png" "$W/err8"; echo $?)"

finish run_ends
