// HWSETUP's Main Setup Menu, start-up validation, checksum repair, exit
// messages and restart, run headless the way an operator sees them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"

namespace {

using harness::RunResult;
using harness::TempMachine;

const std::string kTitle =
    "QEV Hardware System Setup Utility" + std::string(27, ' ') + "Revision 1.12";
const std::string kMenuTitle = "==================== Main Setup Menu =====================";
const std::string kHelp[3] = {
    " Check and/or change clock calendar or other Permanent Memory. ",
    "            Perform a physical format of a hard disk.          ",
    "                Exit Setup and reboot the system.              ",
};
const std::string kWarning[3] = {
    "  Discrepancies have been found in the information stored",
    "  in permanent memory in this computer.  Use the Hardware",
    "  Setup Utility to correct this information. ",
};

// A row without its trailing blanks.
std::string line(const RunResult& r, int row) {
    std::string t = r.row_text(row);
    return t.erase(t.find_last_not_of(' ') + 1);
}

uint16_t stored(const TempMachine& tm, int high, int low) {
    return uint16_t((tm.cmos(high) << 8) | tm.cmos(low));
}
uint16_t sum(const TempMachine& tm, int first, int last) {
    unsigned s = 0;
    for (int r = first; r <= last; ++r) s += tm.cmos(r);
    return uint16_t(s);
}

// The bar sits on `row` only (columns 21-54 in the highlight attribute, the
// other item rows normal) and the help line of that item is shown.
void expect_bar(const RunResult& r, int row, int items, const std::string& help) {
    for (int item_row = 9; item_row < 9 + items; ++item_row) {
        uint8_t want = item_row == row ? 0x70 : 0x07;
        EXPECT_TRUE(r.attrs_are(item_row, 21, 34, want)) << "row " << item_row << "\n" << r.screen();
        EXPECT_EQ(r.attr(item_row, 20), 0x07);
        EXPECT_EQ(r.attr(item_row, 55), 0x07);
    }
    EXPECT_EQ(r.text(19, 6, 63), help);
    EXPECT_TRUE(r.attrs_are(19, 6, 63, 0x70));
    EXPECT_EQ(r.attr(19, 5), 0x07);
    EXPECT_EQ(r.attr(19, 69), 0x07);
}

TEST(HwsetupMenu, ThreeItemMenuOnASoundConfiguration) {
    TempMachine tm;
    RunResult r = harness::run_keys(tm.dir(), "HWSETUP", "");
    ASSERT_TRUE(r.script_end) << r.error;
    EXPECT_EQ(r.text(0, 3, 73), kTitle);
    EXPECT_TRUE(r.attrs_are(0, 3, 73, 0x07));
    EXPECT_EQ(r.text(3, 8, 58), kMenuTitle);
    EXPECT_TRUE(r.attrs_are(3, 8, 58, 0x13));
    for (int row : {5, 6, 7}) EXPECT_EQ(r.row_text(row), std::string(80, ' '));
    EXPECT_EQ(r.text(9, 22, 32), "Display/Change System Parameters");
    EXPECT_EQ(r.text(10, 22, 28), "Perform Physical Disk Format");
    EXPECT_EQ(r.text(11, 22, 18), "Exit Setup Program");
    EXPECT_EQ(r.text(22, 18, 38), "Use UP and DOWN arrows to move cursor.");
    EXPECT_EQ(r.text(23, 10, 53), "Press ENTER to select option, or press ESC to cancel.");
    EXPECT_TRUE(r.attrs_are(23, 10, 53, 0x07));
    expect_bar(r, 9, 3, kHelp[0]);
    EXPECT_FALSE(r.cursor_visible);
    // Nothing needed repair: CMOS is as it was.
    EXPECT_EQ(tm.cmos(0x0E), 0);
}

TEST(HwsetupMenu, BarMovesWithTheSixKeysOnly) {
    struct Case {
        const char* keys;
        int choice;
    } cases[] = {
        {"Down", 2},           {"Down,Down", 3},     {"Down,Down,Down", 3}, {"Up", 1},
        {"Down,Down,Up", 2},   {"End", 3},           {"End,Home", 1},       {"Home", 1},
        {"Down,Left", 2},      {"Down,Right", 2},    {"Down,Tab", 2},       {"Down,F1", 2},
        {"Down,\"x\"", 2},     {"Down,Space", 2},    {"End,Down", 3},       {"End,Up,Up,Up", 1},
    };
    TempMachine tm;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        RunResult r = harness::run_keys(tm.dir(), "HWSETUP", c.keys);
        ASSERT_TRUE(r.script_end) << r.error;
        expect_bar(r, 8 + c.choice, 3, kHelp[c.choice - 1]);
    }
}

TEST(HwsetupMenu, TwoItemMenuWhenTheConfigurationIsFlaggedBad) {
    TempMachine tm;
    tm.set_cmos(0x0E, 0x04);  // time invalid
    RunResult r = harness::run_keys(tm.dir(), "HWSETUP", "");
    ASSERT_TRUE(r.script_end) << r.error;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(r.text(5 + i, 6, int(kWarning[i].size())), kWarning[i]);
        EXPECT_TRUE(r.attrs_are(5 + i, 6, int(kWarning[i].size()), 0x07));
    }
    EXPECT_EQ(r.text(9, 22, 32), "Display/Change System Parameters");
    EXPECT_EQ(r.text(10, 22, 18), "Exit Setup Program");
    EXPECT_EQ(r.row_text(11), std::string(80, ' '));
    expect_bar(r, 9, 2, kHelp[0]);

    struct Case {
        const char* keys;
        int choice;
    } moves[] = {{"Down", 2}, {"Down,Down", 2}, {"End", 2}, {"End,Home", 1}, {"Down,Up", 1}};
    for (const Case& c : moves) {
        SCOPED_TRACE(c.keys);
        RunResult m = harness::run_keys(tm.dir(), "HWSETUP", c.keys);
        ASSERT_TRUE(m.script_end) << m.error;
        expect_bar(m, 8 + c.choice, 2, c.choice == 1 ? kHelp[0] : kHelp[2]);
    }

    // Enter on item 2 leaves the program.
    RunResult e = harness::run_keys(tm.dir(), "HWSETUP", "End,Enter");
    EXPECT_FALSE(e.script_end);
    EXPECT_FALSE(e.restarted);
    EXPECT_EQ(e.exit_code, 0);
    EXPECT_EQ(line(e, 4), "Exiting Setup.");
    EXPECT_EQ(tm.cmos(0x0E), 0x04);  // nothing repaired, nothing cleared
}

TEST(HwsetupMenu, WhatCountsAsADiscrepancy) {
    struct Case {
        const char* what;
        int board;
        std::vector<std::pair<int, uint8_t>> regs;
        bool fix_checksum;
        bool bad;
        int hd0 = 0;  // a first fixed disk that exists and answers
    } cases[] = {
        {"fixed disk failed alone", 1, {{0x0E, 0x08}}, false, false},
        {"bits 0-1", 1, {{0x0E, 0x03}}, false, false},
        {"clock lost power", 1, {{0x0E, 0x80}}, false, true},
        {"configuration mismatch", 1, {{0x0E, 0x20}}, false, true},
        {"memory size mismatch", 1, {{0x0E, 0x10}}, false, true},
        {"time invalid", 1, {{0x0E, 0x04}}, false, true},
        {"second disk configured, not there", 1, {{0x12, 0x02}}, true, true},
        {"first disk configured and ready", 1, {}, false, false, 2},
        {"second disk not there, first ready", 1, {{0x12, 0x22}}, true, true, 2},
        {"first disk configured, not there", 1, {{0x12, 0x20}}, true, true},
        {"extended configuration bad, board 7", 7, {{0x40, 0x08}}, true, true},
        {"extended configuration bad, board 1", 1, {{0x40, 0x08}}, true, true},
        {"register 0x40 bit 3 on board 2", 2, {{0x40, 0x08}}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempMachine tm([&](pc::NewOptions& o) {
            o.board = c.board;
            o.hd0 = c.hd0;
        });
        tm.set_cmos(c.regs);
        if (c.fix_checksum) tm.fix_checksums(c.board == 1 || c.board == 7);
        RunResult r = harness::run_keys(tm.dir(), "HWSETUP", "");
        ASSERT_TRUE(r.script_end) << r.error;
        if (c.bad) {
            EXPECT_EQ(r.text(5, 6, int(kWarning[0].size())), kWarning[0]);
            EXPECT_EQ(r.text(10, 22, 18), "Exit Setup Program");
        } else {
            EXPECT_EQ(r.row_text(5), std::string(80, ' '));
            EXPECT_EQ(r.text(10, 22, 28), "Perform Physical Disk Format");
        }
    }
}

TEST(HwsetupMenu, BoardsWithoutExtendedCmosNeverTouchIt) {
    TempMachine tm([](pc::NewOptions& o) { o.board = 2; });
    tm.set_cmos({{0x40, 0x08}, {0x7E, 0x12}, {0x7F, 0x34}});
    RunResult r = harness::run_keys(tm.dir(), "HWSETUP", "Esc");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_FALSE(r.restarted);
    EXPECT_EQ(tm.cmos(0x40), 0x08);
    EXPECT_EQ(tm.cmos(0x7E), 0x12);
    EXPECT_EQ(tm.cmos(0x7F), 0x34);
}

TEST(HwsetupMenu, MonochromeScreenUsesPlainTitle) {
    TempMachine tm([](pc::NewOptions& o) { o.video = "mda"; });
    RunResult r = harness::run_keys(tm.dir(), "HWSETUP", "");
    ASSERT_TRUE(r.script_end) << r.error;
    EXPECT_EQ(r.text(3, 8, 58), kMenuTitle);
    EXPECT_TRUE(r.attrs_are(3, 8, 58, 0x07));
    expect_bar(r, 9, 3, kHelp[0]);
}

TEST(HwsetupExit, EscOrExitItemEndsWithExitingSetup) {
    TempMachine tm;
    for (const char* keys : {"Esc", "End,Enter", "Down,Down,Enter"}) {
        SCOPED_TRACE(keys);
        RunResult r = harness::run_keys(tm.dir(), "HWSETUP", keys);
        EXPECT_FALSE(r.script_end);
        EXPECT_FALSE(r.restarted);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(line(r, 4), "Exiting Setup.");
        EXPECT_TRUE(r.attrs_are(4, 0, 14, 0x07));
        // The menu screen is gone and the cursor is back.
        EXPECT_EQ(r.row_text(0), std::string(80, ' '));
        EXPECT_EQ(r.row_text(9), std::string(80, ' '));
        EXPECT_EQ(r.row_text(5), std::string(80, ' '));
        EXPECT_TRUE(r.cursor_visible);
        EXPECT_EQ(r.video_mode, 3);
    }
}

TEST(HwsetupExit, ChecksumRepairAsksForARestart) {
    TempMachine tm;
    tm.set_cmos(0x2F, uint8_t(tm.cmos(0x2F) ^ 0x5A));
    RunResult r = harness::run_keys(tm.dir(), "HWSETUP", "Esc");
    ASSERT_TRUE(r.script_end) << r.error;  // waiting at the prompt
    EXPECT_EQ(line(r, 4), "Exiting Setup.");
    EXPECT_EQ(r.row_text(5), std::string(80, ' '));
    EXPECT_EQ(line(r, 6), "Insert an operating system diskette into drive A.");
    EXPECT_EQ(line(r, 8), "Press any key to reboot the system.");
    EXPECT_EQ(r.row_text(9), std::string(80, ' '));
    // The repair itself is already in CMOS.
    EXPECT_EQ(stored(tm, 0x2E, 0x2F), sum(tm, 0x10, 0x2D));

    RunResult k = harness::run_keys(tm.dir(), "HWSETUP", "Esc,Enter");
    // The repair is done: this run has nothing to repair and just ends.
    EXPECT_FALSE(k.restarted);
    EXPECT_EQ(k.exit_code, 0);
}

TEST(HwsetupExit, RepairRestartsAndLeavesValidChecksums) {
    struct Case {
        const char* what;
        int board;
        std::vector<std::pair<int, uint8_t>> regs;
    } cases[] = {
        {"standard checksum wrong", 1, {{0x2E, 0x00}, {0x2F, 0x01}}},
        {"extended checksum wrong", 1, {{0x7E, 0xFF}, {0x7F, 0xFF}}},
        {"extended configuration flagged bad", 7, {{0x40, 0x09}}},
        {"checksum-bad flag with a correct sum", 3, {{0x0E, 0x40}}},
        {"standard checksum wrong, board 0", 0, {{0x2E, 0x7F}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempMachine tm([&](pc::NewOptions& o) { o.board = c.board; });
        tm.set_cmos(c.regs);
        const bool extended = c.board == 1 || c.board == 7;
        const uint8_t ext40 = tm.cmos(0x40);
        const auto before = tm.cmos();

        RunResult r = harness::run_keys(tm.dir(), "HWSETUP", "Esc,Enter");
        EXPECT_TRUE(r.restarted) << r.error << "\n" << r.screen();
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(line(r, 8), "Press any key to reboot the system.");
        EXPECT_EQ(tm.cmos(0x0E), 0);
        EXPECT_EQ(stored(tm, 0x2E, 0x2F), sum(tm, 0x10, 0x2D));
        if (extended) {
            EXPECT_EQ(tm.cmos(0x40), ext40 & 0xF7);
            EXPECT_EQ(stored(tm, 0x7E, 0x7F), sum(tm, 0x40, 0x7D));
        } else {
            for (int reg = 0x40; reg < 0x80; ++reg) EXPECT_EQ(tm.cmos(reg), before[size_t(reg)]);
        }
        // The configuration itself is untouched.
        for (int reg = 0x10; reg <= 0x2D; ++reg) EXPECT_EQ(tm.cmos(reg), before[size_t(reg)]);
    }
}

TEST(HwsetupExit, RepairedChecksumIsTheSixteenBitSumHighByteFirst) {
    // Thirty registers of 0xFF sum to 7650 = 0x1DE2.
    TempMachine tm([](pc::NewOptions& o) { o.board = 2; });
    for (int reg = 0x10; reg <= 0x2D; ++reg) tm.set_cmos(reg, 0xFF);
    tm.set_cmos({{0x2E, 0x00}, {0x2F, 0x00}});
    RunResult r = harness::run_keys(tm.dir(), "HWSETUP", "Esc,Enter");
    EXPECT_TRUE(r.restarted) << r.error << "\n" << r.screen();
    EXPECT_EQ(tm.cmos(0x2E), 0x1D);
    EXPECT_EQ(tm.cmos(0x2F), 0xE2);
}

TEST(HwsetupExit, RepairWithAFirstHardDiskExplainsTheCorrection) {
    TempMachine tm([](pc::NewOptions& o) { o.hd0 = 2; });
    tm.set_cmos(0x2F, uint8_t(tm.cmos(0x2F) + 1));
    RunResult r = harness::run_keys(tm.dir(), "HWSETUP", "Esc");
    ASSERT_TRUE(r.script_end) << r.error;
    // A disk that answers: the three-item menu was shown, the bar did not move.
    EXPECT_EQ(line(r, 4), "Exiting Setup.");
    EXPECT_EQ(line(r, 6), "The CMOS checksum was found to be invalid and has been corrected.");
    EXPECT_EQ(line(r, 8), "If there is no operating system installed on the hard disk,");
    EXPECT_EQ(line(r, 9), "insert an operating system diskette into drive A.");
    for (int row : {5, 7, 10}) EXPECT_EQ(line(r, row), "");
    EXPECT_EQ(line(r, 11), "Press any key to reboot the system.");
}

TEST(HwsetupExit, PromptIgnoresKeysTypedBeforeIt) {
    TempMachine tm;
    tm.set_cmos(0x2F, uint8_t(tm.cmos(0x2F) ^ 1));
    // Both keys are in the buffer before the program starts: Esc leaves the
    // menu, Enter was typed ahead of the prompt and must not restart.
    RunResult r = harness::run_keys(tm.dir(), "HWSETUP", "now:Esc,now:Enter");
    EXPECT_TRUE(r.script_end) << r.error;
    EXPECT_FALSE(r.restarted);
    EXPECT_EQ(line(r, 8), "Press any key to reboot the system.");
}

TEST(HwsetupExit, EditorVisitLeftWithoutSavingForgetsTheRepair) {
    TempMachine tm;
    tm.set_cmos(0x2F, uint8_t(tm.cmos(0x2F) ^ 0x10));
    // Main menu: Enter on "Display/Change System Parameters"; Enter on
    // "CHANGE SYSTEM PARAMETERS"; Esc asks the exit question (the repair set
    // the changed flag); Down, Enter: "Exit Without Saving Changes"; Esc
    // back to the Main Setup Menu; Esc ends the program.
    RunResult r = harness::run_keys(tm.dir(), "HWSETUP", "Enter,Enter,Esc,Down,Enter,Esc,Esc");
    EXPECT_FALSE(r.script_end) << r.screen();
    EXPECT_FALSE(r.restarted);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(line(r, 4), "Exiting Setup.");
    EXPECT_EQ(r.row_text(6), std::string(80, ' '));
    EXPECT_EQ(r.row_text(8), std::string(80, ' '));
    EXPECT_EQ(stored(tm, 0x2E, 0x2F), sum(tm, 0x10, 0x2D));
}

TEST(HwsetupMenu, ReturnsToTheMenuWithTheBarOnTheItemRun) {
    TempMachine tm;
    // Into the System Parameters screen and straight back (its item 3,
    // "RETURN TO PREVIOUS MENU", via End and Enter).
    RunResult r = harness::run_keys(tm.dir(), "HWSETUP", "Enter,End,Enter");
    ASSERT_TRUE(r.script_end) << r.error;
    EXPECT_EQ(r.text(3, 8, 58), kMenuTitle);
    expect_bar(r, 9, 3, kHelp[0]);
}

}  // namespace
