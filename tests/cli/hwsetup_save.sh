#!/bin/bash
# HWSETUP from the command line as a new user would use it: change the
# first hard disk type, the date and diskette B, save, and find the new
# values (with a right checksum) in cmos.bin after the restart; then the
# same changes abandoned with "Exit Without Saving Changes".
# Usage: hwsetup_save.sh QEVPC_BINARY WORKDIR
source "$(dirname "$0")/lib/checks.sh"
export XDG_DATA_HOME="$W/xdg"
# byte DIR REG: one CMOS byte (two hex digits) as `qevpc cmos` lists it.
byte() {
    "$Q" cmos "$1" | awk -v r="$2" 'NR == int(r / 16) + 1 { print toupper($(r % 16 + 1)) }'
}

CHANGES='Enter,Enter,Down,Enter,"3/1/1989",Enter,Down,Down,Enter,Up,Enter,Down,Enter,Home,Down,Enter'

"$Q" new "$W/m" --board 1 --hd0 2 >/dev/null || fail "qevpc new"
"$Q" run "$W/m" HWSETUP --keys "$CHANGES,Esc,Enter,\"x\"" --screen "$W/screen" 2>"$W/err"
grep -q "machine restarted" "$W/err" || fail "no restart after Save All Changes: $(cat "$W/err")"
grep -q "The System Parameters have been set." "$W/screen" || fail "no save message on the screen"

[ "$(byte "$W/m" 18)" = F0 ] || fail "register 0x12 is $(byte "$W/m" 18), expected F0"
[ "$(byte "$W/m" 25)" = 27 ] || fail "register 0x19 is $(byte "$W/m" 25), expected 27 (type 39)"
[ "$(byte "$W/m" 16)" = 24 ] || fail "register 0x10 is $(byte "$W/m" 16), expected 24"
[ "$(byte "$W/m" 20)" = 41 ] || fail "register 0x14 is $(byte "$W/m" 20), expected 41 (two drives)"
[ "$(byte "$W/m" 8)$(byte "$W/m" 7)$(byte "$W/m" 50)$(byte "$W/m" 9)" = 03011989 ] ||
    fail "date registers are not 03/01/1989"
[ "$(byte "$W/m" 14)" = 00 ] || fail "register 0x0E not cleared by the restart"
sum=0
for r in $(seq 16 45); do sum=$((sum + 0x$(byte "$W/m" "$r"))); done
stored=$((0x$(byte "$W/m" 46) * 256 + 0x$(byte "$W/m" 47)))
[ "$sum" = "$stored" ] || fail "standard checksum $stored, the registers sum to $sum"

# The same changes, then "Exit Without Saving Changes": nothing stays.
"$Q" new "$W/n" --board 1 --hd0 2 >/dev/null || fail "qevpc new"
before=$("$Q" cmos "$W/n" | sed -n 2,3p)
"$Q" run "$W/n" HWSETUP --keys "$CHANGES,Esc,Down,Enter,Esc,Esc" --screen "$W/screen2" 2>"$W/err2" ||
    fail "run without saving: $(cat "$W/err2")"
grep -q "Exiting Setup." "$W/screen2" || fail "no 'Exiting Setup.' after leaving without saving"
after=$("$Q" cmos "$W/n" | sed -n 2,3p)
[ "$before" = "$after" ] || fail "registers 0x10-0x2F changed: $before -> $after"

finish hwsetup_save
