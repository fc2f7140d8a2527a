# What each platform library calls of the others, from the symbols of its
# archive: a library may take a definition only from a library its layer
# may call.  The include paths keep a layer from seeing another's headers;
# this keeps it from calling what it cannot see (a declaration written out
# by hand, an upward call through a private header).  And of the host's
# libraries, only the terminal calls curses and only the pictures call
# libpng and zlib.
#   platform_links.sh ARCHIVE... [--host LIBRARY CALLER LIBFILE...]...
#   (libplatform_NAME.a as the build made them; per host library the one
#   platform library that may call it and the files that define it)
set -u
# library | the libraries it may call
ALLOWED='
platform_hw       |
platform_bios     | platform_hw platform_core
platform_dos      | platform_hw platform_bios platform_core
platform_core     | platform_hw platform_bios platform_dos
platform_console  | platform_hw platform_bios platform_core
platform_headless | platform_hw platform_bios platform_core platform_console
platform_web      | platform_hw platform_bios platform_core platform_console
platform_terminal | platform_hw platform_bios platform_core platform_console
platform_picture  | platform_hw platform_bios platform_core platform_console
'
W=$(mktemp -d)
trap 'rm -rf "$W"' EXIT
failed=0
archives=()
hosts=()
while [ $# -gt 0 ] && [ "$1" != --host ]; do
    archives+=("$1")
    shift
done
while [ $# -gt 0 ]; do  # --host NAME CALLER FILE...
    shift
    name=$1 caller=$2
    shift 2
    while [ $# -gt 0 ] && [ "$1" != --host ]; do
        files=$1
        # A linker script (INPUT(libncursesw.so.6 -ltinfo)): the files it names.
        if head -c 6 "$1" 2>/dev/null | grep -qE '^(INPUT|GROUP)\('; then
            files=$(sed -E 's/^[A-Z]+\(//; s/\)//' "$1" | tr ' ' '\n' | grep -v '^-' | sed "s#^#$(dirname "$1")/#")
        fi
        for f in $files; do
            nm -D --defined-only "$f" 2>/dev/null | awk 'NF == 3 && $2 ~ /^[TDBRSW]$/ { sub(/@.*/, "", $3); print $3 }' >>"$W/host.$name"
            nm --defined-only "$f" 2>/dev/null | awk 'NF == 3 && $2 ~ /^[TDBRS]$/ { print $3 }' >>"$W/host.$name"
        done
        shift
    done
    sort -u -o "$W/host.$name" "$W/host.$name"
    hosts+=("$name $caller")
done
for a in "${archives[@]}"; do
    lib=$(basename "$a" .a)
    lib=${lib#lib}
    # Strong definitions only: an inline function or a template a library
    # instantiates for itself (weak) is no call into it.
    nm --defined-only "$a" 2>/dev/null | awk -v lib="$lib" 'NF == 3 && $2 ~ /^[TDBRS]$/ { print $3, lib }' >>"$W/defined"
    nm -u "$a" 2>/dev/null | awk -v lib="$lib" 'NF == 2 && $1 == "U" { print $2, lib }' >>"$W/used"
done
sort -u -k1,1 "$W/defined" >"$W/defined.sorted"
sort -k1,1 "$W/used" >"$W/used.sorted"
# symbol, the library using it, the library defining it
join "$W/used.sorted" "$W/defined.sorted" | awk '$2 != $3' >"$W/calls"
for row in $(echo "$ALLOWED" | tr -d ' ' | grep '|'); do
    lib=${row%%|*}
    grep -q "^[^ ]* $lib " "$W/calls" || continue
    allowed=" $(echo "$ALLOWED" | grep -E "^$lib +\|" | cut -d'|' -f2) "
    while read -r sym user owner; do
        [ "$user" = "$lib" ] || continue
        case "$allowed" in *" $owner "*) continue ;; esac
        echo "FAIL: $lib calls $owner: $(echo "$sym" | c++filt)"
        failed=$((failed + 1))
    done <"$W/calls"
done
for h in "${hosts[@]+"${hosts[@]}"}"; do
    set -- $h
    name=$1 caller=$2
    if [ ! -s "$W/host.$name" ]; then
        echo "FAIL: no symbols of $name found"
        failed=$((failed + 1))
        continue
    fi
    calls=$(join -o 1.2 "$W/used.sorted" "$W/host.$name" | sort -u | tr '\n' ' ')
    for user in $calls; do
        [ "$user" = "$caller" ] && continue
        echo "FAIL: $user calls $name: $(join -o 1.1,1.2 "$W/used.sorted" "$W/host.$name" | awk -v u="$user" '$2 == u { print $1 }' | head -3 | tr '\n' ' ')"
        failed=$((failed + 1))
    done
    case " $calls " in *" $caller "*) ;; *) echo "FAIL: $caller does not call $name at all (the check sees nothing)"; failed=$((failed + 1)) ;; esac
done
libs=$(awk '{ print $2 }' "$W/defined.sorted" | sort -u | wc -l)
echo "platform_links: $libs libraries, $(wc -l <"$W/calls") calls between them, $failed against the table"
[ "$failed" = 0 ] && [ "$libs" -ge 6 ]
