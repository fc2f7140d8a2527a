// HWSETUP's display screens as the operator sees them: the SYSTEM
// PARAMETERS screen on boards with and without the extended CMOS and the
// way each stored value is shown; the SYSTEM BOARD SWITCH SETTINGS screen
// with the processor speed as the maker's BIOS reports it; the running
// clock and the BIOS release comparison.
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

const std::string open_params = "Enter";          // Main Setup Menu item 1
const std::string open_switches = "Enter,Down,Enter";

TEST(ParameterScreen, BoardWithExtendedCmos) {
    Machine m;  // board 1
    auto& r = m.run(open_params);
    ASSERT_TRUE(r.script_end) << r.error << r.screen();

    EXPECT_EQ(m.text(0, 3, 33), "QEV Hardware System Setup Utility");
    EXPECT_EQ(m.text(1, 0, 80),
              " ============================= SYSTEM  PARAMETERS ============================= ");
    EXPECT_TRUE(m.attrs(1, 0, 80, 0x13));

    struct Row { int row; const char* label; const char* value; };
    const Row rows[] = {
        {2, "TIME:", "10:20:30"},
        {3, "DATE:", "12/15/1987"},
        {4, "DISKETTE DRIVE A:", "1.2 MByte (5 1/4\")"},
        {5, "DISKETTE DRIVE B:", "1.44 MByte (3 1/2\")"},
        {6, "HARD DISK 1:", "Not Installed"},
        {7, "HARD DISK 2:", "Not Installed"},
        {8, "BASE MEMORY:", "640K"},
        {9, "EXTENDED MEMORY:", "1024K"},
        {10, "MATH CO-PROCESSOR:", "Not Installed"},
        {11, "PRIMARY DISPLAY:", "Color Graphics Board, 80 Col Mode"},
        {12, "DEFAULT CPU SPEED:", "Maximum"},
        {13, "BIOS ROM IN SHADOW RAM:", "Enabled"},
        {14, "VIDEO ROM IN SHADOW RAM:", "LUM, PRZ, or compatible"},
    };
    for (const Row& w : rows) {
        EXPECT_EQ(m.text(w.row, 0, 46), std::string(20, ' ') + w.label +
                                            std::string(26 - std::string(w.label).size(), ' '))
            << "row " << w.row;
        EXPECT_EQ(m.line(w.row, 46), w.value) << "row " << w.row;
        EXPECT_TRUE(m.attrs(w.row, 20, 60, 0x07)) << "row " << w.row;
    }
    // The clock is drawn in attribute 7 as well; the cursor is hidden.
    EXPECT_FALSE(r.cursor_visible);

    EXPECT_EQ(m.text(17, 26, 24), "CHANGE SYSTEM PARAMETERS");
    EXPECT_EQ(m.text(18, 20, 36), "DISPLAY SYSTEM BOARD SWITCH SETTINGS");
    EXPECT_EQ(m.text(19, 26, 23), "RETURN TO PREVIOUS MENU");
    EXPECT_TRUE(m.attrs(17, 17, 42, 0x70));
    EXPECT_EQ(r.attr(17, 16), 0x07);
    EXPECT_EQ(r.attr(17, 59), 0x07);
    EXPECT_EQ(m.text(21, 12, 55), " Change the current settings of the System Parameters. ");
    EXPECT_TRUE(m.attrs(21, 12, 55, 0x70));
    EXPECT_EQ(m.text(23, 22, 38), "Use UP and DOWN arrows to move cursor.");
    EXPECT_EQ(m.text(24, 13, 53), "Press ENTER to select option, or press ESC to cancel.");
}

TEST(ParameterScreen, BoardWithoutExtendedCmosLeavesRows12To14Empty) {
    Machine m([](pc::NewOptions& o) { o.board = 2; });
    auto& r = m.run(open_params);
    ASSERT_TRUE(r.script_end) << r.error << r.screen();
    EXPECT_EQ(m.line(11, 20), "PRIMARY DISPLAY:          Color Graphics Board, 80 Col Mode");
    for (int row = 12; row <= 16; ++row) EXPECT_EQ(m.line(row), "") << "row " << row;
    EXPECT_EQ(m.text(17, 26, 24), "CHANGE SYSTEM PARAMETERS");
}

TEST(ParameterScreen, MenuMovesAndHelpLines) {
    struct Case { const char* keys; int bar_row; const char* help; };
    const Case cases[] = {
        {",Down", 18, "   Display the current System Board switch settings.   "},
        {",Down,Down,Down", 19, "            Return to the Main Setup Menu.             "},
        {",End,Up", 18, "   Display the current System Board switch settings.   "},
        {",End,Home", 17, " Change the current settings of the System Parameters. "},
        {",Up,Left", 17, " Change the current settings of the System Parameters. "},
    };
    Machine m([](pc::NewOptions& o) { o.board = 2; });
    for (const Case& c : cases) {
        auto& r = m.run(open_params + c.keys);
        ASSERT_TRUE(r.script_end) << c.keys << r.error;
        for (int row = 17; row <= 19; ++row)
            EXPECT_TRUE(m.attrs(row, 17, 42, row == c.bar_row ? 0x70 : 0x07)) << c.keys << " row " << row;
        EXPECT_EQ(m.text(21, 12, 55), c.help) << c.keys;
    }
}

// One stored value and what the screen shows for it.
struct ValueCase {
    const char* what;
    std::function<void(pc::CmosBytes&)> store;
    int row;
    const char* shown;  // from column 46, trailing blanks dropped
};

TEST(ParameterScreen, StoredValuesAsShown) {
    const ValueCase cases[] = {
        {"drive A type 0", [](pc::CmosBytes& b) { b[0x10] = 0x04; }, 4, ""},
        {"drive A type 5", [](pc::CmosBytes& b) { b[0x10] = 0x54; }, 4, ""},
        {"drive A 360K", [](pc::CmosBytes& b) { b[0x10] = 0x14; }, 4, "360 KByte (5 1/4\")"},
        {"drive B none", [](pc::CmosBytes& b) { b[0x10] = 0x20; }, 5, "Not Installed"},
        {"drive B 1.2M", [](pc::CmosBytes& b) { b[0x10] = 0x22; }, 5, "1.2 MByte (5 1/4\")"},
        {"drive B type 9", [](pc::CmosBytes& b) { b[0x10] = 0x29; }, 5, ""},
        {"disk 1 type 39", [](pc::CmosBytes& b) { b[0x12] = 0xF0; b[0x19] = 39; }, 6,
         "Type 39: QEV 20 Mb"},
        {"disk 1 type 33", [](pc::CmosBytes& b) { b[0x12] = 0xF0; b[0x19] = 33; }, 6,
         "Type 33: QEV 300 Mb"},
        {"disk 1 type 2", [](pc::CmosBytes& b) { b[0x12] = 0x20; }, 6, "Type 2"},
        {"disk 1 type 47", [](pc::CmosBytes& b) { b[0x12] = 0xF0; b[0x19] = 47; }, 6, "Type 47"},
        {"disk 2 type 24", [](pc::CmosBytes& b) { b[0x12] = 0x0F; b[0x1A] = 24; }, 7,
         "Type 24: QEV 140 Mb"},
        {"disk 2 nibble 15, extended 0", [](pc::CmosBytes& b) { b[0x12] = 0x0F; b[0x1A] = 0; }, 7,
         "Not Installed"},
        {"base 512K", [](pc::CmosBytes& b) { b[0x15] = 0x00; b[0x16] = 0x02; }, 8, "512K"},
        {"extended 0", [](pc::CmosBytes& b) { b[0x17] = 0; b[0x18] = 0; }, 9, "Not Installed"},
        {"extended 15360", [](pc::CmosBytes& b) { b[0x17] = 0x00; b[0x18] = 0x3C; }, 9, "15360K"},
        {"coprocessor", [](pc::CmosBytes& b) { b[0x14] |= 0x02; }, 10, "Installed"},
        {"display other", [](pc::CmosBytes& b) { b[0x14] = 0x41; }, 11,
         "LUM+, PRZ, or Other Graphics Board"},
        {"display 40 columns", [](pc::CmosBytes& b) { b[0x14] = 0x51; }, 11,
         "Color Graphics Board, 40 Col Mode"},
        {"display monochrome", [](pc::CmosBytes& b) { b[0x14] = 0x71; }, 11, "Monochrome Board"},
        {"century 19, year 99", [](pc::CmosBytes& b) { b[0x09] = 0x99; }, 3, "12/15/1999"},
        {"century 20, year 05", [](pc::CmosBytes& b) { b[0x32] = 0x20; b[0x09] = 0x05; b[0x08] = 0x01; b[0x07] = 0x07; },
         3, "1/7/2005"},
        {"slowdown", [](pc::CmosBytes& b) { b[0x40] = 0x10; }, 12, "Slowdown"},
        {"BIOS shadow off", [](pc::CmosBytes& b) { b[0x40] = 0x00; }, 13, "Disabled"},
        {"video shadow off", [](pc::CmosBytes& b) { b[0x41] = 0x00; }, 14, "Disabled"},
        {"video shadow LUM Plus", [](pc::CmosBytes& b) { b[0x41] = 0x03; }, 14, "LUM Plus"},
        {"video shadow 2", [](pc::CmosBytes& b) { b[0x41] = 0x02; }, 14, "Undefined"},
    };
    for (const ValueCase& c : cases) {
        Machine m;
        c.store(m.cmos);
        auto& r = m.run(open_params);
        ASSERT_TRUE(r.script_end) << c.what << ": " << r.error;
        EXPECT_EQ(m.line(c.row, 46), c.shown) << c.what;
    }
}

TEST(ParameterScreen, MonochromeAttributesOnBoardIdBitsZero) {
    // Board bits 0 with an 80386 is system 16: the screen type is 0, so
    // the title is drawn in attribute 7.
    Machine m([](pc::NewOptions& o) { o.board = 0; o.cpu = "80386"; });
    auto& r = m.run(open_params);
    ASSERT_TRUE(r.script_end) << r.error;
    EXPECT_TRUE(m.attrs(1, 0, 80, 0x07));
    EXPECT_TRUE(m.attrs(17, 17, 42, 0x70));
}

// --- SYSTEM BOARD SWITCH SETTINGS --------------------------------------------

TEST(SwitchScreen, BoardWithShadowingSwitches) {
    Machine m([](pc::NewOptions& o) { o.board = 3; });
    m.toml("board", "video_shadow_switch = true\nbios_shadow_switch = false");
    auto& r = m.run(open_switches);
    ASSERT_TRUE(r.script_end) << r.error << r.screen();

    EXPECT_EQ(m.line(0), "");  // no title line
    EXPECT_EQ(m.text(1, 0, 80),
              " ======================== SYSTEM BOARD SWITCH SETTINGS ======================== ");
    EXPECT_TRUE(m.attrs(1, 0, 80, 0x13));
    EXPECT_EQ(m.line(2), "");  // no clock
    EXPECT_EQ(m.text(3, 17, 61), "SYSTEM NAME:             Brevan KL" + std::string(27, ' '));
    EXPECT_EQ(m.text(4, 17, 32), "PROCESSOR SPEED:         16 MHz ");
    EXPECT_EQ(m.line(5, 17), "PARALLEL PORT STATUS:    Enabled");
    EXPECT_EQ(m.line(6, 17), "SERIAL PORT COM1:        Enabled");
    EXPECT_EQ(m.line(7, 17), "SERIAL PORT COM2:        Enabled");
    EXPECT_EQ(m.line(8, 17), "VIDEO BIOS SHADOWING:    Enabled");
    EXPECT_EQ(m.line(9, 17), "SYSTEM BIOS SHADOWING:   Disabled");
    EXPECT_EQ(m.line(19, 20), "Press ENTER to return to previous menu");
    for (int row = 3; row <= 9; ++row) EXPECT_TRUE(m.attrs(row, 0, 80, 0x07)) << row;
}

TEST(SwitchScreen, TravelKlAndAPlainBoard) {
    {
        Machine m([](pc::NewOptions& o) { o.board = 0; o.cpu = "80386"; });
        m.toml("board", "video_shadow_switch = false\nbios_shadow_switch = true");
        auto& r = m.run(open_switches);
        ASSERT_TRUE(r.script_end) << r.error;
        EXPECT_EQ(m.line(3, 42), "Brevan Travel KL");
        EXPECT_EQ(m.line(4, 42), "16 MHz");
        EXPECT_EQ(m.line(8, 17), "VIDEO BIOS SHADOWING:    Disabled");
        EXPECT_EQ(m.line(9, 17), "SYSTEM BIOS SHADOWING:   Enabled");
    }
    {
        // COM2 recorded as the first serial port, no parallel port.
        Machine m([](pc::NewOptions& o) { o.board = 2; });
        m.toml("ports", "serial = [0x2F8]\nparallel = []");
        auto& r = m.run(open_switches);
        ASSERT_TRUE(r.script_end) << r.error;
        EXPECT_EQ(m.line(3, 42), "Brevan K2 or Brevan K1, 8/10 MHz");
        EXPECT_EQ(m.line(5, 42), "Disabled");
        EXPECT_EQ(m.line(6, 42), "Disabled");
        EXPECT_EQ(m.line(7, 42), "Enabled");
        EXPECT_EQ(m.line(8), "");
        EXPECT_EQ(m.line(9), "");
    }
}

TEST(SwitchScreen, AnyKeyReturnsToTheParameterScreen) {
    Machine m;
    auto& r = m.run(open_switches + ",\"x\"");
    ASSERT_TRUE(r.script_end) << r.error;
    EXPECT_EQ(m.text(1, 0, 80),
              " ============================= SYSTEM  PARAMETERS ============================= ");
    EXPECT_EQ(m.line(2, 46), "10:20:30");
    // The bar is drawn again on the item that was run.
    EXPECT_TRUE(m.attrs(18, 17, 42, 0x70));
}

// The speed text for each way the firmware can be asked.
TEST(SwitchScreen, ProcessorSpeedByBoardAndBiosRelease) {
    struct Case {
        const char* what;
        int board;
        const char* bios_date;
        const char* board_keys;  // [board] lines
        const char* bios_keys;   // [bios] lines
        const char* shown;
    };
    const Case cases[] = {
        // Releases before 12/08/87: the data-area bit 0040:0072.
        {"early BIOS, high", 2, "12/15/86", "low_speed = false", "", "10 MHz"},
        {"early BIOS, low", 2, "08/28/87", "low_speed = true", "", "8 MHz"},
        // 12/08/87: the data-area bit 0040:00B5 behind the entry bytes.
        {"12/08/87, high", 2, "12/08/87", "low_speed = false", "", "10 MHz"},
        {"12/08/87, low", 5, "12/08/87", "low_speed = true", "", "8 MHz"},
        {"12/08/87 without entry bytes", 5, "12/08/87", "low_speed = false",
         "speed_entry = false", "8 MHz"},
        // Later and unknown releases: the BIOS speed service.
        {"06/01/88, high", 5, "06/01/88", "low_speed = false", "", "12 MHz"},
        {"06/01/88, low", 5, "06/01/88", "low_speed = true", "", "8 MHz"},
        {"unknown release", 5, "03/03/91", "low_speed = false", "", "12 MHz"},
        {"unknown release, no service", 5, "03/03/91", "low_speed = false",
         "speed_service = false", "8 MHz"},
        // Boards 1 and 7 always ask the service, whatever the release.
        {"board 7, early BIOS, high", 7, "12/15/86", "low_speed = false", "", "20 MHz"},
        {"board 1, no service", 1, "12/15/86", "low_speed = false", "speed_service = false",
         "8 MHz"},
        {"board 0 on an 80286", 0, "06/01/88", "low_speed = false", "", "8 MHz"},
    };
    for (const Case& c : cases) {
        Machine m([&](pc::NewOptions& o) {
            o.board = c.board;
            o.bios_date = c.bios_date;
            if (c.board == 0) o.cpu = "80286";
        });
        m.toml("board", c.board_keys);
        if (*c.bios_keys) m.toml("bios", c.bios_keys);
        auto& r = m.run(open_switches);
        ASSERT_TRUE(r.script_end) << c.what << ": " << r.error;
        EXPECT_EQ(m.line(4, 42), c.shown) << c.what;
    }
}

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
