# The platform's layers, on the #include lines of every source.  Each
# header of platform/include/ has the layer of its folder
# (include/LAYER/pc/NAME.h, included as "pc/NAME.h"); the build puts on a
# library's include path only the layers it may see (platform/CMakeLists.txt),
# so an include of a layer above fails to compile there.  This check holds
# the rest to the same table: the private headers of platform/src/LAYER/
# (included as "LAYER/NAME.h", all on one include path), and the headers a
# folder may not use although its path reaches them.
. "$(dirname "$0")/lib/checks.sh"
PLATFORM=$(cd "$(dirname "$0")/../../platform" && pwd)
LAYERS="hw bios core dos console"

# folder | the layers of platform/include it may include | the private
# folders of platform/src it may include | headers it may not include
# although their layer is allowed (extended regular expression)
TABLE='
hw      | hw                   | hw                |
bios    | hw bios core         | bios hw core      |
dos     | hw bios core dos api | dos bios core     | pc/(kbc|rtc|bus|board|cpu)\.h
core    | hw bios core dos api | core hw bios      |
console | hw bios core console | console           |
'

# The layer of every platform header: the folder it sits in.
layer_of() {  # header name (pc/NAME.h) -> layer, "api" or "" when unknown
    local name=${1#pc/}
    case $name in
        api.h | regs.h | hw/*) [ -f "$PLATFORM/api/pc/$name" ] && echo api && return ;;
    esac
    for l in $LAYERS; do
        [ -f "$PLATFORM/include/$l/pc/$name" ] && echo "$l" && return
    done
    echo ""
}

# Checks the sources below SRC (a copy of platform/src or the real one);
# prints each include that breaks the table.
violations() {  # src-root
    local src=$1
    echo "$TABLE" | while IFS='|' read -r folder layers privates banned; do
        folder=$(echo $folder)
        [ -n "$folder" ] && [ -d "$src/$folder" ] || continue
        grep -rnoE '^#include "[^"]+"' "$src/$folder" | while IFS= read -r hit; do
            where=${hit%%:#include*}
            inc=${hit#*#include \"}
            inc=${inc%\"}
            case $inc in
                pc/*)
                    l=$(layer_of "$inc")
                    if [ -z "$l" ]; then
                        echo "${where#$src/}: $inc is no header of any layer"
                    elif [ "$l" != api ] || [ "$inc" = pc/api.h ]; then
                        case " $layers " in *" $l "*) ;; *) echo "${where#$src/}: $inc (layer $l)" ;; esac
                    fi
                    banned_re=$(echo $banned)
                    if [ -n "$banned_re" ] && echo "$inc" | grep -qE "^($banned_re)$"; then
                        echo "${where#$src/}: $inc (a device header)"
                    fi
                    ;;
                */*)
                    top=${inc%%/*}
                    case " $(echo $privates) " in *" $top "*) ;; *) echo "${where#$src/}: $inc (private to $top/)" ;; esac
                    ;;
            esac
        done
    done
}

# Every header sits in exactly one layer, and every folder of the sources
# has its row.
for h in "$PLATFORM"/include/*/pc/*.h; do
    l=$(basename "$(dirname "$(dirname "$h")")")
    case " $LAYERS " in *" $l "*) ok=0 ;; *) ok=1 ;; esac
    check "$h sits in a layer's folder" $ok
    n=$(ls "$PLATFORM"/include/*/pc/"$(basename "$h")" | wc -l)
    [ "$n" = 1 ]
    check "$(basename "$h") is in one layer only" $?
done
for d in "$PLATFORM"/src/*/; do
    d=$(basename "$d")
    echo "$TABLE" | grep -qE "^$d +\|"
    check "platform/src/$d has a row in the table" $?
done

# Every source is in a library's list (a source not listed is not built).
for f in $(cd "$PLATFORM/src" && find . -name '*.cpp' | sed 's#^\./##'); do
    grep -qE "(^| )$f( |\)|$)" "$PLATFORM/CMakeLists.txt"
    check "platform/src/$f is in a library of platform/CMakeLists.txt" $?
done

hits=$(violations "$PLATFORM/src")
[ -z "$hits" ]
check "every source includes only what its layer may: $hits" $?

# The disk system is a builder and a facade, the BIOS a class owning what
# it set up: none of them reaches into another's members.
hits=$(cd "$PLATFORM" && grep -nE '^\s*friend\b' include/core/pc/disks.h include/hw/pc/disk_types.h \
    src/core/disk_system.cpp src/core/disk_config.* src/bios/int13.* src/bios/disk_blocks.cpp \
    src/bios/disk_types.cpp src/hw/disk_model.* src/hw/controller.* src/hw/format_state.* src/hw/media.cpp)
[ -z "$hits" ]
check "no friend in the disk system: $hits" $?

# The check's own check: includes that reach up or aside are found, one of
# each kind.
for plant in "hw pc/machine.h" "bios pc/terminal.h" "bios dos/shell/commands.h" "dos pc/rtc.h" \
             "dos hw/disk_model.h" "core pc/headless.h" "hw pc/nothing_such.h"; do
    set -- $plant
    rm -rf "$W/src" && mkdir -p "$W/src/$1"
    printf '#include "%s"\n' "$2" >"$W/src/$1/probe.cpp"
    [ -n "$(violations "$W/src")" ]
    check "a planted include of $2 in $1/ is found" $?
done

finish platform_layers
