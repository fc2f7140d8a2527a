#!/usr/bin/env bash
# COPY of 200 files from the diskette in A: to a blank diskette in B:
# (qevpc run "copy a:\*.* b:", the whole process) against mcopy of the same
# 200 files into a blank image.  Prints the median of RUNS runs of each and
# their ratio.
#   tools/bench-copy.sh [QEVPC_BINARY] [RUNS]     (default build/tools/qevpc, 9)
set -euo pipefail
Q=${1:-build/tools/qevpc}
RUNS=${2:-9}
W=$(mktemp -d)
trap 'rm -rf "$W"' EXIT
export MTOOLS_SKIP_CHECK=1
"$Q" new "$W/m" --fda 4 --fdb 4 >/dev/null
mkdir "$W/files"
for i in $(seq 1 200); do head -c $((1000 + i * 20)) /dev/urandom >"$W/files/F$i.DAT"; done
blank=$W/m/shelf/blank-1440k-1.img
cp "$blank" "$W/empty.img"
cp "$blank" "$W/m/shelf/source.img"
mcopy -i "$W/m/shelf/source.img" "$W"/files/* ::
# The source diskette in A:, the target in B:.
toml=$W/m/machine.toml
sed -i '/^\[diskette.a\]/,/^inserted/ s|^inserted = .*|inserted = "shelf/source.img"|' "$toml"
if grep -q '^\[diskette.b\]' "$toml"; then
  sed -i '/^\[diskette.b\]/,/^inserted/ s|^inserted = .*|inserted = "shelf/target.img"|' "$toml"
  grep -q '^inserted = "shelf/target.img"' "$toml" || sed -i '/^\[diskette.b\]/a inserted = "shelf/target.img"' "$toml"
else
  printf '\n[diskette.b]\ninserted = "shelf/target.img"\n' >>"$toml"
fi

now() { date +%s%N; }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
ours=() theirs=()
for _ in $(seq 1 "$RUNS"); do
  cp "$W/empty.img" "$W/m/shelf/target.img"
  t0=$(now)
  "$Q" run "$W/m" 'copy a:\*.* b:' --keys "" --screen "$W/screen.txt" >/dev/null
  t1=$(now)
  ours+=($((t1 - t0)))
  cp "$W/empty.img" "$W/mtools.img"
  t0=$(now)
  mcopy -i "$W/mtools.img" "$W"/files/* ::
  t1=$(now)
  theirs+=($((t1 - t0)))
done
grep -q "200 File(s) copied" "$W/screen.txt" || { echo "COPY did not copy 200 files" >&2; exit 1; }
a=$(printf '%s\n' "${ours[@]}" | median)
b=$(printf '%s\n' "${theirs[@]}" | median)
awk -v a="$a" -v b="$b" 'BEGIN { printf "COPY 200 files: %.1f ms   mcopy 200 files: %.1f ms   ratio %.2f\n", a / 1e6, b / 1e6, a / b }'
