// HWSETUP's parameter change menu and its editors, run headless the way an
// operator uses them: each list opens on the stored value, moves, and
// writes its bits into CMOS RAM on Enter (nothing on Esc); the typed values
// with the inputs they accept and refuse; the EXIT question with "Save All
// Changes" and "Exit Without Saving Changes".  The screens alone (list
// layouts, the hard disk list's window, prompts and messages, the change
// menu's bar) are cases under tests/screens/hwsetup-editors.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "harness.h"
#include "hwsetup_rig.h"
#include "inidttm.h"
#include "inimem.h"
#include "inihd.h"
#include "pc/clock.h"
#include "pc/machine.h"
#include "pc/rtc.h"
#include "setup.h"

namespace hw = pc::hw;

using hwrig::Machine;
using hwrig::to_line;

namespace {

// Lines of the change menu (board with the extended CMOS).
enum Line { TIME = 1, DATE, FDA, FDB, HD1, HD2, BASE, XMEM, COPROC, DISP, CPU, BIOSRAM, VIDEORAM, EXIT };

std::string hex(int v) {
    char b[8];
    std::snprintf(b, sizeof b, "0x%02X", v);
    return b;
}

// --- Choice lists --------------------------------------------------------------

struct ListCase {
    const char* what;
    int line;
    std::function<void(pc::CmosBytes&)> store;  // on top of the default CMOS
    const char* open_check;  // expect-attr step checking where the bar opens
    const char* keys;        // keys in the list
    std::vector<std::pair<int, int>> regs;  // register -> value afterwards
    int value_row;
    const char* shown;  // value drawn at column 46 afterwards
};

TEST(ChoiceLists, OpenOnTheStoredValueAndWriteOnEnter) {
    auto none = [](pc::CmosBytes&) {};
    const ListCase cases[] = {
        {"drive A 1.2M -> 720K", FDA, none, "expect-attr 19 29 23 0x70", "Down,Enter",
         {{0x10, 0x34}, {0x14, 0x61}}, 4, "720 KByte (3 1/2\")"},
        {"drive A stored 0 opens on 360K; B absent: one drive", FDA,
         [](pc::CmosBytes& b) { b[hw::CMOS_DISKETTE_TYPES] = 0x00; b[hw::CMOS_EQUIPMENT_INFO] = 0x2C; },
         "expect-attr 18 29 23 0x70",
         "Enter", {{0x10, 0x10}, {0x14, 0x2D}}, 4, "360 KByte (5 1/4\")"},
        {"drive A stored 6 opens on 360K; Up stays, End, Up", FDA,
         [](pc::CmosBytes& b) { b[hw::CMOS_DISKETTE_TYPES] = 0x62; }, "expect-attr 18 29 23 0x70",
         "Up,End,Up,Enter", {{0x10, 0x32}, {0x14, 0x61}}, 4, "720 KByte (3 1/2\")"},
        {"drive B not installed", FDB, none, "expect-attr 21 29 23 0x70", "Down,Down,Enter",
         {{0x10, 0x20}, {0x14, 0x21}}, 5, "Not Installed"},
        {"drive B stored 0 opens on Not Installed; Home", FDB,
         [](pc::CmosBytes& b) { b[hw::CMOS_DISKETTE_TYPES] = 0x20; b[hw::CMOS_EQUIPMENT_INFO] = 0x2D; },
         "expect-attr 22 29 23 0x70",
         "Home,Enter", {{0x10, 0x21}, {0x14, 0x6D}}, 5, "360 KByte (5 1/4\")"},
        {"drive B alone flags no diskette", FDB, [](pc::CmosBytes& b) { b[hw::CMOS_DISKETTE_TYPES] = 0x01; },
         "expect-attr 18 29 23 0x70", "Down,Enter", {{0x10, 0x02}, {0x14, 0x20}}, 5,
         "1.2 MByte (5 1/4\")"},
        {"coprocessor installed", COPROC, none, "expect-attr 20 28 23 0x70", "Up,Enter",
         {{0x14, 0x63}}, 10, "Installed"},
        {"coprocessor removed", COPROC, [](pc::CmosBytes& b) { b[hw::CMOS_EQUIPMENT_INFO] = 0x6F; },
         "expect-attr 19 28 23 0x70", "Down,Down,Enter", {{0x14, 0x6D}}, 10, "Not Installed"},
        {"display other board", DISP, none, "expect-attr 19 23 35 0x70", "Down,Enter",
         {{0x14, 0x41}}, 11, "LUM+, PRZ, or Other Graphics Board"},
        {"display 40 columns", DISP, [](pc::CmosBytes& b) { b[hw::CMOS_EQUIPMENT_INFO] = 0x4D; },
         "expect-attr 20 23 35 0x70", "Up,Enter,expect-attr 19 33 15 0x70,Enter",
         {{0x14, 0x5D}}, 11, "Color Graphics Board, 40 Col Mode"},
        {"CPU speed slowdown", CPU, none, "expect-attr 19 31 17 0x70", "Down,Enter",
         {{0x40, 0x11}}, 12, "Slowdown"},
        {"CPU speed maximum", CPU, [](pc::CmosBytes& b) { b[hw::CMOS_EXT_CONFIG] = 0x11; },
         "expect-attr 20 31 17 0x70", "Home,Enter", {{0x40, 0x01}}, 12, "Maximum"},
        {"BIOS shadowing off", BIOSRAM, none, "expect-attr 19 36 10 0x70", "End,Enter",
         {{0x40, 0x00}}, 13, "Disabled"},
        {"BIOS shadowing on", BIOSRAM, [](pc::CmosBytes& b) { b[hw::CMOS_EXT_CONFIG] = 0x10; },
         "expect-attr 20 36 10 0x70", "Up,Enter", {{0x40, 0x11}}, 13, "Enabled"},
        {"video shadowing LUM Plus", VIDEORAM, none, "expect-attr 19 27 29 0x70", "Down,Enter",
         {{0x41, 0x03}}, 14, "LUM Plus"},
        {"video shadowing stored 2 opens on the first", VIDEORAM,
         [](pc::CmosBytes& b) { b[hw::CMOS_EXT_VIDEO] = 0xF6; }, "expect-attr 19 27 29 0x70", "End,Enter",
         {{0x41, 0xF4}}, 14, "Disabled"},
        {"video shadowing stored 0 opens on Disabled", VIDEORAM,
         [](pc::CmosBytes& b) { b[hw::CMOS_EXT_VIDEO] = 0x00; }, "expect-attr 21 27 29 0x70", "Home,Enter",
         {{0x41, 0x01}}, 14, "LUM, PRZ, or compatible"},
    };
    for (const ListCase& c : cases) {
        Machine m;
        c.store(m.cmos);
        auto& r = m.run(to_line(c.line) + "Enter," + c.open_check + "," + c.keys);
        ASSERT_TRUE(r.script_end) << c.what << ": " << r.error << r.screen();
        for (auto [reg, value] : c.regs)
            EXPECT_EQ(hex(m.reg(reg)), hex(value)) << c.what << ", register " << hex(reg);
        EXPECT_EQ(m.line(c.value_row, 46), c.shown) << c.what;
        // The list has closed; the change menu bar is back on the line.
        for (int row = 16; row <= 20; ++row) EXPECT_EQ(m.line(row), "") << c.what << " row " << row;
        EXPECT_TRUE(m.attrs(c.line + 1, 18, 27, 0x70)) << c.what;
    }
}

TEST(ChoiceLists, EscWritesNothingAndTheMenuThenLeavesWithoutAsking) {
    for (int line : {FDA, FDB, COPROC, DISP, CPU, BIOSRAM, VIDEORAM}) {
        Machine m;
        auto& r = m.run(to_line(line) + "Enter,Down,Esc,Esc");
        ASSERT_TRUE(r.script_end) << r.error;
        const auto before = hwrig::default_cmos();
        for (int reg : {hw::CMOS_DISKETTE_TYPES, hw::CMOS_DISK_TYPES, hw::CMOS_EQUIPMENT_INFO, hw::CMOS_EXT_CONFIG, hw::CMOS_EXT_VIDEO})
            EXPECT_EQ(hex(m.reg(reg)), hex(before[size_t(reg)])) << "line " << line << " reg " << hex(reg);
        // Back on the System Parameters menu, bar on its first item.
        EXPECT_EQ(m.text(17, 26, 24), "CHANGE SYSTEM PARAMETERS") << "line " << line;
        EXPECT_TRUE(m.attrs(17, 17, 42, 0x70)) << "line " << line;
        EXPECT_EQ(m.line(15), "") << "line " << line;  // the EXIT line is gone
    }
}

TEST(DisplayList, SwitchWarnings) {
    struct Case {
        const char* what;
        bool mono_switch;
        uint8_t equipment;
        const char* keys;
        uint8_t after;
        std::vector<std::tuple<int, int, const char*>> warning;  // empty: none shown
    };
    const Case cases[] = {
        {"monochrome on a colour switch", false, 0x61, "End,Enter", 0x71,
         {{17, 7, " The system board display switch is currently set for Color "},
          {18, 5, " Complete SETUP, then change the system display switch to Monochrome "},
          {19, 27, " Press any key to continue "}}},
        {"colour on a monochrome switch", true, 0x71, "Home,Enter,Down,Enter", 0x61,
         {{17, 8, " The system board display switch is currently set for  Monochrome "},
          {18, 9, " Complete SETUP, then change the system display switch to Color "},
          {19, 27, " Press any key to continue "}}},
        {"Esc in the mode list on a monochrome switch", true, 0x71, "Home,Enter,Esc", 0x71,
         {{17, 8, " The system board display switch is currently set for  Monochrome "},
          {18, 9, " Complete SETUP, then change the system display switch to Color "}}},
        {"colour on a colour switch", false, 0x71, "Home,Enter,Enter", 0x51, {}},
        {"other board on a monochrome switch", true, 0x71, "Up,Enter", 0x41, {}},
    };
    for (const Case& c : cases) {
        Machine m([&](pc::NewOptions& o) { o.display_switch = c.mono_switch ? "mono" : "color"; });
        m.cmos[hw::CMOS_EQUIPMENT_INFO] = c.equipment;
        auto& r = m.run(to_line(DISP) + "Enter," + c.keys);
        ASSERT_TRUE(r.script_end) << c.what << ": " << r.error;
        EXPECT_EQ(hex(m.reg(hw::CMOS_EQUIPMENT_INFO)), hex(c.after)) << c.what;
        if (c.warning.empty()) {
            EXPECT_EQ(m.line(17), "") << c.what;
            continue;
        }
        for (auto [row, col, text] : c.warning) {
            const int n = int(std::string(text).size());
            EXPECT_EQ(m.text(row, col, n), text) << c.what;
            EXPECT_TRUE(m.attrs(row, col, n, 0x74)) << c.what;
        }
        // A key closes the warning and the display value is redrawn.
        auto& after = m.run(to_line(DISP) + "Enter," + c.keys + ",\"x\"");
        ASSERT_TRUE(after.script_end) << after.error;
        EXPECT_EQ(m.line(17), "") << c.what;
        EXPECT_EQ(m.line(11, 46), (c.after & 0x30) == 0x30 ? "Monochrome Board"
                                 : (c.after & 0x30) == 0x20 ? "Color Graphics Board, 80 Col Mode"
                                                            : "Color Graphics Board, 40 Col Mode")
            << c.what;
    }
}

// --- Hard disk list ------------------------------------------------------------

TEST(HardDiskList, WhatEnterStores) {
    struct Case {
        const char* what;
        int line;
        uint8_t nibbles, ext1, ext2;
        const char* keys;
        uint8_t after_nibbles, after1, after2;
        int row;
        const char* shown;
    };
    const Case cases[] = {
        {"disk 1 QEV 20 Mb", HD1, 0x02, 0, 0, "Home,Down,Enter", 0xF2, 39, 0, 6, "Type 39: QEV 20 Mb"},
        {"disk 1 QEV 300 Mb", HD1, 0x00, 0, 0, "End,Up,Enter", 0xF0, 33, 0, 6, "Type 33: QEV 300 Mb"},
        {"disk 1 not installed", HD1, 0xF3, 40, 0, "Home,Enter", 0x03, 0, 0, 6, "Not Installed"},
        {"disk 2 not installed keeps disk 1", HD2, 0xFF, 40, 45, "Home,Enter", 0xF0, 40, 0, 7,
         "Not Installed"},
        {"disk 2 QEV 140 Mb", HD2, 0x20, 0, 0, "End,Up,Up,Enter", 0x2F, 0, 24, 7, "Type 24: QEV 140 Mb"},
        {"Esc stores nothing", HD1, 0xF0, 39, 0, "Down,Esc", 0xF0, 39, 0, 6, "Type 39: QEV 20 Mb"},
    };
    for (const Case& c : cases) {
        Machine m;
        m.cmos[hw::CMOS_DISK_TYPES] = c.nibbles;
        m.cmos[hw::CMOS_DISK_1_TYPE] = c.ext1;
        m.cmos[hw::CMOS_DISK_2_TYPE] = c.ext2;
        auto& r = m.run(to_line(c.line) + "Enter," + c.keys);
        ASSERT_TRUE(r.script_end) << c.what << ": " << r.error;
        EXPECT_EQ(hex(m.reg(hw::CMOS_DISK_TYPES)), hex(c.after_nibbles)) << c.what;
        EXPECT_EQ(m.reg(hw::CMOS_DISK_1_TYPE), c.after1) << c.what;
        EXPECT_EQ(m.reg(hw::CMOS_DISK_2_TYPE), c.after2) << c.what;
        EXPECT_EQ(m.line(c.row, 46), c.shown) << c.what;
        for (int row : {16, 17, 18, 19, 20, 22}) EXPECT_EQ(m.line(row), "") << c.what << " row " << row;
        EXPECT_EQ(m.text(23, 22, 38), "Use UP and DOWN arrows to move cursor.") << c.what;
    }
}

TEST(HardDiskList, OtherWithTypedTypes) {
    struct Case {
        const char* typed;
        uint8_t after_nibbles, after_ext;  // disk 1 nibble in the high half
    };
    const Case accepted[] = {
        {"14", 0xE5, 0}, {"15", 0xF5, 15}, {"47", 0xF5, 47}, {"1", 0x15, 0},
        {"123", 0xC5, 0},  // two digits read: type 12
        {"7x", 0x75, 0},   // what follows the digits is not looked at
    };
    for (const Case& c : accepted) {
        Machine m;
        m.cmos[hw::CMOS_DISK_TYPES] = 0xF5;
        m.cmos[hw::CMOS_DISK_1_TYPE] = 33;
        auto& r = m.run(to_line(HD1) + "Enter,End,Enter,\"" + c.typed + "\",Enter");
        ASSERT_TRUE(r.script_end) << c.typed << ": " << r.error;
        EXPECT_EQ(hex(m.reg(hw::CMOS_DISK_TYPES)), hex(c.after_nibbles)) << c.typed;
        EXPECT_EQ(m.reg(hw::CMOS_DISK_1_TYPE), c.after_ext) << c.typed;
        for (int row : {16, 17, 18, 19, 20, 22}) EXPECT_EQ(m.line(row), "") << c.typed << " row " << row;
    }

    // Refused texts, and Esc or an empty line at the prompt: nothing stored.
    for (const char* typed : {"48", "0", "x7", "99"}) {
        Machine m;
        m.cmos[hw::CMOS_DISK_TYPES] = 0xF5;
        m.cmos[hw::CMOS_DISK_1_TYPE] = 33;
        auto& r = m.run(to_line(HD1) + "Enter,End,Enter,\"" + typed + "\",Enter");
        ASSERT_TRUE(r.script_end) << typed << ": " << r.error;
        EXPECT_EQ(m.text(20, 20, 40), " Invalid hard disk type - Press any key ") << typed;
        EXPECT_TRUE(m.attrs(20, 20, 40, 0x74)) << typed;
        EXPECT_FALSE(r.cursor_visible);
        EXPECT_EQ(hex(m.reg(hw::CMOS_DISK_TYPES)), "0xF5") << typed;
        // A key brings the prompt back.
        auto& again = m.run(to_line(HD1) + "Enter,End,Enter,\"" + typed + "\",Enter,\"x\"");
        EXPECT_EQ(m.line(18, 24), "Enter the Hard Disk type number:") << again.error;
        EXPECT_EQ(m.line(20), "");
    }
    for (const char* leave : {"Enter", "\"3\",Esc"}) {
        Machine m;
        m.cmos[hw::CMOS_DISK_TYPES] = 0xF5;
        m.cmos[hw::CMOS_DISK_1_TYPE] = 33;
        auto& r = m.run(to_line(HD1) + "Enter,End,Enter," + leave);
        ASSERT_TRUE(r.script_end) << r.error;
        EXPECT_EQ(hex(m.reg(hw::CMOS_DISK_TYPES)), "0xF5") << leave;
        EXPECT_EQ(m.line(6, 46), "Type 33: QEV 300 Mb") << leave;
        for (int row : {16, 17, 18, 19, 20, 22}) EXPECT_EQ(m.line(row), "") << leave << " row " << row;
    }
}

// --- Typed values: the checking rules ----------------------------------------

// A bound machine with a fresh HWSETUP state, for calling the checking
// routines directly.
struct Direct {
    Machine dir;
    std::unique_ptr<harness::BoundMachine> bm;
    std::unique_ptr<hwsetup::State> st;
    Direct() {
        dir.run("");
        bm = std::make_unique<harness::BoundMachine>(dir.tm.dir());
        st = std::make_unique<hwsetup::State>();
    }
    uint8_t reg(int r) { return bm->machine().rtc().bytes()[size_t(r)]; }
};

int call(int (*f)(char*), const std::string& text) {
    char buf[81] = {};
    text.copy(buf, 80);
    return f(buf);
}

TEST(TypedRules, Time) {
    struct Case { const char* text; int hour, minute; };  // hour -1: refused
    const Case cases[] = {
        {"9:5", 9, 5}, {"23:59", 23, 59}, {"0:00", 0, 0}, {"09:05", 9, 5},
        {"12:30P", 12, 30}, {"12:30p", 12, 30}, {"12:30A", 0, 30}, {"12:30 a", 0, 30},
        {"1:15PM", 13, 15}, {"1:15 pm", 13, 15}, {"0:30P", 12, 30}, {"11:59P", 23, 59},
        {"10:30  ", 10, 30},
        {"24:00", -1, 0}, {"9:60", -1, 0}, {"13:00P", -1, 0}, {"10:30x", -1, 0}, {"1030", -1, 0},
        {":30", -1, 0}, {"9:", -1, 0}, {"30:00", -1, 0}, {"a9:00", -1, 0},
    };
    for (const Case& c : cases) {
        Direct d;
        d.st->cmos_update = 0;
        const int result = call(hwsetup::process_time, c.text);
        if (c.hour < 0) {
            EXPECT_EQ(result, 1) << c.text;
            EXPECT_EQ(d.st->cmos_update, 0) << c.text;
            EXPECT_EQ(d.reg(hw::RTC_HOURS), 0x10) << c.text;
            continue;
        }
        ASSERT_EQ(result, 0) << c.text;
        EXPECT_EQ(hex(d.reg(hw::RTC_HOURS)), hex(hwrig::bcd(c.hour))) << c.text;
        EXPECT_EQ(hex(d.reg(hw::RTC_MINUTES)), hex(hwrig::bcd(c.minute))) << c.text;
        EXPECT_EQ(d.reg(hw::RTC_SECONDS), 0) << c.text;
        EXPECT_EQ(d.st->cmos_update, 1) << c.text;
    }
}

TEST(TypedRules, SettingTheClockResetsTheClockChipMode) {
    for (auto f : {hwsetup::process_time, hwsetup::process_date}) {
        Direct d;
        const std::vector<std::pair<int, int>> alarms = {{0x01, 0x11}, {0x03, 0x22}, {0x05, 0x33}, {0x06, 0x04}};
        for (auto [reg, v] : alarms)
            d.bm->machine().rtc().write(uint8_t(reg), uint8_t(v));
        ASSERT_EQ(call(f, f == hwsetup::process_time ? "8:15" : "3/4/1990"), 0);
        EXPECT_EQ(d.reg(hw::RTC_STATUS_A) & 0x7F, 0x26);
        EXPECT_EQ(d.reg(hw::RTC_STATUS_B), 0x02);
        for (int reg : {hw::RTC_SECONDS_ALARM, hw::RTC_MINUTES_ALARM, hw::RTC_HOURS_ALARM, hw::RTC_DAY_OF_WEEK}) EXPECT_EQ(d.reg(reg), 0) << hex(reg);
    }
}

TEST(TypedRules, Date) {
    struct Case { const char* text; int month, day = 0, century = 0, year = 0; };  // month -1: refused
    const Case cases[] = {
        {"2/29/1988", 2, 29, 19, 88}, {"2/29/2000", 2, 29, 20, 0}, {"02/29/1996", 2, 29, 19, 96},
        {"2/29/2004", 2, 29, 20, 4}, {"12/31/2099", 12, 31, 20, 99}, {"1/5/19901", 1, 5, 19, 90},
        {"10/1/1980", 10, 1, 19, 80}, {"4/30/1990", 4, 30, 19, 90},
        {"2/29/1989", -1}, {"4/31/1990", -1}, {"1/5/1979", -1}, {"13/1/1990", -1},
        {"0/5/1990", -1}, {"1/0/1990", -1}, {"1/5/90", -1}, {"1/32/1990", -1}, {"2/30/1992", -1},
        {"1/5/2100", -1}, {"1/5/1890", -1}, {"1-5-1990", -1}, {"1/5/199", -1},
    };
    for (const Case& c : cases) {
        Direct d;
        const int result = call(hwsetup::process_date, c.text);
        if (c.month < 0) {
            EXPECT_EQ(result, 1) << c.text;
            EXPECT_EQ(d.reg(hw::RTC_MONTH), 0x12) << c.text;
            continue;
        }
        ASSERT_EQ(result, 0) << c.text;
        EXPECT_EQ(hex(d.reg(hw::RTC_MONTH)), hex(hwrig::bcd(c.month))) << c.text;
        EXPECT_EQ(hex(d.reg(hw::RTC_DAY_OF_MONTH)), hex(hwrig::bcd(c.day))) << c.text;
        EXPECT_EQ(hex(d.reg(hw::RTC_CENTURY)), hex(hwrig::bcd(c.century))) << c.text;
        EXPECT_EQ(hex(d.reg(hw::RTC_YEAR)), hex(hwrig::bcd(c.year))) << c.text;
    }
}

TEST(TypedRules, Memory) {
    struct Case { int (*f)(char*); const char* text; int kb; };  // kb -1: refused
    const Case cases[] = {
        {hwsetup::process_bmem, "640", 640}, {hwsetup::process_bmem, "640K", 640},
        {hwsetup::process_bmem, "640k", 640}, {hwsetup::process_bmem, "512", 512},
        {hwsetup::process_bmem, "256Kb", 256},
        {hwsetup::process_bmem, "600", -1}, {hwsetup::process_bmem, "0640", -1},
        {hwsetup::process_bmem, "64O", -1}, {hwsetup::process_bmem, "K", -1},
        {hwsetup::process_bmem, "1024", -1},
        {hwsetup::process_xmem, "0", 0}, {hwsetup::process_xmem, "15360", 15360},
        {hwsetup::process_xmem, "1024K", 1024}, {hwsetup::process_xmem, "384k", 384},
        {hwsetup::process_xmem, "15361", -1}, {hwsetup::process_xmem, "70000", -1},
        {hwsetup::process_xmem, "123456", -1}, {hwsetup::process_xmem, "1024X", -1},
    };
    for (const Case& c : cases) {
        Direct d;
        const bool base = c.f == hwsetup::process_bmem;
        const int lo = base ? 0x15 : 0x17;
        const uint8_t flags_before = d.reg(hw::CMOS_INFO_FLAGS);
        const int before = d.reg(lo) + 256 * d.reg(lo + 1);
        const int result = call(c.f, c.text);
        const int now = d.reg(lo) + 256 * d.reg(lo + 1);
        if (c.kb < 0) {
            EXPECT_EQ(result, 1) << c.text;
            EXPECT_EQ(now, before) << c.text;
            EXPECT_EQ(d.reg(hw::CMOS_INFO_FLAGS), flags_before) << c.text;
            continue;
        }
        EXPECT_EQ(result, 0) << c.text;
        EXPECT_EQ(now, c.kb) << c.text;
        if (base) {
            EXPECT_EQ(d.reg(hw::CMOS_INFO_FLAGS) & 0x80, c.kb == 640 ? 0x80 : 0) << c.text;
        } else {
            EXPECT_EQ(d.reg(hw::CMOS_INFO_FLAGS), flags_before) << c.text;
        }
    }
}

// --- Typed values: the screens ------------------------------------------------

TEST(TypedEditors, EmptyLineOrEscChangesNothing) {
    for (int line : {TIME, DATE, BASE, XMEM}) {
        for (const char* leave : {"Enter", "\"7\",Esc"}) {
            Machine m;
            auto& r = m.run(to_line(line) + "Enter," + leave + ",Esc");
            ASSERT_TRUE(r.script_end) << r.error;
            // Nothing written: Esc left the change menu without the question.
            EXPECT_EQ(m.text(17, 26, 24), "CHANGE SYSTEM PARAMETERS") << line << leave;
            const auto before = hwrig::default_cmos();
            for (int reg : {hw::RTC_STATUS_A, hw::RTC_STATUS_B, hw::CMOS_MEM_BASE_LOW, hw::CMOS_MEM_BASE_HIGH, hw::CMOS_MEM_EXTMEM_LOW, hw::CMOS_MEM_EXTMEM_HIGH, hw::CMOS_INFO_FLAGS, hw::RTC_DAY_OF_MONTH, hw::RTC_MONTH, hw::RTC_YEAR})
                EXPECT_EQ(hex(m.reg(reg) & (reg == hw::RTC_STATUS_A ? 0x7F : 0xFF)), hex(before[size_t(reg)]))
                    << line << " " << leave << " reg " << hex(reg);
        }
    }
}

TEST(LineInput, BlanksEchoedButNotStoredAndArrowsErase) {
    struct Case { const char* keys; const char* echoed; int stored_kb; };
    const Case cases[] = {
        {"\"5 12\",Enter", nullptr, 512},
        {"\"6400\",Left,Enter", nullptr, 640},
        {"\"51\",Backspace,Backspace,Backspace,\"256\",Enter", nullptr, 256},
        {"\"5 1\"", "5 1", -1},
        {"\"640\",Backspace", "64", -1},
        {"Backspace,\"2\"", "2", -1},  // Backspace with nothing stored does not move
    };
    for (const Case& c : cases) {
        Machine m;
        auto& r = m.run(to_line(BASE) + "Enter," + c.keys);
        ASSERT_TRUE(r.script_end) << c.keys << ": " << r.error;
        if (c.echoed) {
            EXPECT_EQ(m.line(21, 33), c.echoed) << c.keys;
            EXPECT_EQ(r.cursor_col, 33 + int(std::string(c.echoed).size())) << c.keys;
        } else {
            EXPECT_EQ(m.reg(hw::CMOS_MEM_BASE_LOW) + 256 * m.reg(hw::CMOS_MEM_BASE_HIGH), c.stored_kb) << c.keys;
        }
    }
}

TEST(LineInput, EightyKeystrokesEndTheLine) {
    // 79 characters and Enter are 80 keystrokes: the line is taken (its
    // first two digits, 11).  80 characters end the line unfinished: the
    // typed type is dropped and the prompt closes without waiting for Enter.
    struct Case { int digits; const char* end; uint8_t after_nibbles, after_ext; };
    const Case cases[] = {
        {79, ",Enter", 0xB5, 0},
        {80, "", 0xF5, 33},
    };
    for (const Case& c : cases) {
        Machine m;
        m.cmos[hw::CMOS_DISK_TYPES] = 0xF5;
        m.cmos[hw::CMOS_DISK_1_TYPE] = 33;
        auto& r = m.run(to_line(HD1) + "Enter,End,Enter,\"" + std::string(size_t(c.digits), '1') +
                        "\"" + c.end);
        ASSERT_TRUE(r.script_end) << c.digits << ": " << r.error;
        EXPECT_EQ(hex(m.reg(hw::CMOS_DISK_TYPES)), hex(c.after_nibbles)) << c.digits;
        EXPECT_EQ(m.reg(hw::CMOS_DISK_1_TYPE), c.after_ext) << c.digits;
        for (int row : {16, 17, 18, 19, 20, 22}) EXPECT_EQ(m.line(row), "") << c.digits << " row " << row;
        EXPECT_FALSE(r.cursor_visible) << c.digits;
        // Back in the change menu on HARD DISK 1:
        EXPECT_TRUE(m.attrs(6, 18, 27, 0x70)) << c.digits;
        EXPECT_EQ(m.text(21, 12, 54), "       Change First Hard Disk Parameter Setting.      ") << c.digits;
    }
}

// --- The change menu and its EXIT question ------------------------------------

TEST(ChangeMenu, SaveAllChangesRecomputesChecksumsAndRestarts) {
    Machine m;
    m.cmos[hw::CMOS_DIAG_STATUS] = 0x04;          // time invalid at power-on
    m.cmos[hw::CMOS_DISKETTE_TYPES] = 0x02;          // A: none, B: 1.2M; equipment still says two drives
    auto& r = m.run(to_line(HD1) + "Enter,Down,Enter," +                // QEV 20 Mb
                    "Down,Down,Down,Down,Down,Down,Enter,Down,Enter," +  // CPU speed slowdown
                    "Esc,expect 18 32 \"Save All Changes\",Enter," +
                    "expect 19 17 \"  The System Parameters have been set.  \"," +
                    "expect 20 17 \"  Press any key to reboot the system.\",\"x\"");
    ASSERT_TRUE(r.restarted) << r.error << r.screen();
    EXPECT_EQ(hex(m.reg(hw::CMOS_DISK_TYPES)), "0xF0");
    EXPECT_EQ(m.reg(hw::CMOS_DISK_1_TYPE), 39);
    EXPECT_EQ(hex(m.reg(hw::CMOS_EXT_CONFIG)), "0x11");
    EXPECT_EQ(hex(m.reg(hw::CMOS_EQUIPMENT_INFO)), "0x20");  // set_drives: A: absent
    EXPECT_EQ(m.reg(hw::CMOS_DIAG_STATUS), 0);
    const auto b = m.tm.cmos();
    const uint16_t std_sum = pc::cmos_standard_sum(b);
    EXPECT_EQ(b[hw::CMOS_CHECKSUM_HI], std_sum >> 8);
    EXPECT_EQ(b[hw::CMOS_CHECKSUM_LO], std_sum & 0xFF);
    const uint16_t ext_sum = pc::cmos_extended_sum(b);
    EXPECT_EQ(b[hw::CMOS_EXT_CHECKSUM_HI], ext_sum >> 8);
    EXPECT_EQ(b[hw::CMOS_EXT_CHECKSUM_LO], ext_sum & 0xFF);
}

TEST(ChangeMenu, ExitWithoutSavingPutsTheSnapshotAndTheClockBack) {
    Machine m;
    const auto start = pc::Rtc::stored_time_us(m.cmos);
    auto& r = m.run(to_line(FDB) + "Enter,End,Enter," +  // B: not installed
                    "Up,Up,Enter,\"3/4/1991\",Enter," +  // a new date
                    "Up,Enter,\"23:45\",Enter,wait:600," +
                    "End,Enter,Down,Enter,Esc,Esc");
    ASSERT_FALSE(r.restarted) << r.screen();
    EXPECT_EQ(r.exit_code, 0) << r.error << r.screen();
    EXPECT_NE(r.screen().find("Exiting Setup."), std::string::npos);
    // Clearing cmos_update on leaving the change menu: no restart prompt.
    EXPECT_EQ(r.screen().find("reboot"), std::string::npos);
    EXPECT_EQ(hex(m.reg(hw::CMOS_DISKETTE_TYPES)), "0x24");
    EXPECT_EQ(hex(m.reg(hw::CMOS_EQUIPMENT_INFO)), "0x61");
    EXPECT_EQ(hex(m.reg(hw::RTC_MONTH)), "0x12");
    EXPECT_EQ(hex(m.reg(hw::RTC_CENTURY)), "0x19");
    // Ten minutes spent in the menu: the clock is set back to the snapshot.
    const auto now = pc::Rtc::stored_time_us(m.tm.cmos());
    EXPECT_LT(std::llabs(now - start), 5 * pc::US_PER_SECOND);
}

TEST(ChangeMenu, ExitLineAsksEvenWithoutAChange) {
    Machine m([](pc::NewOptions& o) { o.board = 2; });
    auto& r = m.run(hwrig::to_change_menu + "End,Enter");
    ASSERT_TRUE(r.script_end) << r.error;
    EXPECT_EQ(m.text(18, 32, 16), "Save All Changes");
    EXPECT_EQ(m.text(19, 26, 27), "Exit Without Saving Changes");
    EXPECT_TRUE(m.attrs(18, 24, 31, 0x70));
    EXPECT_TRUE(m.attrs(12, 18, 27, 0x70));
    auto& d = m.run(hwrig::to_change_menu + "End,Enter,Down,Enter");
    ASSERT_TRUE(d.script_end) << d.error;
    EXPECT_EQ(m.text(17, 26, 24), "CHANGE SYSTEM PARAMETERS");
    EXPECT_EQ(hex(m.reg(hw::CMOS_DISKETTE_TYPES)), "0x24");
}

}  // namespace
