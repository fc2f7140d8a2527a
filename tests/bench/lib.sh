# Helpers of the benchmark scripts (sourced).
#
# Every comparison is paired: in each round our command and the peer's run
# one after the other on the same files, so that a change of the machine's
# speed during the run (other work on a shared host) moves both alike.  The
# figures are min / median / max of the rounds; the ratio is the median of
# the rounds' own ratios.

# bench_args DEFAULT_ROUNDS QEVPC WORKDIR [ROUNDS] [MODE]: the script's
# arguments: Q the qevpc binary and W the work directory (made), both as
# absolute paths, ROUNDS (DEFAULT_ROUNDS unless given) and MODE ("figures"
# unless given).
bench_args() {  # default-rounds qevpc workdir [rounds] [mode]
    Q=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
    mkdir -p "$3"
    W=$(cd "$3" && pwd)
    ROUNDS=${4:-$1}
    MODE=${5:-figures}
}

# The shell's own clock (no process is started to read it), in nanoseconds.
now_ns() { local t=${EPOCHREALTIME/./}; echo $((t * 1000)); }

# stats NUMBERS...: "min median max" of whole numbers (nanoseconds).
stats() {
    printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[1], a[int((NR+1)/2)], a[NR]}'
}
# ratios A B: the per-round ratios of two equally long lists (a1 a2 ... / b1 b2 ...).
ratios() {
    local -n _a=$1 _b=$2
    local i
    for i in "${!_a[@]}"; do awk -v a="${_a[$i]}" -v b="${_b[$i]}" 'BEGIN { printf "%.6f\n", a / b }'; done
}
# ms "min median max" -> the same in milliseconds, 1 decimal.
ms() { awk '{ printf "%.1f / %.1f / %.1f ms", $1 / 1e6, $2 / 1e6, $3 / 1e6 }' <<<"$1"; }
# median of decimal numbers on stdin
median_of() { sort -g | awk '{a[NR]=$1} END {printf "%.2f", a[int((NR+1)/2)]}'; }
min_of() { sort -g | head -1 | awk '{printf "%.2f", $1}'; }
max_of() { sort -g | tail -1 | awk '{printf "%.2f", $1}'; }

# report LABEL OURS_ARRAY PEER_ARRAY PEER_NAME: one line of figures.
report() {
    local label=$1 peer=$4
    local -n _o=$2 _p=$3
    local r
    r=$(ratios "$2" "$3")
    printf '%-44s ours %s   %s %s   ratio %s (min %s, max %s)\n' "$label" \
        "$(ms "$(stats "${_o[@]}")")" "$peer" "$(ms "$(stats "${_p[@]}")")" \
        "$(median_of <<<"$r")" "$(min_of <<<"$r")" "$(max_of <<<"$r")"
}

# timed VAR COMMAND...: runs COMMAND (output thrown away), appends its wall
# time in nanoseconds to array VAR; a failing command stops the script.
timed() {
    local -n _t=$1
    shift
    local t0 t1
    t0=${EPOCHREALTIME/./}
    "$@" >/dev/null 2>&1 || { echo "benchmark command failed: $*" >&2; exit 1; }
    t1=${EPOCHREALTIME/./}
    _t+=($(((t1 - t0) * 1000)))
}

# peak_kb COMMAND...: the peak resident set of one run, in KB.
peak_kb() {
    /usr/bin/time -f '%M' -o "$W/peak.txt" "$@" >/dev/null 2>&1 || true
    tail -1 "$W/peak.txt"
}
