#!/usr/bin/env bash
# qevpc ls/get/put/del/md against the real FAT tools: files put from the
# host read back with mtype and mcopy, files mcopy puts in read back with
# qevpc get, qevpc ls against mdir, on a diskette, on C: and on a logical
# drive of the second disk; large files byte for byte over a fragmented
# free space; a full diskette, a full root directory, a name that is not
# 8.3 and a damaged volume leave the volume as fsck.fat -n wants it, and a
# get that cannot read its file leaves the host file it was to replace.
#   bash host_files.sh QEVPC_BINARY WORKDIR
. "$(dirname "$0")/lib/checks.sh"
export MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=1 TZ=UTC XDG_DATA_HOME=$W/xdg
for tool in mdir mcopy mtype mshowfat fsck.fat sfdisk; do
    command -v $tool >/dev/null || { echo "FAIL: $tool is not installed"; exit 1; }
done

# The machine: C: the whole of a type 40 disk (FDISK from the set-up
# diskette's keystroke file), D: and E: a primary partition and a logical
# drive of a type 2 second disk (sfdisk), a blank 1.44 MB diskette in B:.
M=$W/m
"$Q" new "$M" --hd0 40 --hd1 2 --fdb 4 >/dev/null || { echo "FAIL: qevpc new"; exit 1; }
"$Q" run "$M" 'fdisk <a:\setup\fdsk1_sg.key' --keys "" >/dev/null 2>&1
printf 'label: dos\nstart=17, size=20383, type=4\nstart=20400, size=21420, type=5\nstart=20417, size=21403, type=4\n' |
    sfdisk -q "$M/hd1.img" >/dev/null 2>&1
"$Q" run "$M" 'FORMAT C: /V' --keys '"y",Enter,"CDRIVE",Enter' >/dev/null 2>&1
"$Q" run "$M" 'FORMAT E: /V' --keys '"y",Enter,"LOGICAL",Enter' >/dev/null 2>&1
echo 'b = "shelf/blank-1440k-1.img"' >"$M/diskettes.toml"

# drive letter -> the mtools image argument of its volume
image_of() {
    case $1 in
    B) echo "$M/shelf/blank-1440k-1.img" ;;
    C) echo "$M/hd0.img@@$((17 * 512))" ;;
    E) echo "$M/hd1.img@@$((20417 * 512))" ;;
    esac
}
image() { echo "${1%@@*}"; }
offset() { case $1 in *@@*) echo "${1#*@@}" ;; *) echo 0 ;; esac; }
fsck_clean() {  # drive, what
    local s img off
    s=$(image_of "$1")
    img=$(image "$s")
    off=$(offset "$s")
    if [ "$off" = 0 ]; then
        fsck.fat -n "$img" >"$W/fsck.txt" 2>&1
    else
        # fsck.fat takes a file holding just the volume.
        dd if="$img" of="$W/vol.img" bs=512 skip=$((off / 512)) status=none
        fsck.fat -n "$W/vol.img" >"$W/fsck.txt" 2>&1
    fi
    ok=$?
    check "$1: fsck.fat -n clean after $2: $(tail -2 "$W/fsck.txt" | tr '\n' ' ')" $ok
}

# One line per entry: NAME EXT SIZE|<DIR> YYYY-MM-DD HH:MM, from each tool.
from_ls() {
    awk '/^ *[0-9]+ File\(s\)/ { exit }
         /^[^ ]/ && $0 !~ /^ Volume|^ Directory/ {
             name = substr($0, 1, 8); ext = substr($0, 10, 3); size = substr($0, 13, 9)
             split(substr($0, 24, 8), d, "-"); tm = substr($0, 34, 6)
             gsub(/ /, "", name); gsub(/ /, "", ext); gsub(/ /, "", size); gsub(/ /, "", tm)
             split(substr(tm, 1, length(tm) - 1), hm, ":"); h = hm[1] % 12; if (substr(tm, length(tm)) == "p") h += 12
             y = d[3] + 0; y += (y < 80) ? 2000 : 1900
             printf "%s %s %s %04d-%02d-%02d %02d:%s\n", name, ext == "" ? "-" : ext, size, y, d[1], d[2], h, hm[2]
         }'
}
from_mdir() {
    awk '/^[A-Z0-9.$_~!#%&-]/ && $0 !~ /^Directory for/ {
             name = substr($0, 1, 8); ext = substr($0, 10, 3); size = substr($0, 14, 9)
             rest = substr($0, 24); split(rest, f, " ")
             gsub(/ /, "", name); gsub(/ /, "", ext); gsub(/ /, "", size)
             split(f[2], hm, ":")
             printf "%s %s %s %s %02d:%s\n", name, ext == "" ? "-" : ext, size, f[1], hm[1], hm[2]
         }'
}
free_of_ls() { sed -n 's/.* File(s) *\([0-9]*\) bytes free/\1/p'; }
free_of_mdir() { sed -n 's/^ *\([0-9 ]*\) bytes free/\1/p' | tr -d ' '; }

head -c 70000 /dev/urandom >"$W/random.bin"
printf 'one\r\ntwo\r\n' >"$W/notes.txt"
touch -d '1989-11-09 18:30:10' "$W/notes.txt"
touch -d '1995-02-03 04:05:06' "$W/random.bin"
cp "$W/notes.txt" "$W/tool.txt"
touch -d '1992-07-08 09:10:12' "$W/tool.txt"

for d in B C E; do
    s=$(image_of "$d")
    # put, into the root and a directory made with md, read back by mtools.
    "$Q" put "$M" "$W/notes.txt" "$W/random.bin" "$d:\\"
    check "$d: put two files" $?
    "$Q" md "$M" "$d:\\work"
    check "$d: md" $?
    "$Q" put "$M" "$W/random.bin" "$d:\\WORK\\COPY.DAT"
    check "$d: put under a new name" $?
    cmp -s <(mtype -i "$s" ::NOTES.TXT) "$W/notes.txt"
    check "$d: mtype reads NOTES.TXT as put" $?
    mcopy -n -i "$s" ::WORK/COPY.DAT "$W/back.dat" 2>/dev/null && cmp -s "$W/back.dat" "$W/random.bin"
    check "$d: mcopy reads WORK\\COPY.DAT as put" $?
    rm -f "$W/back.dat"
    mdir -i "$s" ::NOTES.TXT 2>/dev/null | grep -q '^NOTES    TXT        10 1989-11-09  18:30'
    check "$d: the DOS file has the host file's time" $?

    # mcopy puts one in; qevpc get reads it, with its time.
    mcopy -m -i "$s" "$W/tool.txt" ::WORK/TOOL.TXT
    "$Q" get "$M" "$d:\\WORK\\TOOL.TXT" "$W/got.txt" && cmp -s "$W/got.txt" "$W/tool.txt"
    check "$d: get reads what mcopy wrote" $?
    [ "$(stat -c %Y "$W/got.txt")" = "$(stat -c %Y "$W/tool.txt")" ]
    check "$d: get gives the host file the DOS time" $?
    cmp -s <("$Q" get "$M" "$d:\\random.bin" -) "$W/random.bin"
    check "$d: get - writes the file to standard output" $?
    mkdir -p "$W/into-$d"
    "$Q" get "$M" "$d:\\WORK\\*.*" "$W/into-$d" && [ -f "$W/into-$d/COPY.DAT" ] && [ -f "$W/into-$d/TOOL.TXT" ]
    check "$d: get with a wildcard fills a host directory" $?

    # ls shows what mdir shows.
    for dir in '' WORK; do
        "$Q" ls "$M" "$d:\\$dir" | from_ls | sort >"$W/ours.txt"
        mdir -i "$s" "::$dir" 2>/dev/null | from_mdir | sort >"$W/theirs.txt"
        diff "$W/ours.txt" "$W/theirs.txt" >"$W/diff.txt" && grep -q ' TXT ' "$W/ours.txt"
        ok=$?
        check "$d: ls $dir matches mdir: $(tr '\n' ' ' <"$W/diff.txt")" $ok
    done
    # ... and what the machine's own DIR shows.
    "$Q" run "$M" "DIR $d:\\WORK" --keys "" --screen "$W/dir.txt" >/dev/null 2>&1
    diff <(sed 's/ *$//' "$W/dir.txt" | grep -v '^$') <("$Q" ls "$M" "$d:\\WORK" | grep -v '^$') >"$W/diff.txt" &&
        grep -q '^TOOL     TXT' "$W/dir.txt"
    ok=$?
    check "$d: ls WORK is what DIR shows: $(tr '\n' ' ' <"$W/diff.txt")" $ok
    [ "$("$Q" ls "$M" "$d:\\" | free_of_ls)" = "$(mdir -i "$s" :: 2>/dev/null | free_of_mdir)" ]
    check "$d: ls and mdir agree on the free bytes" $?
    "$Q" ls "$M" "$d:\\WORK\\*.TXT" | from_ls | grep -q '^TOOL TXT' && ! "$Q" ls "$M" "$d:\\WORK\\*.TXT" | grep -q COPY
    check "$d: ls with a wildcard" $?

    # del, with a wildcard too.
    "$Q" del "$M" "$d:\\WORK\\*.DAT" && ! mdir -i "$s" ::WORK 2>/dev/null | grep -q '^COPY'
    check "$d: del with a wildcard" $?
    fsck_clean "$d" "put, md, mcopy and del"
done
check "ls names the label" "$("$Q" ls "$M" 'E:\' | grep -q 'Volume in drive E is LOGICAL'; echo $?)"
# The spellings without a backslash a shell leaves alone: C: is the root,
# / separates names.
"$Q" put "$M" "$W/tool.txt" C:/WORK && "$Q" get "$M" C:/work/tool.txt - | cmp -s - "$W/tool.txt"
check "put and get with C:/WORK" $?
diff <("$Q" ls "$M" C:) <("$Q" ls "$M" 'C:\') >/dev/null && diff <("$Q" ls "$M" C:/WORK) <("$Q" ls "$M" 'C:\WORK') >/dev/null
check "ls C: and C:/WORK list what C:\ and C:\WORK list" $?
check "ls of an unformatted partition" \
    "$("$Q" ls "$M" 'D:\' 2>&1 | grep -q 'drive D: holds no DOS volume (not formatted)'; echo $?)"
check "a letter the machine lacks" "$("$Q" ls "$M" 'F:\' 2>&1 | grep -q 'no drive F: on this machine (drives: A: B: C: D: E:)'; echo $?)"

# A name that is not 8.3 is refused, never shortened; nothing is written.
B=$(image_of B)
cp "$B" "$W/before.img"
printf 'x' >"$W/a long name.txt"
printf 'x' >"$W/toolongname.text"
for f in "a long name.txt" toolongname.text; do
    msg=$("$Q" put "$M" "$W/$f" 'B:\' 2>&1)
    rc=$?
    check "bad name '$f': status 1 ($rc)" "$([ $rc = 1 ]; echo $?)"
    check "bad name '$f': says so ($msg)" "$(echo "$msg" | grep -q "is not a DOS 8.3 name"; echo $?)"
done
msg=$("$Q" put "$M" "$W/toolongname.text" 'B:\WORK\TOO.LONGEXT' 2>&1)
check "bad target name ($msg)" "$([ $? = 1 ] && echo "$msg" | grep -q "'TOO.LONGEXT' is not a DOS 8.3 name"; echo $?)"
cmp -s "$B" "$W/before.img"
check "bad names: the diskette is unchanged" $?

# A full diskette: a file that does not fit is refused before anything is
# written; an old file of that name is kept.
free=$("$Q" ls "$M" 'B:\' | free_of_ls)
[ "${free:-0}" -gt 4096 ]
check "ls gives the diskette's free space ($free)" $?
free=$((${free:-0} > 4096 ? free : 4096))  # (never a negative count: head would read /dev/zero to the end)
head -c $((free + 512 + 1)) /dev/zero >"$W/big.bin"  # one more cluster than NOTES.TXT frees
head -c $((free - 4096)) /dev/zero >"$W/fill.bin"
cp "$B" "$W/before.img"
msg=$("$Q" put "$M" "$W/big.bin" 'B:\NOTES.TXT' 2>&1)
check "too big: status 1 and 'insufficient disk space' ($msg)" \
    "$([ $? = 1 ] && echo "$msg" | grep -q 'insufficient disk space'; echo $?)"
cmp -s "$B" "$W/before.img"
check "too big: the diskette is unchanged" $?
"$Q" put "$M" "$W/fill.bin" 'B:\'
check "a file that just fits" $?
msg=$("$Q" put "$M" "$W/notes.txt" "$W/fill.bin" 'B:\WORK' 2>&1)
check "full: refused ($msg)" "$([ $? = 1 ] && echo "$msg" | grep -q 'insufficient disk space'; echo $?)"
cmp -s <(mtype -i "$B" ::NOTES.TXT) "$W/notes.txt"
check "full: the old file is still there" $?
fsck_clean B "a full diskette"

# A full root directory: the files before it are put, the rest refused.
mkdir -p "$W/many"
for i in $(seq 1 230); do printf '%s' "$i" >"$W/many/F$i"; done
"$Q" del "$M" 'B:\FILL.BIN'
msg=$("$Q" put "$M" "$W"/many/F* 'B:\' 2>&1)
check "full root: status 1 and says so ($msg)" "$([ $? = 1 ] && echo "$msg" | grep -q 'the root directory is full'; echo $?)"
check "full root: all 224 entries used" "$(mdir -i "$B" :: 2>/dev/null | grep -q '^ *224 files'; echo $?)"
fsck_clean B "a full root directory"

# A write-protected diskette (an image without write permission).
chmod a-w "$B"
cp "$B" "$W/before.img"
msg=$("$Q" md "$M" 'B:\PROT' 2>&1)
check "write-protected: md refused ($msg)" "$([ $? = 1 ] && echo "$msg" | grep -q 'write-protected'; echo $?)"
msg=$("$Q" del "$M" 'B:\F1' 2>&1)
check "write-protected: del refused ($msg)" "$([ $? = 1 ] && echo "$msg" | grep -q 'write-protected'; echo $?)"
cmp -s "$B" "$W/before.img"
check "write-protected: unchanged" $?
chmod u+w "$B"

# A damaged volume is refused by every command, and left alone.
cp "$M/shelf/blank-1440k-2.img" "$W/spare.img"
printf 'b = "shelf/blank-1440k-2.img"\n' >"$M/diskettes.toml"
"$Q" put "$M" "$W/random.bin" 'B:\' || check "put onto the second diskette" 1
# RANDOM.BIN starts at cluster 2: its FAT entry (bytes 3 and 4 of each
# copy, the low twelve bits) now points back at cluster 2, a loop.
for fat in 512 $((10 * 512)); do
    hi=$(od -An -tu1 -j$((fat + 4)) -N1 "$M/shelf/blank-1440k-2.img")
    printf "\\x02\\x$(printf %02x $((hi & 0xF0)))" | dd of="$M/shelf/blank-1440k-2.img" bs=1 seek=$((fat + 3)) conv=notrunc status=none
done
cp "$M/shelf/blank-1440k-2.img" "$W/before.img"
for cmd in "ls B:\\" "get B:\\RANDOM.BIN $W/out.bin" "put $W/notes.txt B:\\" "del B:\\RANDOM.BIN" "md B:\\NEW"; do
    # shellcheck disable=SC2086
    msg=$("$Q" ${cmd%% *} "$M" ${cmd#* } 2>&1)
    rc=$?
    check "damaged: $cmd refused ($msg)" \
        "$([ $rc = 1 ] && echo "$msg" | grep -qF 'the volume in drive B: is damaged: file \RANDOM.BIN: cluster chain loops'; echo $?)"
done
cmp -s "$M/shelf/blank-1440k-2.img" "$W/before.img" && [ ! -e "$W/out.bin" ]
check "damaged: nothing written" $?

# Large files stream through the volume's buffer, piece by piece: one of
# many pieces over a fragmented free space (every other small file of a
# directory deleted), put, read back by mtools and get, then replaced.
C=$(image_of C)
mkdir -p "$W/gaps"
for i in $(seq 1 40); do head -c 5000 /dev/urandom >"$W/gaps/G$i.DAT"; done
"$Q" md "$M" 'C:\GAPS' && "$Q" put "$M" "$W"/gaps/G*.DAT 'C:\GAPS'
check "large: forty small files put" $?
for i in $(seq 1 2 40); do "$Q" del "$M" "C:\\GAPS\\G$i.DAT" || fail "large: del G$i.DAT"; done
head -c $((3 * 1024 * 1024 + 777)) /dev/urandom >"$W/large.bin"
"$Q" put "$M" "$W/large.bin" 'C:\LARGE.BIN'
check "large: put of 3 MB" $?
check "large: its chain fills the gaps ($(mshowfat -i "$C" ::LARGE.BIN 2>&1 | head -c 80))" \
    "$([ "$(mshowfat -i "$C" ::LARGE.BIN 2>/dev/null | grep -o '<' | wc -l)" -gt 10 ]; echo $?)"
cmp -s <(mtype -i "$C" ::LARGE.BIN) "$W/large.bin"
check "large: mtype reads the file put, byte for byte" $?
"$Q" get "$M" 'C:\LARGE.BIN' "$W/large.got" && cmp -s "$W/large.got" "$W/large.bin"
check "large: get reads it back, byte for byte" $?
cmp -s <("$Q" get "$M" 'C:\LARGE.BIN' -) "$W/large.bin"
check "large: get - writes it as it reads" $?
head -c $((2 * 1024 * 1024 + 5)) /dev/urandom >"$W/large2.bin"
"$Q" put "$M" "$W/large2.bin" 'C:\LARGE.BIN' && cmp -s <(mtype -i "$C" ::LARGE.BIN) "$W/large2.bin"
check "large: put over it replaces it" $?
fsck_clean C "large files"

# A track in the middle of the file that cannot be read stops get; the
# host file it was to replace stays as it was, and nothing else is left.
boot=$(od -An -tu1 -j$((17 * 512)) -N32 "$M/hd0.img")
read -r -a bpb <<<"$boot"
spc=${bpb[13]} data=$((bpb[14] + bpb[15] * 256 + bpb[16] * (bpb[22] + bpb[23] * 256) + (bpb[17] + bpb[18] * 256) * 32 / 512))
clusters=($(mshowfat -i "$C" ::LARGE.BIN 2>/dev/null | grep -o '<[0-9-]*>' | tr -d '<>' |
    awk -F- '{ for (c = $1; c <= ($2 == "" ? $1 : $2); ++c) print c }'))
mid=${clusters[$((${#clusters[@]} / 2))]}
track=$(((17 + data + (mid - 2) * spc) / 17))
cp "$M/machine.toml" "$W/machine.toml.saved"
sed -i "/^image = \"hd0.img\"/a defects = [[$((track / 5)), $((track % 5))]]" "$M/machine.toml"
printf 'keep' >"$W/keep.dat"
msg=$("$Q" get "$M" 'C:\LARGE.BIN' "$W/keep.dat" 2>&1)
check "unreadable track: get fails ($msg)" "$([ $? = 1 ] && echo "$msg" | grep -qF 'C:\LARGE.BIN'; echo $?)"
check "unreadable track: the host file stays as it was" "$([ "$(cat "$W/keep.dat")" = keep ]; echo $?)"
check "unreadable track: no temporary file is left" "$(! ls -A "$W" | grep -q qevpc; echo $?)"
"$Q" get "$M" 'C:\LARGE.BIN' - >/dev/null 2>&1
check "unreadable track: get - fails" "$([ $? = 1 ]; echo $?)"
cp "$W/machine.toml.saved" "$M/machine.toml"
cp "$W/machine.toml.saved" "$M/machine.toml"
# A directory that takes no new file (made immutable, where the host lets
# it): get writes the host file itself.
mkdir -p "$W/fixed"
echo old >"$W/fixed/keep.txt"
if chattr +i "$W/fixed" 2>/dev/null; then
    "$Q" get "$M" 'C:\NOTES.TXT' "$W/fixed/keep.txt"
    ok=$?
    chattr -i "$W/fixed"
    check "get into a directory that takes no new file writes the file itself" \
        "$([ $ok = 0 ] && cmp -s "$W/fixed/keep.txt" "$W/notes.txt"; echo $?)"
fi

# Reading changes nothing of the machine; get writes only the file named.
listing() { (cd "$1" && find . -mindepth 1 ! -name .lock -printf '%p %s %T@\n' | sort); }
before=$(listing "$W")
"$Q" ls "$M" 'C:\' >/dev/null && "$Q" get "$M" 'C:\NOTES.TXT' - >/dev/null
after=$(listing "$W")
check "ls and get - write nothing" "$([ "$before" = "$after" ]; echo $?)"
"$Q" get "$M" 'C:\NOTES.TXT' "$W/named.txt"
diff <(echo "$before") <(listing "$W") | grep '^>' | grep -v '^> ./named.txt ' | grep -q .
check "get writes only the host file named" "$([ $? != 0 ]; echo $?)"

# The machine lock: beside a writer nothing runs; beside a reader the
# readers run and the writers are refused (status 2, one line).
lock_case() {  # flock mode, what, expected status, command...
    local mode=$1 what=$2 want=$3
    shift 3
    flock "$mode" "$M/.lock" -c "$(printf '%q ' "$Q" "$@") >\"$W/out\" 2>\"$W/err\""
    local rc=$?
    if [ "$want" = 0 ]; then
        check "$what ($rc: $(cat "$W/err"))" "$([ $rc = 0 ]; echo $?)"
    else
        check "$what ($rc: $(cat "$W/err"))" \
            "$([ $rc = 2 ] && [ "$(wc -l <"$W/err")" = 1 ] && grep -q "machine $M is in use" "$W/err"; echo $?)"
    fi
}
lock_case -x "ls beside a writer is refused" 2 ls "$M" 'C:\'
lock_case -x "info beside a writer is refused" 2 info "$M"
lock_case -s "ls beside a reader runs" 0 ls "$M" 'C:\'
lock_case -s "get beside a reader runs" 0 get "$M" 'C:\NOTES.TXT' -
lock_case -s "info beside a reader runs" 0 info "$M" --json
for cmd in "put $W/notes.txt C:\\" "del C:\\NOTES.TXT" "md C:\\LOCKED"; do
    # shellcheck disable=SC2086
    lock_case -s "${cmd%% *} beside a reader is refused" 2 ${cmd%% *} "$M" ${cmd#* }
done
check "the refused writers changed nothing" "$(mdir -i "$(image_of C)" :: 2>/dev/null | grep -q '^NOTES' &&
    ! mdir -i "$(image_of C)" :: 2>/dev/null | grep -q '^LOCKED'; echo $?)"

# Wrong arguments: status 2 and one line.
for args in "ls" "get $M C:\\NOTES.TXT" "put $M C:\\" "md $M C:\\" "ls $M C:\\ extra" "ls $W/nothere C:\\"; do
    # shellcheck disable=SC2086
    msg=$("$Q" $args 2>&1)
    rc=$?
    [ "$args" = "md $M C:\\" ] && { check "md of the root refused ($msg)" "$([ $rc = 1 ]; echo $?)"; continue; }
    check "'qevpc $args': status 2, one line ($rc: $msg)" "$([ $rc = 2 ] && [ "$(echo "$msg" | wc -l)" = 1 ]; echo $?)"
done
check "no default machine was made" "$([ ! -e "$W/xdg" ]; echo $?)"

finish host_files
