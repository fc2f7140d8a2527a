# Sourced after checks.sh by the tests that read a --cast file: what it
# showed and when (lib/cast_times.py), the pane and the cast in UTF-8.
#   cast_first CAST TEXT...     the moment each TEXT first shows ("-": never)
#   cast_span CAST TEXT...      that moment and the moment it goes again
#   cast_distinct CAST REGEX    how many different matches the screens showed
command -v python3 >/dev/null || { echo "python3 is not installed (make test-deps)" >&2; exit 1; }
export LANG=C.UTF-8
CAST_TIMES="$(dirname "${BASH_SOURCE[0]}")/cast_times.py"
cast_first() { python3 "$CAST_TIMES" "$@"; }
cast_span() { python3 "$CAST_TIMES" --span "$@"; }
cast_distinct() { python3 "$CAST_TIMES" --distinct "$@"; }
