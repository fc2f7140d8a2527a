// HWSETUP's start-up validation, checksum repair, exit messages and
// restart, run headless: what they leave in CMOS RAM and how the run ends.
// The screens themselves are cases under tests/screens/hwsetup-menu.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"

namespace hw = pc::hw;

namespace {

using harness::RunResult;
using harness::TempMachine;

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

TEST(HwsetupMenu, ASoundConfigurationIsLeftAsItWas) {
    TempMachine tm;
    RunResult r = harness::run_keys(tm.dir(), "HWSETUP", "");
    ASSERT_TRUE(r.script_end) << r.error;
    // Nothing needed repair: CMOS is as it was.
    EXPECT_EQ(tm.cmos(hw::CMOS_DIAG_STATUS), 0);
}

TEST(HwsetupMenu, TheExitItemOfTheTwoItemMenuLeavesTheFlagsAsTheyAre) {
    TempMachine tm;
    tm.set_cmos(hw::CMOS_DIAG_STATUS, 0x04);  // time invalid
    // Enter on item 2 leaves the program.
    RunResult e = harness::run_keys(tm.dir(), "HWSETUP", "End,Enter");
    EXPECT_FALSE(e.script_end);
    EXPECT_FALSE(e.restarted);
    EXPECT_EQ(e.exit_code, 0);
    EXPECT_EQ(line(e, 4), "Exiting Setup.");
    EXPECT_EQ(tm.cmos(hw::CMOS_DIAG_STATUS), 0x04);  // nothing repaired, nothing cleared
}

TEST(HwsetupMenu, BoardsWithoutExtendedCmosNeverTouchIt) {
    TempMachine tm([](pc::NewOptions& o) { o.board = 2; });
    tm.set_cmos({{hw::CMOS_EXT_CONFIG, 0x08}, {hw::CMOS_EXT_CHECKSUM_HI, 0x12}, {hw::CMOS_EXT_CHECKSUM_LO, 0x34}});
    RunResult r = harness::run_keys(tm.dir(), "HWSETUP", "Esc");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_FALSE(r.restarted);
    EXPECT_EQ(tm.cmos(hw::CMOS_EXT_CONFIG), 0x08);
    EXPECT_EQ(tm.cmos(hw::CMOS_EXT_CHECKSUM_HI), 0x12);
    EXPECT_EQ(tm.cmos(hw::CMOS_EXT_CHECKSUM_LO), 0x34);
}

TEST(HwsetupExit, ChecksumRepairAsksForARestart) {
    TempMachine tm;
    tm.set_cmos(hw::CMOS_CHECKSUM_LO, uint8_t(tm.cmos(hw::CMOS_CHECKSUM_LO) ^ 0x5A));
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
        const uint8_t ext40 = tm.cmos(hw::CMOS_EXT_CONFIG);
        const auto before = tm.cmos();

        RunResult r = harness::run_keys(tm.dir(), "HWSETUP", "Esc,Enter");
        EXPECT_TRUE(r.restarted) << r.error << "\n" << r.screen();
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(line(r, 8), "Press any key to reboot the system.");
        EXPECT_EQ(tm.cmos(hw::CMOS_DIAG_STATUS), 0);
        EXPECT_EQ(stored(tm, 0x2E, 0x2F), sum(tm, 0x10, 0x2D));
        if (extended) {
            EXPECT_EQ(tm.cmos(hw::CMOS_EXT_CONFIG), ext40 & 0xF7);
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
    for (int reg = hw::CMOS_SUM_FIRST; reg <= hw::CMOS_SUM_LAST; ++reg) tm.set_cmos(reg, 0xFF);
    tm.set_cmos({{hw::CMOS_CHECKSUM_HI, 0x00}, {hw::CMOS_CHECKSUM_LO, 0x00}});
    RunResult r = harness::run_keys(tm.dir(), "HWSETUP", "Esc,Enter");
    EXPECT_TRUE(r.restarted) << r.error << "\n" << r.screen();
    EXPECT_EQ(tm.cmos(hw::CMOS_CHECKSUM_HI), 0x1D);
    EXPECT_EQ(tm.cmos(hw::CMOS_CHECKSUM_LO), 0xE2);
}

TEST(HwsetupExit, EditorVisitLeftWithoutSavingForgetsTheRepair) {
    TempMachine tm;
    tm.set_cmos(hw::CMOS_CHECKSUM_LO, uint8_t(tm.cmos(hw::CMOS_CHECKSUM_LO) ^ 0x10));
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

}  // namespace
