#!/usr/bin/env bash
# Runs the libFuzzer targets for a bounded time each: the DOS layer (FAT
# volumes, partition tables) and the machine's own files (machine.toml,
# diskettes.toml, key scripts, the track format state).
#   tools/run-fuzz.sh [SECONDS_PER_TARGET]     (default 60)
# Builds with clang in build-fuzz/, seeds the corpora with volumes made by
# mkfs.fat/mcopy, partition tables made by sfdisk and the files under
# tests/fuzz/seeds/<target>/, and writes any crash
# input to tests/fuzz/regressions/<target>/ (keep it there: the test
# test_fuzz_regressions replays it on every build).  Exit status 1 when a
# target crashed.
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-60}
build=build-fuzz
cmake -S . -B "$build" -DQEVPC_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
targets="fat partitions machine_toml diskettes keys format_state"
cmake --build "$build" -j "$(nproc)" --target $(for t in $targets; do printf 'fuzz_%s ' "$t"; done)

work=$build/fuzz-work
mkdir -p "$work/corpus-fat" "$work/corpus-partitions"
export MTOOLS_SKIP_CHECK=1
if [ -z "$(ls -A "$work/corpus-fat")" ]; then
  img=$work/seed.img
  for fat in 12 16; do
    rm -f "$img"
    sectors=$([ $fat = 12 ] && echo 128 || echo 4400)
    mkfs.fat -F $fat -s 1 -C -n SEED "$img" $((sectors / 2)) >/dev/null
    printf 'seed file\r\n' >"$work/seed.txt"
    mmd -i "$img" ::/SUB
    mcopy -i "$img" "$work/seed.txt" ::/SUB/SEED.TXT
    mcopy -i "$img" "$work/seed.txt" ::/ROOT.TXT
    # The system area and the first clusters are what matters.
    dd if="$img" of="$work/corpus-fat/fat$fat" bs=512 count=96 status=none
  done
fi
if [ -z "$(ls -A "$work/corpus-partitions")" ]; then
  # A 64 KB disk: one primary partition and an extended one with two
  # logical drives, so that the chain walk starts from real records.
  img=$work/disk.img
  rm -f "$img"
  truncate -s 64K "$img"
  printf 'label: dos\nfirst-lba: 1\ngrain: 512\n1,20,4\n30,90,5\n31,20,1\n60,20,4\n' | sfdisk -q "$img" >/dev/null
  cp "$img" "$work/corpus-partitions/extended"
fi

for t in $targets; do
  mkdir -p "$work/corpus-$t"
  [ -d tests/fuzz/seeds/$t ] && cp -n tests/fuzz/seeds/$t/* "$work/corpus-$t/"
done

status=0
total=0
for t in $targets; do
  out=tests/fuzz/regressions/$t
  mkdir -p "$out"
  if ! "$build/tests/fuzz/fuzz_$t" "$work/corpus-$t" -max_total_time="$secs" -max_len=131072 \
      -timeout=10 -rss_limit_mb=2048 -artifact_prefix="$out/" -print_final_stats=1 2>"$work/log-$t"; then
    tail -40 "$work/log-$t" >&2
    echo "fuzz_$t: crash input kept in $out/" >&2
    status=1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log-$t" | tail -1)
  echo "fuzz_$t: ${runs:-0} executions in ${secs}s"
  total=$((total + ${runs:-0}))
done
echo "fuzz: $total executions in all"

exit $status
