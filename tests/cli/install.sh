#!/bin/bash
# qevpc installed like a Debian tool: `cmake --install` into a prefix that
# is then moved, and the moved copy used with nothing of the source or
# build tree (traced with strace); the manual page renders without
# warnings and lists every option of every command's --help; the bash
# completion is registered and completes commands, options and values.
# Usage: install.sh QEVPC_BINARY WORKDIR
. "$(dirname "$0")/lib/checks.sh"
SRC=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=$(cd "$(dirname "$Q")/.." && pwd)
export XDG_DATA_HOME="$W/xdg"
export LC_ALL=C.UTF-8

# --- install, move, use --------------------------------------------------
cmake --install "$BUILD" --prefix "$W/first" >"$W/install.log" 2>&1
check "cmake --install into a prefix" $?
mv "$W/first" "$W/moved"
P=$W/moved
for f in bin/qevpc share/man/man1/qevpc.1.gz share/bash-completion/completions/qevpc \
         share/doc/qevpc/README.md share/doc/qevpc/copyright; do
    [ -e "$P/$f" ]
    check "installed $f" $?
done
# One executable on PATH; the seven programs are links to it off PATH.
[ "$(ls "$P/bin")" = qevpc ]
check "bin holds qevpc alone: $(ls "$P/bin" | tr '\n' ' ')" $?
for prog in hwsetup prepmenu flopgen slicehd volprep sysload hwcheck; do
    [ -L "$P/lib/qevpc/bin/$prog" ] && [ "$(readlink -f "$P/lib/qevpc/bin/$prog")" = "$(readlink -f "$P/bin/qevpc")" ]
    check "lib/qevpc/bin/$prog is a link to bin/qevpc" $?
done

QI=$P/bin/qevpc
cd "$W" || exit 1
trace() {  # strace log name, then the command
    local log=$1
    shift
    # (LeakSanitizer cannot run under ptrace: sanitizer builds leave it out here.)
    ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
        strace -f -qq -e trace=%file -o "$W/$log.trace" "$@" >"$W/$log.out" 2>"$W/$log.err"
}
trace version "$QI" --version
check "installed --version names the version and the commit" \
      "$(grep -Eqx 'qevpc [0-9]+\.[0-9]+\.[0-9]+ \(commit [0-9a-f]+(-modified)?\)' "$W/version.out"; echo $?)"
trace new "$QI" new "$W/m" --hd0 2
check "installed qevpc new" $?
trace hwcheck "$QI" run "$W/m" hwcheck
check "installed qevpc run hwcheck exits 0 on a new machine" $?
QEVPC_MACHINE=$W/m trace link "$P/lib/qevpc/bin/hwcheck"
check "the installed hwcheck link runs HWCHECK on \$QEVPC_MACHINE" $?
"$P/lib/qevpc/bin/hwcheck" --help >/dev/null 2>"$W/link.err"
grep -q "^hwcheck: takes no arguments" "$W/link.err"
check "the link is the program, not the launcher: $(cat "$W/link.err")" $?
if "$QI" --help | grep -q '^  boot '; then
    trace boot "$QI" boot "$W/m" --keys wait:1 --screen "$W/boot.screen"
    check "installed qevpc boot runs to the end of its script" $?
fi
for log in "$W"/*.trace; do
    # Paths under the source or the build tree that a call names (the first
    # quoted argument), other than the work directory, its contents and the
    # directories above it (the tests' work directories live in the build tree).
    bad=$(sed -n 's/^[0-9]* [a-z0-9_]*([^"]*"\([^"]*\)".*/\1/p' "$log" | sort -u |
          while IFS= read -r path; do
              case $path in "$W" | "$W"/*) continue ;; esac
              case "$W/" in "$path"/*) continue ;; esac
              case $path in "$SRC"/* | "$BUILD"/*) echo "$path" ;; esac
          done | head -3)
    [ -z "$bad" ]
    st=$?
    check "$(basename "$log" .trace): nothing opened in the source or build tree${bad:+: $bad}" $st
done

# --- the manual page -------------------------------------------------------
MAN=$W/qevpc.1
gzip -dc "$P/share/man/man1/qevpc.1.gz" >"$MAN"
check "the manual page is gzip-compressed" $?
MANWIDTH=80 man --warnings -E UTF-8 -l "$MAN" >"$W/man.txt" 2>"$W/man.err"
check "man -l renders the page" $?
[ ! -s "$W/man.err" ]
st=$?
check "man -l gives no warnings: $(head -c 300 "$W/man.err")" $st
for sect in NAME SYNOPSIS COMMANDS "KEY SCRIPTS" "EXIT STATUS" FILES ENVIRONMENT EXAMPLES; do
    grep -q "^$sect" "$W/man.txt"
    check "the manual page has $sect" $?
done

# Every command of `qevpc --help` has a section "qevpc CMD" in the page,
# and the options of that section are exactly those of `qevpc CMD --help`.
commands=$("$QI" --help | awk '/^commands:/ { on = 1; next } on && /^  [a-z]/ { print $1 } on && /^$/ { on = 0 }')
[ -n "$commands" ]
check "qevpc --help lists its commands" $?
for c in $commands; do
    "$QI" "$c" --help | grep -o -- '--[a-z0-9][a-z0-9-]*' | grep -vx -- --help | sort -u >"$W/help.$c"
    awk -v c="$c" '
        /^\.SH / { on = 0 }
        /^\.SS / { on = ($0 ~ "^\\.SS \"?qevpc " c "( |\"|$)") }
        on { print }' "$MAN" | sed 's/\\-/-/g' | grep -o -- '--[a-z0-9][a-z0-9-]*' | grep -vx -- --help | sort -u >"$W/man.$c"
    grep -q "^\.SS \"\?qevpc $c\b" "$MAN"
    check "the manual page has a section for qevpc $c" $?
    diff "$W/help.$c" "$W/man.$c" >"$W/diff.$c"
    st=$?
    check "qevpc $c: the manual page and --help list the same options: $(tr '\n' ' ' <"$W/diff.$c")" $st
done

# --- bash completion -------------------------------------------------------
COMP=$P/share/bash-completion/completions/qevpc
bash -c ". '$COMP' && complete -p qevpc" >"$W/complete.txt" 2>&1
grep -q -- '-F _qevpc qevpc' "$W/complete.txt"
st=$?
check "the completion registers itself for qevpc: $(cat "$W/complete.txt")" $st

# complete LINE EXPECTED: the candidates for LINE (cursor at its end),
# sorted and joined by '|', must equal EXPECTED.
complete_case() {
    local got
    got=$(PATH="$P/bin:$PATH" bash -c '
        . "$1"
        COMP_LINE=$2 COMP_POINT=${#2} COMP_WORDBREAKS=$'"'"'"\x27><=;|&(:'"'"'
        _qevpc
        printf "%s\n" "${COMPREPLY[@]}" | sort | paste -sd "|"' _ "$COMP" "$1")
    [ "$got" = "$2" ]
    check "completion of '$1' is '$2' (got '$got')" $?
}
complete_case "qevpc ne" "new"
complete_case "qevpc cmos --fi" "--fix-checksum"
complete_case "qevpc info m --f" "--force-share"
complete_case "qevpc new m --cp" "--cpu"
complete_case "qevpc new m --cpu 802" "80286"
complete_case "qevpc new m --video m" "mda"
complete_case "qevpc run m hwc" "hwcheck"
complete_case "qevpc run m --keys Down,En" "Down,End|Down,Enter"
complete_case "qevpc run m --keys pg" "PgDn|PgUp"
# Disk types: several candidates are listed with their sizes, one is inserted bare.
types_line=$(PATH="$P/bin:$PATH" bash -c '. "$1"; COMP_LINE="qevpc new m --hd0 4"; COMP_POINT=${#COMP_LINE}; _qevpc; printf "%s\n" "${COMPREPLY[@]}"' _ "$COMP")
echo "$types_line" | grep -q '^40\b'
check "--hd0 4<TAB> lists type 40 among its candidates" $?
[ "$(echo "$types_line" | wc -l)" -gt 1 ]
check "--hd0 4<TAB> lists several types" $?
if "$QI" types >/dev/null 2>&1; then
    echo "$types_line" | grep '^40\b' | grep -q '[0-9] *MB'
    st=$?
    check "--hd0 lists each type with its size: $(echo "$types_line" | grep '^40\b')" $st
fi
complete_case "qevpc new m --hd0 40" "40"
if "$QI" --help | grep -q '^  insert '; then
    complete_case "qevpc insert m a" "A:"
    complete_case "qevpc insert m b" "B:"
    # After the drive, the images on the machine's shelf, by the names insert takes.
    complete_case "qevpc insert $W/m A: setup" "setup-1200k.img"
    complete_case "qevpc insert $W/m a: blank-3" "blank-360k-1.img|blank-360k-2.img"
fi
# A DOS drive goes in with its backslash escaped, or inside the quote the
# word opens, so that the shell keeps it.
complete_case "qevpc ls $W/m c" 'c:\\'
complete_case "qevpc ls $W/m C:" '\\'
complete_case "qevpc ls $W/m 'C" 'C:\'

# The same in an interactive bash at a terminal: Tab, then Enter runs ls.
if command -v tmux >/dev/null; then
    . "$SRC/tests/cli/lib/tmux.sh"
    open_pane "env PATH=$P/bin:\$PATH XDG_DATA_HOME=$XDG_DATA_HOME bash --norc --noprofile" 120 25
    send ". '$COMP'" Enter
    send "qevpc ls $W/m A" Tab
    sleep 0.5
    send Enter
    wait_for "Volume in drive A is DOS330R1SET"
fi

# The manual's examples are whole command lines as printed: a DOS path's
# backslash is quoted, never the last character of a line (a pasted line
# would run on into the next).
awk '/^EXAMPLES/ { on = 1; next } /^[A-Z]/ { on = 0 } on' "$W/man.txt" | grep -E '^ +qevpc ' >"$W/examples.txt"
[ -s "$W/examples.txt" ] && ! grep -q '\\$' "$W/examples.txt"
ok=$?
check "no example of the manual ends in a backslash: $(grep '\\$' "$W/examples.txt" | head -2)" $ok
grep -E "(^|[^'\"A-Za-z])[A-Za-z]:\\\\" "$W/examples.txt" >"$W/unquoted.txt"
[ ! -s "$W/unquoted.txt" ]
ok=$?
check "every DOS path in the manual's examples is quoted: $(head -2 "$W/unquoted.txt")" $ok

# Every key name the completion offers is one the key scripts take.
keys=$(bash -c '. "$1"; echo $_qevpc_key_names' _ "$COMP")
for k in $keys; do
    step=$k
    case $k in wait:) step=wait:1 ;; now:) step=now:Esc ;; esac
    "$QI" run "$W/m" hwcheck --keys "$step" >/dev/null 2>"$W/key.err"
    [ $? != 2 ] && ! grep -q -- '--keys' "$W/key.err"
    st=$?
    check "the completion's key name $k is a key of the scripts: $(cat "$W/key.err")" $st
done

finish install
