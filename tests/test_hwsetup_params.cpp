// HWSETUP's running clock and the BIOS release comparison.  The SYSTEM
// PARAMETERS and SYSTEM BOARD SWITCH SETTINGS screens themselves are cases
// under tests/screens/hwsetup-params.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "clock.h"
#include "hwsetup_rig.h"
#include "pc/machine.h"
#include "pc/video.h"
#include "romrev.h"
#include "setup.h"

using hwrig::Machine;

namespace {

// --- Running clock and BIOS release ------------------------------------------

TEST(RunningClock, RedrawsOnlyWhenTheTimeChangesAndKeepsTheCursor) {
    Machine m;
    m.run("");  // lays down cmos.bin
    harness::BoundMachine bm(m.tm.dir());
    pc::Machine& pcm = bm.machine();
    hwsetup::State s;
    auto shown = [&] {
        std::string t;
        for (int i = 0; i < 8; ++i) t += char(pcm.video().cell(2, 46 + i).ch);
        return t;
    };
    pcm.video().set_cursor(9, 5);

    hwsetup::clock(0, 46, 2);  // the first call always draws
    EXPECT_EQ(shown(), "10:20:30");
    EXPECT_EQ(pcm.video().cell(2, 46).attr, 0x07);
    EXPECT_EQ(pcm.video().cursor_row(), 9);
    EXPECT_EQ(pcm.video().cursor_col(), 5);

    const auto gen = pcm.video().generation();
    hwsetup::clock(0, 46, 2);  // same second: nothing drawn
    EXPECT_EQ(pcm.video().generation(), gen);
    hwsetup::clock(1, 46, 2);  // forced: drawn again
    EXPECT_NE(pcm.video().generation(), gen);

    pcm.clock().advance_seconds(1);
    hwsetup::clock(0, 46, 2);
    EXPECT_EQ(shown(), "10:20:31");
    EXPECT_EQ(pcm.video().cursor_row(), 9);
    EXPECT_EQ(pcm.video().cursor_col(), 5);
}

TEST(BiosRelease, FarMemCmp) {
    EXPECT_EQ(hwsetup::FarMemCmp("12/15/86", "12/15/86", 8), 0);
    EXPECT_EQ(hwsetup::FarMemCmp("12/15/86", "12/15/87", 7), 0);
    EXPECT_EQ(hwsetup::FarMemCmp("12/15/86", "12/15/87", 8), '6' - '7');
    EXPECT_EQ(hwsetup::FarMemCmp("02/27/87", "01/15/88", 8), '2' - '1');
    // Bytes are compared as signed: 0x80 is below 'A'.
    EXPECT_LT(hwsetup::FarMemCmp("\x80", "A", 1), 0);
}

}  // namespace
