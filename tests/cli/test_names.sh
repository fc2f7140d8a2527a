# The tests name the clock chip's ports and registers as the platform and
# the programs do (pc/hw/cmos.h): a raw number in a CMOS access is found,
# outside the one test that pins each name to its datasheet number
# (CmosNames in test_devices.cpp).
. "$(dirname "$0")/lib/checks.sh"
TESTS=$(cd "$(dirname "$0")/.." && pwd)

# A register or port number where a CMOS access takes one.
RAW='(\.cmos|set_cmos|read_cmos|write_cmos|cmos_write|\.reg|rtc\.(read|write))\(0x|\b(b|cmos)\[0x[0-7]|cmos_of\([^)]*\)\[0x|\b(outp|inp|bus\.(in|out))\(0x7[01]\b|set_cmos\(\{\{0x'
raw_in() {  # files...
    grep -nE "$RAW" "$@" | grep -v 'CmosNames'
}

hits=$(cd "$TESTS" && raw_in *.cpp *.h support/*.cpp support/*.h)
[ -z "$hits" ]
check "no test spells a CMOS register or port by number: $hits" $?

grep -q 'TEST(CmosNames, ' "$TESTS/test_devices.cpp"
check "the pinning test is there" $?

# The check's own check: each kind of raw access is found.
for plant in 'tm.cmos(0x0E)' 'tm.set_cmos(0x14, 1)' 'rtc.read(0x0A)' 'b[0x2E] = 0' 'outp(0x70, 0x8E)' \
             'm.reg(0x10)' 'tm.set_cmos({{0x40, 8}})'; do
    printf '    %s;\n' "$plant" >"$W/probe.cpp"
    [ -n "$(raw_in "$W/probe.cpp")" ]
    check "a raw $plant is found" $?
done

finish test_names
