# The platform's folders are its layers, and calls go down only: a device
# (hw/) knows no BIOS, DOS or front end; the BIOS (bios/) knows no DOS and no
# front end but the console the machine holds; the DOS layer (dos/) reaches
# no device or front end directly.  Checked on the #include lines of every
# source, so a new upward reach fails here with the line that makes it.
. "$(dirname "$0")/lib/checks.sh"
SRC=$(cd "$(dirname "$0")/../../platform/src" && pwd)

# folder, then the headers it may not include (extended regular expression
# on the quoted include path)
while read -r folder forbidden; do
    hits=$(grep -rnE "^#include \"($forbidden)" "$SRC/$folder" | sed "s#^$SRC/##")
    [ -z "$hits" ]
    ok=$?
    check "$folder/ includes nothing above it: $hits" $ok
done <<'TABLE'
hw      bios/|dos/|console/|core/|pc/(dos|shell|drives|fat|video|keyboard|terminal|headless|power_on)\.h
bios    dos/|console/|pc/(dos|shell|drives|fat|terminal|headless)\.h
dos     hw/|console/|pc/(terminal|headless|kbc|rtc|bus|board|power_on)\.h
TABLE

# The table's own check: a file that reaches up is found.
mkdir -p "$W/hw"
printf '#include "dos/boot_code.h"\n' >"$W/hw/probe.cpp"
grep -rqE '^#include "(bios/|dos/)' "$W/hw"
check "an upward include is found by the check" $?

finish platform_layers
