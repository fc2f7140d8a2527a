#!/usr/bin/env bash
# `qevpc export --to dosbox`: DOSBox (dummy video and audio) mounts the
# machine's own fixed disk and diskette from the exported dosbox.conf and
# writes DIR to a host folder; the names, sizes and dates it lists are those
# mdir shows, for files the machine copied (their source's date) and for
# what it made at its own clock (directories, a new file).
# usage: export_dosbox.sh QEVPC WORKDIR
. "$(dirname "$0")/lib/checks.sh"
. "$(dirname "$0")/lib/suite_disk.sh"
command -v dosbox >/dev/null || skip "dosbox is not installed"
export MTOOLS_SKIP_CHECK=1

M=$W/m
suite_machine "$M"
check "the suite makes its fixed disk" $?
# A formatted diskette in B: with a file the machine wrote at its own clock.
"$Q" run "$M" 'format b:' --script <(printf 'insert B: shelf/blank-1440k-1.img\nEnter\n') >/dev/null 2>&1
"$Q" run "$M" 'copy a:\autoexec.bat b:\new.bat' --keys "" >/dev/null 2>&1
"$Q" run "$M" 'md b:\made' --keys "" >/dev/null 2>&1
mdir -i "$M/shelf/blank-1440k-1.img" :: 2>/dev/null | grep -q "^MADE "
check "the diskette in B: holds what the machine wrote" $?

exported "$M" dosbox "$W/out"
grep -q "^imgmount c \"$M/hd0.img\" -t hdd -size 512,17,4,615$" "$W/out/dosbox.conf"
check "the fixed disk mounted at its geometry" $?
grep -q "^imgmount b \"$M/shelf/blank-1440k-1.img\" -t floppy -size 512,18,2,80$" "$W/out/dosbox.conf"
check "the diskette in B: at its geometry" $?

# The exported [autoexec], then a host folder and the listings; at most 60 s.
mkdir -p "$W/host"
cp "$W/out/dosbox.conf" "$W/run.conf"
printf 'mount x "%s"\r\ndir c:\\ > x:\\c.txt\r\ndir c:\\dos > x:\\dos.txt\r\ndir b:\\ > x:\\b.txt\r\nexit\r\n' "$W/host" >>"$W/run.conf"
SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 60 dosbox -conf "$W/run.conf" >"$W/dosbox.log" 2>&1
for f in c dos b; do [ -s "$W/host/${f^^}.TXT" ] || [ -s "$W/host/$f.txt" ]; done
check "DOSBox wrote the listings of C:\\, C:\\DOS and B:\\ to the host folder" $?

# Every entry mdir lists (name, extension, date) is in DOSBox's listing with
# that date, day and month in either order, and none reads 00-00-1980.
listing() { cat "$W/host/${1^^}.TXT" 2>/dev/null || cat "$W/host/$1.txt"; }
compare() {  # image directory listing
    local n=0 bad=0 line name ext re='([0-9]{4})-([0-9]{2})-([0-9]{2})'
    while IFS= read -r line; do
        [[ $line =~ $re ]] || continue
        local y=${BASH_REMATCH[1]} mo=${BASH_REMATCH[2]} d=${BASH_REMATCH[3]}
        name=$(echo "${line:0:8}" | tr -d ' ')
        ext=$(echo "${line:9:3}" | tr -d ' ')
        [ "$name" = . ] || [ "$name" = .. ] && continue
        n=$((n + 1))
        listing "$3" | tr -d '\r' | grep -qE "^$name +${ext:+$ext +}.*($d-$mo|$mo-$d)-$y" ||
            { echo "  $name${ext:+.$ext} $y-$mo-$d is not in DOSBox's listing $3"; bad=1; }
    done < <(mdir -i "$1" "::$2" 2>/dev/null)
    [ "$bad" = 0 ] && [ "$n" -gt 0 ]
}
start=$(active_start "$M/hd0.img")
compare "$M/hd0.img@@$((start * 512))" / c
check "C:\\ reads in DOSBox with the dates mdir shows" $?
compare "$M/hd0.img@@$((start * 512))" /DOS dos
check "C:\\DOS (files copied from the set-up diskette) with their dates" $?
compare "$M/shelf/blank-1440k-1.img" / b
check "B:\\ (a file and a directory made at the machine's clock) with their dates" $?
! cat "$W/host/"* | grep -q "00-00-1980"
check "no entry reads 00-00-1980" $?

finish
