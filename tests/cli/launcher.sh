#!/bin/bash
# The qevpc command line as a user meets it: help, argument errors, new,
# cmos with --set and --fix-checksum, headless runs and their screen files.
# Usage: launcher.sh QEVPC_BINARY WORKDIR
source "$(dirname "$0")/lib/checks.sh"
export XDG_DATA_HOME="$W/xdg"
export LC_ALL=C.UTF-8
# run EXPECTED_STATUS ARGS...: runs qevpc, keeps stdout/stderr in $W/out, $W/err.
run() {
    local want=$1
    shift
    "$Q" "$@" >"$W/out" 2>"$W/err"
    local got=$?
    if [ "$got" != "$want" ]; then
        fail "qevpc $* -> status $got, expected $want; stderr: $(head -c 300 "$W/err")"
        return 1
    fi
    return 0
}

# A one-line error on standard error, containing TEXT.
one_line_error() {
    local text=$1
    if [ "$(wc -l <"$W/err")" != 1 ]; then
        fail "expected one line on stderr, got: $(cat "$W/err")"
    elif ! grep -qF -- "$text" "$W/err"; then
        fail "stderr lacks '$text': $(cat "$W/err")"
    fi
}

# --- help and version --------------------------------------------------------
for args in "--help" "new --help" "run --help" "cmos --help"; do
    # shellcheck disable=SC2086
    run 0 $args && grep -q "^usage: qevpc" "$W/out" || fail "no usage text for: $args"
done
run 0 --version && grep -Eq "^qevpc [0-9]+\.[0-9]+" "$W/out" || fail "--version: $(cat "$W/out")"
# run --help names every kind of key step the scripts take.
run 0 run --help
for step in Ctrl-C 0xNNNN work:N; do
    grep -qF -- "$step" "$W/out" || fail "run --help leaves $step out of its steps"
done

# --- wrong arguments: one line, status 2 -------------------------------------
check_usage() {  # TEXT ARGS...
    local text=$1
    shift
    run 2 "$@" && one_line_error "$text"
}
check_usage "missing command"
check_usage "unknown command 'frobnicate'" frobnicate
check_usage "missing DIR" new
check_usage "--board: expected a number 0-7" new "$W/x" --board 9
check_usage "--cpu: expected 8088|80186|80286|80386" new "$W/x" --cpu 8087
check_usage "--video: expected" new "$W/x" --video hercules
check_usage "--bios-date: expected MM/DD/YY" new "$W/x" --bios-date 13/01/88
check_usage "--fda: expected a number 0-4" new "$W/x" --fda 5
check_usage "unknown option --turbo" new "$W/x" --turbo
check_usage "--hd0 needs a value" new "$W/x" --hd0
[ -e "$W/x" ] && fail "a refused 'new' left $W/x behind"
check_usage "missing PROGRAM" run
check_usage "give either --keys or --script" run hwsetup --keys Esc --script /dev/null
check_usage "unknown key 'Escc'" run hwsetup --keys Escc
check_usage "--set: expected REG=VAL" cmos --set 0x80=1
check_usage "--set: expected REG=VAL" cmos --set 0x10=256
check_usage "--set: expected REG=VAL" cmos --set junk
if [ -e "$XDG_DATA_HOME/qevpc/default" ]; then
    fail "argument errors created the default machine"
fi

# --- new ---------------------------------------------------------------------
M=$W/m1
run 0 new "$M" --board 3 --cpu 80286 --video ega --fdb 4 --ext 2048 --fpu
[ -f "$M/machine.toml" ] || fail "new: no machine.toml"
[ "$(stat -c %s "$M/cmos.bin" 2>/dev/null)" = 128 ] || fail "new: cmos.bin is not 128 bytes"
run 2 new "$M" && one_line_error "$M"

# --- cmos ----------------------------------------------------------------------
cmos_byte() {  # DIR REG -> decimal value
    local bytes
    read -r -a bytes <<<"$("$Q" cmos "$1" | tr '\n' ' ')"
    echo $((16#${bytes[$2]:-XX}))
}
std_sum_ok() {  # DIR: standard checksum valid?
    local bytes sum=0 i
    read -r -a bytes <<<"$("$Q" cmos "$1" | tr '\n' ' ')"
    [ "${#bytes[@]}" = 128 ] || return 1
    for ((i = 0x10; i <= 0x2D; i++)); do sum=$((sum + 16#${bytes[i]})); done
    [ $(((16#${bytes[0x2E]} << 8) | 16#${bytes[0x2F]})) = $((sum & 0xFFFF)) ]
}
ext_sum_ok() {
    local bytes sum=0 i
    read -r -a bytes <<<"$("$Q" cmos "$1" | tr '\n' ' ')"
    [ "${#bytes[@]}" = 128 ] || return 1
    for ((i = 0x40; i <= 0x7D; i++)); do sum=$((sum + 16#${bytes[i]})); done
    [ $(((16#${bytes[0x7E]} << 8) | 16#${bytes[0x7F]})) = $((sum & 0xFFFF)) ]
}

run 0 cmos "$M"
[ "$(wc -l <"$W/out")" = 8 ] || fail "cmos: not 8 lines"
grep -Evq '^[0-9A-F]{2}( [0-9A-F]{2}){15}$' "$W/out" && fail "cmos: a line is not 16 hex bytes: $(cat "$W/out")"
[ "$(cmos_byte "$M" 0x0A)" = $((0x26)) ] || fail "cmos: register A is not 0x26"
[ "$(cmos_byte "$M" 0x0B)" = 2 ] || fail "cmos: register B is not 0x02"
[ "$(cmos_byte "$M" 0x0E)" = 0 ] || fail "cmos: diagnostic status is not 0"
std_sum_ok "$M" || fail "new: standard checksum invalid"

run 0 cmos "$M" --set 0x2D=0x40 44=7
[ -s "$W/out" ] && fail "cmos --set printed: $(cat "$W/out")"
[ "$(cmos_byte "$M" 0x2D)" = $((0x40)) ] || fail "--set 0x2D=0x40 not written"
[ "$(cmos_byte "$M" 44)" = 7 ] || fail "--set 44=7 not written"
std_sum_ok "$M" && fail "--set touched the checksum"
run 0 cmos "$M" --fix-checksum
std_sum_ok "$M" || fail "--fix-checksum: standard checksum still invalid"

# Board 1 has the extended checksum as well.
M1=$W/m-board1
run 0 new "$M1"
ext_sum_ok "$M1" || fail "new board 1: extended checksum invalid"
run 0 cmos "$M1" --set 0x41=0x55 --set 0x2D=1
ext_sum_ok "$M1" && fail "--set fixed the extended checksum"
run 0 cmos "$M1" --fix-checksum
std_sum_ok "$M1" && ext_sum_ok "$M1" || fail "--fix-checksum on board 1"

# --- run, headless -------------------------------------------------------------
run 0 run "$M1" HWSETUP --keys "" --screen "$W/screen.txt" --attrs "$W/attrs.txt"
[ "$(wc -l <"$W/screen.txt")" = 25 ] || fail "--screen: not 25 lines"
awk '{ if (length($0) != 80) bad = 1 } END { exit bad }' "$W/screen.txt" || fail "--screen: a line is not 80 characters"
grep -q "Main Setup Menu" "$W/screen.txt" || fail "--screen: no main menu: $(cat "$W/screen.txt")"
[ "$(wc -l <"$W/attrs.txt")" = 25 ] || fail "--attrs: not 25 lines"
grep -Evq '^[0-9A-F]{160}$' "$W/attrs.txt" && fail "--attrs: a line is not 160 hex digits"

# Case does not matter; a script with expects; a failed expect is status 1.
cat >"$W/ok.script" <<'SCRIPT'
# the bar starts on the first item
expect 0 3 "QEV Hardware System Setup Utility"
screen
Esc
SCRIPT
run 0 run "$M1" hwSetup --script "$W/ok.script" && grep -q "Main Setup Menu" "$W/out" || fail "screen step printed nothing"
printf 'expect 0 3 "QEV Software"\n' >"$W/bad.script"
run 1 run "$M1" hwsetup --script "$W/bad.script" &&
    one_line_error "script $W/bad.script: line 1: expect failed at row 0, column 7"
printf 'Esc\ninsert A: no-such.img\n' >"$W/late.script"
run 1 run "$M1" command --script "$W/late.script" && one_line_error "script $W/late.script: line 2:"
printf 'Esc\nexpect 0 0 "x\n' >"$W/broken.script"
run 2 run "$M1" hwsetup --script "$W/broken.script" && one_line_error "line 2: missing closing quote"
run 2 run "$M1" hwsetup --script "$W/no-such.script" && one_line_error "cannot read script"

# A restart ends the run with status 0 and says so.
run 0 cmos "$M1" --set 0x2F=0
run 0 run "$M1" hwsetup --keys "Esc, Enter" && grep -qx "qevpc: machine restarted" "$W/err" || fail "no restart message: $(cat "$W/err")"

# Without a terminal and without a script: a program that needs no key runs
# to its end; one that waits for a key stops with a clear message.
"$Q" run "$M1" hwcheck --keys "" </dev/null >/dev/null 2>&1
want=$?
run "$want" run "$M1" hwcheck </dev/null || fail "hwcheck without a terminal"
run 1 run "$M1" hwsetup </dev/null && one_line_error "not a terminal"

# --- unusable machines and unknown programs: status 2, nothing changed -----------
run 2 run "$M1" nosuchprog --keys "" &&
    one_line_error "unknown program 'nosuchprog' (programs: FLOPGEN, HWCHECK, HWSETUP, PREPMENU, SLICEHD, SYSLOAD, VOLPREP; a command line of the machine's command interpreter runs too"
run 2 run "$W/nothing-here" hwsetup --keys "" && one_line_error "nothing-here"
B=$W/broken
cp -r "$M1" "$B"
printf '[board]\nid = "one"\n' >"$B/machine.toml"
before=$(cd "$B" && find . -type f -exec md5sum {} + | sort)
run 2 run "$B" hwsetup --keys "Esc" && one_line_error "machine.toml:2"
run 2 cmos "$B" --set 0x10=0 && one_line_error "machine.toml:2"
after=$(cd "$B" && find . -type f -exec md5sum {} + | sort)
[ "$before" = "$after" ] || fail "a refused run changed the machine's files"
cp "$M1/machine.toml" "$B/machine.toml"
head -c 64 "$M1/cmos.bin" >"$B/cmos.bin"
run 2 run "$B" hwsetup --keys "" && one_line_error "128"
[ "$(stat -c %s "$B/cmos.bin")" = 64 ] || fail "a short cmos.bin was changed"

# --- the default machine ---------------------------------------------------------
# The commands that only read a machine never make the default one: they
# say there is none yet and what makes it.
for args in "info" "cmos" "ls A:" "get A:\\AUTOEXEC.BAT -" "export --to qemu $W/qemu-default"; do
    # shellcheck disable=SC2086
    run 2 $args && one_line_error "there is no default machine yet ($XDG_DATA_HOME/qevpc/default): 'qevpc boot' or 'qevpc run hwsetup' makes it"
    [ -e "$XDG_DATA_HOME/qevpc/default" ] && fail "'qevpc $args' made the default machine"
done
run 0 run hwsetup --keys "" --screen "$W/default.txt" && grep -q "Main Setup Menu" "$W/default.txt" || fail "run on the default machine"
[ -f "$XDG_DATA_HOME/qevpc/default/cmos.bin" ] || fail "no default machine under \$XDG_DATA_HOME"
run 0 cmos || fail "cmos of the default machine once it is made"
# It is the machine the README describes: a 1.44 MB drive B: and a blank type 40 disk.
run 0 info --json
grep -q '"type": 40' "$W/out" && grep -q '1.44 MB' "$W/out" || fail "the default machine has no 1.44 MB drive B: and type 40 disk: $(head -c 400 "$W/out")"

finish launcher
