#!/usr/bin/env bash
# Speed of our FORMAT and COPY against the real tools, in one run:
#  1. FORMAT C: of a 32 MB partition (a 40 MB disk partitioned by the set-up
#     kit's fdsk1_32.key) against mkfs.fat of a partition image of the same
#     size;
#  2. COPY of 200 files from the diskette in B: to C:\DST against mcopy
#     copying the same files between the same two images.
# Each side is timed as a whole command (machine start included for ours)
# over ROUNDS rounds; the ratio is ours / theirs.
# usage: commands_bench.sh QEVPC [WORKDIR] [ROUNDS]
set -eu
Q=$1
W=${2:-$(mktemp -d)}
ROUNDS=${3:-5}
mkdir -p "$W"
W=$(cd "$W" && pwd)
export MTOOLS_SKIP_CHECK=1

now() { date +%s.%N; }
calc() { awk "BEGIN { printf \"%.6f\", $1 }"; }

m="$W/bench"
rm -rf "$m"
"$Q" new "$m" --fda 2 --fdb 4 --hd0 17 >/dev/null
"$Q" run "$m" 'fdisk <a:\setup\fdsk1_32.key' --keys "" >/dev/null 2>&1 || true
read -r start size < <(sfdisk -d "$m/hd0.img" | sed -n 's/.*start= *\([0-9]*\), size= *\([0-9]*\).*/\1 \2/p')

# --- FORMAT vs mkfs.fat ---------------------------------------------------------
ours=0
theirs=0
for i in $(seq "$ROUNDS"); do
    t0=$(now)
    "$Q" run "$m" 'FORMAT C:' --keys '"Y",Enter' >/dev/null 2>&1
    t1=$(now)
    rm -f "$W/part.img"
    mkfs.fat -C "$W/part.img" $((size / 2)) >/dev/null
    t2=$(now)
    ours=$(calc "$ours + $t1 - $t0")
    theirs=$(calc "$theirs + $t2 - $t1")
done
printf 'FORMAT C: (%d sectors)   ours %.3f s  mkfs.fat %.3f s  ratio %.2f\n' "$size" \
    "$(calc "$ours / $ROUNDS")" "$(calc "$theirs / $ROUNDS")" "$(calc "$ours / $theirs")"

# --- COPY vs mcopy --------------------------------------------------------------
b="$m/shelf/blank-1440k-1.img"
mkdir -p "$W/files"
for n in $(seq 1 200); do head -c $((1000 + n * 7)) /dev/urandom >"$W/files/F$n.DAT"; done
mcopy -i "$b" "$W"/files/* ::
"$Q" run "$m" command --script <(printf 'insert B: shelf/blank-1440k-1.img\n"exit"\nEnter\n') >/dev/null 2>&1
cat >"$W/mtoolsrc" <<RC
drive b: file="$b"
drive c: file="$m/hd0.img" offset=$((start * 512))
mtools_skip_check=1
RC
ours=0
theirs=0
for i in $(seq "$ROUNDS"); do
    "$Q" run "$m" 'FORMAT C:' --keys '"Y",Enter' >/dev/null 2>&1
    "$Q" run "$m" 'md c:\dst' --keys "" >/dev/null 2>&1
    t0=$(now)
    "$Q" run "$m" 'copy b:\*.* c:\dst' --keys "" --screen "$W/copy.txt" >/dev/null 2>&1
    t1=$(now)
    grep -q "200 File(s) copied" "$W/copy.txt" || { echo "COPY did not copy 200 files"; exit 1; }
    "$Q" run "$m" 'FORMAT C:' --keys '"Y",Enter' >/dev/null 2>&1
    MTOOLSRC="$W/mtoolsrc" mmd c:/DST
    t2=$(now)
    MTOOLSRC="$W/mtoolsrc" mcopy -m 'b:/*.*' c:/DST
    t3=$(now)
    ours=$(calc "$ours + $t1 - $t0")
    theirs=$(calc "$theirs + $t3 - $t2")
done
printf 'COPY of 200 files        ours %.3f s  mcopy    %.3f s  ratio %.2f\n' \
    "$(calc "$ours / $ROUNDS")" "$(calc "$theirs / $ROUNDS")" "$(calc "$ours / $theirs")"
