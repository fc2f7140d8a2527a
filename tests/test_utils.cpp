// The screen, keyboard, CMOS and system-board services of utils in the
// setup edition (HWSETUP's), called directly on a bound headless machine;
// the suite edition's own forms are in test_suite_utils.cpp.
#include <gtest/gtest.h>

#include <string>

#include "context.h"
#include "cpuid.h"
#include "harness.h"
#include "pc/api.h"
#include "pc/clock.h"
#include "pc/disks.h"
#include "pc/events.h"
#include "pc/keyboard.h"
#include "pc/machine.h"
#include "pc/rtc.h"
#include "pc/video.h"
#include "scroll.h"
#include "tool_diskette.h"
#include "utils.h"

namespace hw = pc::hw;

namespace {

using harness::BoundMachine;
using harness::TempMachine;

pc::Video& video() { return pc::current_machine().video(); }

std::string row_text(int row, int col, int len) {
    std::string s;
    for (int c = col; c < col + len; ++c) s += char(video().cell(row, c).ch);
    return s;
}

void bios_set_mode(uint8_t mode) {
    pc::Regs r;
    r.ax = mode;
    pc::int86(0x10, r);
}

void teletype(char ch) {
    pc::Regs r;
    r.ax = uint16_t(0x0E00 | uint8_t(ch));
    pc::int86(0x10, r);
}

TEST(UtilsTitle, SetupEditionHasItsTitleLine) {
    EXPECT_EQ(std::string(utils::rev_title),
              "QEV Hardware System Setup Utility" + std::string(27, ' ') + "Revision 1.12");

    TempMachine tm;
    BoundMachine bm(tm.dir());
    utils::display_rev();
    EXPECT_EQ(row_text(0, 3, 73), std::string(utils::rev_title));
    EXPECT_EQ(video().cell(0, 3).attr, 7);
    EXPECT_EQ(video().cell(0, 2).ch, ' ');
}

// --- setup_video ----------------------------------------------------------

struct VideoCase {
    const char* adapter;
    int board;
    int start_mode;  // set through the BIOS before setup_video
    int result;
};

TEST(UtilsSetupVideo, ResultFollowsOptionRomBoardAndStartMode) {
    const VideoCase cases[] = {
        {"vga", 3, 3, 3},  // option ROM, colour: the ID bits
        {"ega", 5, 3, 5},
        {"vga", 1, 2, 1},
        {"cga", 3, 3, 0},  // no option ROM at C000:0000
        {"mda", 3, 7, 0},
        {"vga", 6, 3, 0},  // board 6 is always monochrome
        {"vga", 3, 7, 0},  // started in mode 7
        {"vga", 0, 3, 0},  // ID bits 0
    };
    for (const VideoCase& c : cases) {
        SCOPED_TRACE(std::string(c.adapter) + " board " + std::to_string(c.board) + " mode " +
                     std::to_string(c.start_mode));
        TempMachine tm([&](pc::NewOptions& o) {
            o.video = c.adapter;
            o.board = c.board;
        });
        BoundMachine bm(tm.dir());
        bios_set_mode(uint8_t(c.start_mode));
        utils::RunContext run;
        EXPECT_EQ(utils::setup_video(), c.result);
        EXPECT_EQ(video().mode(), c.start_mode);  // text modes are kept
        EXPECT_EQ(pc::peekb(0x40, 0x62), 0);      // page 0
    }
}

TEST(UtilsSetupVideo, FortyColumnModeIsSwitchedAndPutBack) {
    TempMachine tm;
    BoundMachine bm(tm.dir());
    bios_set_mode(1);
    utils::cursor_type(0x0B0C);
    utils::RunContext run;
    utils::setup_video();
    EXPECT_EQ(video().mode(), 3);
    utils::cursor_type(0x0001);
    utils::display_string(5, 5, 0x70, "text");

    utils::restore_video();
    EXPECT_EQ(video().mode(), 1);  // (the mode set also resets the cursor shape)
    EXPECT_EQ(video().cell(5, 5), (pc::Cell{' ', 7}));
    EXPECT_EQ(video().cursor_row(), 0);
    EXPECT_EQ(video().cursor_col(), 0);
}

TEST(UtilsSetupVideo, RestoreAfterMonochromeStartSetsNoMode) {
    TempMachine tm([](pc::NewOptions& o) { o.video = "mda"; });
    BoundMachine bm(tm.dir());
    ASSERT_EQ(video().mode(), 7);
    utils::cursor_type(0x0B0C);
    utils::RunContext run;
    utils::setup_video();
    bios_set_mode(3);  // a mode set here would be undone by one back to 7
    utils::cursor_type(0x0607);
    utils::display_string(2, 2, 7, "x");

    utils::restore_video();
    EXPECT_EQ(video().mode(), 3);
    EXPECT_EQ(video().cursor_start(), 0x0B);
    EXPECT_EQ(video().cursor_end(), 0x0C);
    EXPECT_EQ(video().cell(2, 2).ch, ' ');
}

// --- writing and colouring ------------------------------------------------

TEST(UtilsScreen, DisplayStringWritesGlyphsAndLeavesCursorOnLastCell) {
    TempMachine tm;
    BoundMachine bm(tm.dir());
    utils::clear_screen();
    utils::display_string(4, 10, 0x13, "A\r\nB");
    EXPECT_EQ(row_text(4, 10, 4), "A\r\nB");  // control characters as glyphs
    for (int c = 10; c < 14; ++c) EXPECT_EQ(video().cell(4, c).attr, 0x13);
    EXPECT_EQ(video().cell(4, 14), (pc::Cell{' ', 7}));
    EXPECT_EQ(video().cursor_row(), 4);
    EXPECT_EQ(video().cursor_col(), 13);

    utils::set_curpos(9, 9);
    utils::display_string(1, 1, 7, "");
    EXPECT_EQ(video().cursor_row(), 9);
    EXPECT_EQ(video().cursor_col(), 9);
}

TEST(UtilsScreen, SetAttributeKeepsCharacters) {
    TempMachine tm;
    BoundMachine bm(tm.dir());
    utils::clear_screen();
    utils::display_string(9, 22, 7, "Display/Change System Parameters");
    utils::set_attribute(9, 21, 0x70, 34);
    EXPECT_EQ(row_text(9, 22, 32), "Display/Change System Parameters");
    for (int c = 21; c <= 54; ++c) EXPECT_EQ(video().cell(9, c).attr, 0x70) << c;
    EXPECT_EQ(video().cell(9, 20).attr, 7);
    EXPECT_EQ(video().cell(9, 55).attr, 7);
    EXPECT_EQ(video().cursor_col(), 54);

    utils::set_attribute(9, 21, 7, 34);
    EXPECT_EQ(row_text(9, 22, 32), "Display/Change System Parameters");
    EXPECT_EQ(video().cell(9, 40).attr, 7);
}

TEST(UtilsScreen, FillBlockAndClearScreen) {
    TempMachine tm;
    BoundMachine bm(tm.dir());
    utils::clear_screen();
    utils::display_string(3, 0, 7, "keep");

    utils::fill_block(16, 22, 0xB1, 0x13);
    for (int row = 16; row <= 22; ++row) {
        EXPECT_EQ(video().cell(row, 0), (pc::Cell{0xB1, 0x13}));
        EXPECT_EQ(video().cell(row, 79), (pc::Cell{0xB1, 0x13}));
    }
    EXPECT_EQ(video().cell(15, 0), (pc::Cell{' ', 7}));
    EXPECT_EQ(video().cell(23, 0), (pc::Cell{' ', 7}));
    EXPECT_EQ(video().cursor_row(), 0);
    EXPECT_EQ(video().cursor_col(), 0);

    // First row past the last: nothing written, cursor still homed.
    auto before = video().grid();
    utils::set_curpos(12, 40);
    utils::fill_block(10, 9, 'X', 0x70);
    EXPECT_EQ(video().grid(), before);
    EXPECT_EQ(video().cursor_row(), 0);
    EXPECT_EQ(video().cursor_col(), 0);

    utils::set_curpos(7, 7);
    utils::clear_screen();
    for (int row = 0; row < 25; ++row)
        for (int col = 0; col < 80; ++col) ASSERT_EQ(video().cell(row, col), (pc::Cell{' ', 7}));
    EXPECT_EQ(video().cursor_row(), 0);
    EXPECT_EQ(video().cursor_col(), 0);
}

TEST(UtilsScreen, CursorOffAndOnUseTheSavedShape) {
    TempMachine tm;
    BoundMachine bm(tm.dir());
    utils::cursor_type(0x0D0E);
    utils::RunContext run;
    utils::setup_video();
    EXPECT_EQ(utils::ctx().saved_cursor, 0x0D0E);

    utils::cursor_off();
    EXPECT_FALSE(video().cursor_visible());
    EXPECT_EQ(pc::peekw(0x40, 0x60), 0x2D0E);
    utils::cursor_on();
    EXPECT_TRUE(video().cursor_visible());
    EXPECT_EQ(video().cursor_start(), 0x0D);
    EXPECT_EQ(video().cursor_end(), 0x0E);
}

TEST(UtilsScreen, ScrollWindowUpAndDown) {
    TempMachine tm;
    BoundMachine bm(tm.dir());
    utils::clear_screen();
    for (int row = 5; row <= 8; ++row) utils::display_string(row, 10, 7, std::to_string(row).c_str());
    utils::display_string(5, 30, 7, "outside");

    utils::scroll_up(10, 5, 20, 8, 1, 0x70);
    EXPECT_EQ(video().cell(5, 10).ch, '6');
    EXPECT_EQ(video().cell(7, 10).ch, '8');
    EXPECT_EQ(video().cell(8, 10), (pc::Cell{' ', 0x70}));
    EXPECT_EQ(row_text(5, 30, 7), "outside");

    utils::scroll_down(10, 5, 20, 8, 2, 7);
    EXPECT_EQ(video().cell(5, 10), (pc::Cell{' ', 7}));
    EXPECT_EQ(video().cell(6, 10), (pc::Cell{' ', 7}));
    EXPECT_EQ(video().cell(7, 10).ch, '6');
    EXPECT_EQ(video().cell(8, 10).ch, '7');
}

TEST(UtilsKeyboard, CheckKeyLeavesTheKeyGetScanTakesIt) {
    TempMachine tm;
    BoundMachine bm(tm.dir());
    pc::Keyboard& kb = bm.machine().keyboard();
    kb.clear();
    EXPECT_EQ(utils::check_key(), 0);
    kb.push(utils::key::DOWN);
    kb.push(utils::key::ESC);
    EXPECT_EQ(utils::check_key(), 1);
    EXPECT_EQ(kb.size(), 2u);
    EXPECT_EQ(utils::get_scan(), utils::key::DOWN);
    EXPECT_EQ(utils::get_scan(), utils::key::ESC);
    EXPECT_EQ(utils::check_key(), 0);
}

// --- the video output filter ---------------------------------------------

TEST(UtilsVideoFilter, SilencesWritesScrollsAndTeletypeOnly) {
    TempMachine tm;
    BoundMachine bm(tm.dir());
    utils::RunContext run;
    utils::clear_screen();
    utils::display_string(2, 0, 0x13, "menu");
    const pc::FarPtr before = pc::FarPtr{pc::peekw(0, 0x42), pc::peekw(0, 0x40)};

    utils::disable_vid();
    EXPECT_FALSE((pc::FarPtr{pc::peekw(0, 0x42), pc::peekw(0, 0x40)} == before));
    auto screen = video().grid();
    pc::dos_puts("child output\r\n");
    utils::display_string(2, 0, 7, "XXXX");  // 09h
    utils::clear_screen();                   // 06h
    teletype('Q');
    EXPECT_EQ(video().grid(), screen);
    // Cursor placement, reads and mode queries still reach the BIOS.
    utils::set_curpos(2, 1);
    EXPECT_EQ(video().cursor_row(), 2);
    EXPECT_EQ(video().cursor_col(), 1);
    pc::Regs r;
    r.ax = 0x0800;
    pc::int86(0x10, r);
    EXPECT_EQ(r.al(), 'e');
    EXPECT_EQ(r.ah(), 0x13);
    pc::Regs q;
    q.ax = 0x0F00;
    pc::int86(0x10, q);
    EXPECT_EQ(q.al(), 3);

    utils::reenable_vid();
    EXPECT_TRUE((pc::FarPtr{pc::peekw(0, 0x42), pc::peekw(0, 0x40)} == before));
    utils::set_curpos(10, 0);
    pc::dos_puts("back");
    EXPECT_EQ(row_text(10, 0, 4), "back");
}

TEST(UtilsVideoFilter, RunEndingWhileSilencedPutsTheVectorBack) {
    TempMachine tm;
    BoundMachine bm(tm.dir());
    const pc::FarPtr before = pc::FarPtr{pc::peekw(0, 0x42), pc::peekw(0, 0x40)};
    {
        utils::RunContext outer;
        utils::setup_video();
        {
            utils::RunContext child;  // a nested program's own module state
            utils::disable_vid();
        }
        // The caller's state is untouched by the child.
        EXPECT_FALSE(utils::ctx().filter_installed);
    }
    EXPECT_TRUE((pc::FarPtr{pc::peekw(0, 0x42), pc::peekw(0, 0x40)} == before));
    utils::set_curpos(0, 0);
    teletype('Z');
    EXPECT_EQ(video().cell(0, 0).ch, 'Z');
}

// --- CMOS RAM ---------------------------------------------------------------

TEST(UtilsCmos, AccessLeavesIndexOnRegisterDAndInterruptFlagAsFound) {
    TempMachine tm;
    BoundMachine bm(tm.dir());
    pc::Rtc& rtc = bm.machine().rtc();
    struct Case {
        int reg;
        uint8_t index_after;
    } cases[] = {{hw::CMOS_DISKETTE_TYPES, hw::RTC_STATUS_D},
                 {hw::CMOS_CHECKSUM_HI, hw::RTC_STATUS_D},
                 {hw::CMOS_EXT_CHECKSUM_LO, hw::RTC_STATUS_D},
                 {hw::CMOS_NMI_OFF | hw::CMOS_DISKETTE_TYPES, hw::CMOS_NMI_OFF | hw::RTC_STATUS_D}};
    for (bool interrupts : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.reg);
            interrupts ? pc::sti() : pc::cli();
            utils::cmos_write(c.reg, 0xA5);
            EXPECT_EQ(rtc.index(), c.index_after);
            EXPECT_EQ(bool(pc::read_flags() & pc::FLAG_IF), interrupts);
            EXPECT_EQ(utils::read_cmos(c.reg), 0xA5);
            EXPECT_EQ(rtc.index(), c.index_after);
            EXPECT_EQ(bool(pc::read_flags() & pc::FLAG_IF), interrupts);
        }
    }
    EXPECT_EQ(rtc.bytes()[hw::CMOS_DISKETTE_TYPES], 0xA5);  // with the NMI bit, the same register
    pc::sti();
}

// A register of the standard area that no device and no program reads.
constexpr uint8_t SPARE_REG = hw::CMOS_DISKETTE_TYPES + 1;

TEST(UtilsCmos, WritesReachTheMachinesCmosFile) {
    TempMachine tm;
    {
        BoundMachine bm(tm.dir());
        utils::cmos_write(SPARE_REG, 0x1234);  // low byte used
        EXPECT_EQ(utils::read_cmos(SPARE_REG), 0x34);
    }
    EXPECT_EQ(tm.cmos(SPARE_REG), 0x34);
}

TEST(UtilsCmos, ReadWaitsOutTheUpdateCycle) {
    TempMachine tm;
    BoundMachine bm(tm.dir());
    pc::Rtc& rtc = bm.machine().rtc();
    // Put the clock into the update window and read a clock register.
    pc::Clock& clock = bm.machine().clock();
    int64_t second = clock.now_us() / 1000000 * 1000000;
    clock.set(second + 1000000 - pc::Rtc::UIP_WINDOW_US / 2);
    ASSERT_TRUE(rtc.update_in_progress());
    utils::read_cmos(hw::RTC_SECONDS);
    EXPECT_FALSE(rtc.update_in_progress());
}

// --- system board ----------------------------------------------------------

TEST(UtilsBoard, SystemIdFromPortAndProcessor) {
    struct Case {
        int board;
        const char* cpu;
        int id;
    } cases[] = {{0, "80386", 16}, {0, "80286", 0}, {0, "8088", 0}, {0, "80186", 0},
                 {3, "80386", 3},  {7, "80286", 7}, {6, "8088", 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.board) + " " + c.cpu);
        TempMachine tm([&](pc::NewOptions& o) {
            o.board = c.board;
            o.cpu = c.cpu;
        });
        BoundMachine bm(tm.dir());
        EXPECT_EQ(utils::get_system(), c.id);
    }
}

TEST(UtilsBoard, CpuidPerModelKeepsFlags) {
    struct Case {
        const char* cpu;
        int generation;
    } cases[] = {{"8088", 0x86}, {"80186", 0x186}, {"80286", 0x286}, {"80386", 0x386}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cpu);
        TempMachine tm([&](pc::NewOptions& o) { o.cpu = c.cpu; });
        BoundMachine bm(tm.dir());
        for (uint16_t start : {uint16_t(0x0203), uint16_t(0x0002), uint16_t(0x08C3)}) {
            pc::write_flags(start);
            uint16_t flags = pc::read_flags();
            EXPECT_EQ(utils::cpuid(), c.generation);
            EXPECT_EQ(pc::read_flags(), flags);
        }
    }
}

TEST(UtilsBoard, DisplaySwitchIsReadFromTheControllerNotCmos) {
    struct Case {
        const char* display_switch;
        const char* video;
        int result;
    } cases[] = {{"mono", "vga", 1}, {"color", "vga", 0}, {"color", "mda", 0}, {"mono", "mda", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.display_switch) + " " + c.video);
        TempMachine tm([&](pc::NewOptions& o) {
            o.display_switch = c.display_switch;
            o.video = c.video;
        });
        BoundMachine bm(tm.dir());
        // A byte left in the controller's output buffer is drained first.
        pc::outp(0x64, 0xD0);
        pc::sti();
        EXPECT_EQ(utils::dis_swit(), c.result);
        EXPECT_TRUE(pc::read_flags() & pc::FLAG_IF);
    }
}

TEST(UtilsBoard, MemGetAndBiosTime) {
    TempMachine tm;
    BoundMachine bm(tm.dir());
    pc::pokew(0x40, 0x72, 0x1234);
    EXPECT_EQ(utils::mem_get(0x72, 0x40), 0x1234u);

    uint32_t t0 = utils::read_bios_time();
    bm.machine().clock().advance_seconds(10);
    uint32_t t1 = utils::read_bios_time();
    EXPECT_NEAR(double(t1 - t0), 182.0, 1.0);
}

TEST(UtilsBoard, ResetPulsesTheResetLineWithInterruptsOff) {
    TempMachine tm;
    BoundMachine bm(tm.dir());
    pc::sti();
    EXPECT_THROW(utils::reset(), pc::MachineReset);
    EXPECT_FALSE(pc::read_flags() & pc::FLAG_IF);
}

// --- files -----------------------------------------------------------------

// The whole label is compared, the eighth character too (the suite
// edition's own answers are in test_dos_files.cpp).
TEST(UtilsFiles, VolumeLabelTestOfTheSetupEdition) {
    TempMachine tm([](pc::NewOptions& o) { o.fda = pc::FD_1440K; });
    int n = 0;
    for (const auto& c : tool_diskette::LABEL_CASES) {
        auto img = tool_diskette::make(tm.dir(), c.label, "label" + std::to_string(n++) + ".img");
        BoundMachine bm(tm.dir());
        bm.machine().disks().insert_diskette(0, img);
        EXPECT_EQ(utils::is_vol_label(c.asked), c.setup) << c.label << " " << c.asked;
    }
}

}  // namespace
