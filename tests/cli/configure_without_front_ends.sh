# The build without a terminal (the browser build's configuration): with
# the terminal, the pictures and the tests switched off it configures on a
# machine where pkg-config, curses, libpng and GoogleTest cannot be found,
# and keeps every platform library but those two front ends, the programs
# and the program table.  (CI builds it whole: .ci/run.)
. "$(dirname "$0")/lib/checks.sh"
SOURCE=$(cd "$(dirname "$0")/../.." && pwd)
command -v cmake >/dev/null || skip "no cmake"

cmake -S "$SOURCE" -B "$W/build" -DQEVPC_TESTS=OFF -DQEVPC_TERMINAL=OFF -DQEVPC_PICTURES=OFF \
    -DCMAKE_DISABLE_FIND_PACKAGE_PkgConfig=ON -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON >"$W/configure.log" 2>&1
ok=$?
check "configures with pkg-config and GoogleTest out of reach: $(tail -5 "$W/configure.log")" $ok

targets=$(cmake --build "$W/build" --target help 2>/dev/null | sed -n 's/^\.\.\. //p')
for t in platform_hw platform_bios platform_dos platform_core platform_console platform_headless programs \
         hwsetup_prog hwcheck_prog prep_common; do
    echo "$targets" | grep -qx "$t"
    check "the build has $t" $?
done
for t in platform_terminal platform_picture launcher qevpc hwsetup test_support; do
    echo "$targets" | grep -qx "$t"
    [ $? = 1 ]
    check "the build leaves out $t" $?
done
! grep -qE '^(GTest_DIR|PKG_CONFIG_EXECUTABLE|QEVPC_ARCHIVE_|NCURSESW_|LIBPNG_)' "$W/build/CMakeCache.txt"
check "nothing of curses, libpng or GoogleTest was looked for" $?

# The tests need the launcher: asking for them without its front ends is
# refused at once, with the way out.
cmake -S "$SOURCE" -B "$W/refused" -DQEVPC_TERMINAL=OFF >"$W/refused.log" 2>&1
[ $? != 0 ] && grep -q "QEVPC_TESTS off" "$W/refused.log"
check "tests without the terminal are refused with a message: $(grep -A2 'Error' "$W/refused.log" | head -3)" $?

finish configure_without_front_ends
