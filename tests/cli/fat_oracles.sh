#!/usr/bin/env bash
# The machine's DOS volumes checked with the real FAT tools: the diskettes
# of a new machine, COPY and MD onto a blank diskette, files put in by
# mcopy read through the DOS services, a nearly full diskette, a garbage
# image and a name that is not 8.3.
#   bash fat_oracles.sh QEVPC_BINARY WORKDIR
source "$(dirname "$0")/lib/checks.sh"
export MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=1
M=$W/m
"$Q" new "$M" --fda 4 --fdb 4 >/dev/null || { echo "FAIL: qevpc new"; exit 1; }
run() {
  "$Q" run "$M" "$1" --keys "" --screen "$W/screen.txt" >"$W/run.txt" 2>&1
  [ $? -le 1 ] || fail "qevpc run '$1': $(cat "$W/run.txt")"
}
screen_has() { grep -qF -- "$1" "$W/screen.txt" || fail "screen lacks \"$1\" after $2: $(grep -v '^ *$' "$W/screen.txt" | tail -3)"; }
put_in_b() {
  if grep -q '^\[diskette.b\]' "$M/machine.toml"; then
    sed -i "/^\[diskette.b\]/,/^inserted/ s|^inserted = .*|inserted = \"$1\"|" "$M/machine.toml"
  else
    printf '\n[diskette.b]\ninserted = "%s"\n' "$1" >>"$M/machine.toml"
  fi
}

# Every diskette of the new machine is a sound FAT12 volume.
for img in "$M"/shelf/*.img; do
  fsck.fat -n "$img" >"$W/fsck.txt" 2>&1 || fail "fsck.fat -n $(basename "$img"): $(cat "$W/fsck.txt")"
  minfo -i "$img" :: >/dev/null 2>&1 || fail "minfo $(basename "$img")"
done
mdir -i "$M"/shelf/setup-*.img :: 2>/dev/null | grep -q "is DOS330R1SET" || fail "set-up diskette label"

# COPY and MD onto a blank diskette keep names, sizes, dates and times.
blank=$(ls "$M"/shelf/blank-1440k-1.img)
put_in_b "shelf/$(basename "$blank")"
run 'copy a:\*.* b:'
screen_has "File(s) copied" "COPY"
run 'md b:\dos'
run 'copy a:\setup\*.* b:\dos'
fsck.fat -n "$blank" >"$W/fsck.txt" 2>&1 || fail "fsck.fat after COPY: $(cat "$W/fsck.txt")"
listing() { mdir -i "$1" "$2" 2>/dev/null | grep -E '^[A-Z0-9$_~-]+ +[A-Z0-9]* +[0-9]+ ' | sort; }
diff <(listing "$M"/shelf/setup-1440k.img ::/SETUP | grep -v '^\.') <(listing "$blank" ::/DOS | grep -v '^\.') >"$W/diff.txt" ||
  fail "COPY into B:\\DOS differs from the source: $(cat "$W/diff.txt")"
for f in AUTOEXEC.BAT FORMAT.COM; do
  cmp -s <(mtype -i "$M"/shelf/setup-1440k.img "::/$f") <(mtype -i "$blank" "::/$f") || fail "contents of $f"
  a=$(mdir -i "$M"/shelf/setup-1440k.img "::/$f" | grep -E "^${f%%.*} ")
  b=$(mdir -i "$blank" "::/$f" | grep -E "^${f%%.*} ")
  [ "$a" = "$b" ] || fail "stamp of $f: '$a' vs '$b'"
done

# Files mcopy puts in are read by the DOS services (TYPE reads through
# int 21h), in the root and in a subdirectory.
other=$M/shelf/blank-1440k-2.img
printf 'line one\r\nline two\r\n' >"$W/host.txt"
touch -d '1989-11-09 18:30:00' "$W/host.txt"
mmd -i "$other" ::/SUB && mcopy -m -i "$other" "$W/host.txt" ::/SUB/HOST.TXT || fail "mcopy into the image"
put_in_b "shelf/blank-1440k-2.img"
run 'type b:\sub\host.txt'
screen_has "line two" "TYPE of a file mcopy wrote"
run 'copy b:\sub\host.txt b:\copy.txt'
mdir -i "$other" ::/COPY.TXT 2>/dev/null | grep -q "1989-11-09  18:30" || fail "COPY kept the date mcopy gave"

# A nearly full diskette: the copy is refused or cut with a message, and
# the volume stays sound.
head -c 1450000 /dev/urandom >"$W/fill.bin"
mcopy -i "$other" "$W/fill.bin" ::/FILL.BIN || fail "mcopy of the filler"
run 'copy a:\*.* b:'
screen_has "Insufficient disk space" "COPY onto a full diskette"
fsck.fat -n "$other" >"$W/fsck.txt" 2>&1 || fail "fsck.fat after COPY onto a full diskette: $(cat "$W/fsck.txt")"
cmp -s <(mtype -i "$other" ::/FILL.BIN) "$W/fill.bin" || fail "the filler survived"

# A name that is not 8.3 creates nothing.
run 'md b:\toolongname'
mdir -i "$other" :: 2>/dev/null | grep -qi "TOOLONG" && fail "MD made a directory of a long name"

# Garbage in drive A: a message, and the image is left as it was.
head -c 1474560 /dev/urandom >"$M/shelf/garbage.img"
sum_before=$(md5sum <"$M/shelf/garbage.img")
sed -i 's|^inserted = "shelf/setup-1440k.img"|inserted = "shelf/garbage.img"|' "$M/machine.toml"
run 'dir a:'
grep -v '^ *$' "$W/screen.txt" | grep -q . || fail "no message for a garbage diskette"
run 'copy b:\copy.txt a:'
[ "$(md5sum <"$M/shelf/garbage.img")" = "$sum_before" ] || fail "the garbage image was written"

finish fat_oracles
