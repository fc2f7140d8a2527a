#!/usr/bin/env bash
# Headless key throughput: HWSETUP's Main Setup Menu driven by a key script
# of N keys (Down and Up in turn: each moves the bar and rewrites the help
# line), N doubling from 12,500 to 100,000, ROUNDS runs of each in turn.
# Prints each size's times and keys per second; the time per key staying
# level shows that a run grows linearly with its script.
#   keys.sh QEVPC WORKDIR [ROUNDS]
set -eu
. "$(dirname "$0")/lib.sh"
bench_args 5 "$@"

rm -rf "$W/m"
"$Q" new "$W/m" >/dev/null
sizes=(12500 25000 50000 100000)
for n in "${sizes[@]}"; do
    for ((i = 0; i < n / 2; ++i)); do printf 'Down\nUp\n'; done >"$W/keys$n.txt"
    eval "t$n=()"
done
for _ in $(seq "$ROUNDS"); do
    for n in "${sizes[@]}"; do timed "t$n" "$Q" run "$W/m" hwsetup --script "$W/keys$n.txt"; done
done
for n in "${sizes[@]}"; do
    declare -n arr="t$n"
    read -r lo med hi < <(stats "${arr[@]}")
    awk -v n="$n" -v lo="$lo" -v med="$med" -v hi="$hi" 'BEGIN {
        printf "%6d keys  %s  %.0f keys/s  %.2f us per key\n", n,
            sprintf("%.1f / %.1f / %.1f ms", lo / 1e6, med / 1e6, hi / 1e6), n / (med / 1e9), med / 1e3 / n }'
    unset -n arr
done
