// The preparation programs' menus as the operator sees them: headless runs
// with key scripts, checked against the screen, CMOS RAM and the command
// lines handed to the command interpreter.
#include <gtest/gtest.h>

#include <string>

#include "harness.h"

namespace {

using harness::RunResult;
using harness::TempMachine;

std::string cd(int n) { return std::string(size_t(n), '\xCD'); }

bool ran(const RunResult& r, const std::string& line) {
    for (const auto& c : r.commands)
        if (c == line) return true;
    return false;
}

uint16_t standard_sum(const std::array<uint8_t, 128>& b) {
    unsigned s = 0;
    for (int i = 0x10; i <= 0x2D; ++i) s += b[size_t(i)];
    return uint16_t(s);
}

void expect_valid_checksum(const TempMachine& tm) {
    auto b = tm.cmos();
    EXPECT_EQ((b[0x2E] << 8) | b[0x2F], standard_sum(b));
}

// ---------------------------------------------------------------- PREPMENU

TEST(Prepmenu, MenuLayoutAndBar) {
    TempMachine tm;
    RunResult r = harness::run_keys(tm.dir(), "PREPMENU", "");
    ASSERT_TRUE(r.error.empty()) << r.error;
    EXPECT_EQ(r.text(0, 3, 72), "QEV SETUP Utility" + std::string(36, ' ') + "VARNO Revision 2.00");
    EXPECT_EQ(r.text(3, 6, 65), cd(20) + " System Preparation Menu " + cd(20));
    EXPECT_TRUE(r.attrs_are(3, 6, 65, 0x13));
    EXPECT_EQ(r.text(5, 6, 53), "Select a System Preparation operation from this list:");
    const char* items[] = {"Copy System Diskette", "Partition Hard Disk", "Format DOS Partition",
                           "Copy System Files", "Exit Setup Program"};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(r.text(7 + i, 23, int(strlen(items[i]))), items[i]);
    EXPECT_EQ(r.text(22, 18, 38), "Use UP and DOWN arrows to move cursor.");
    EXPECT_EQ(r.text(23, 10, 53), "Press ENTER to select option, or press ESC to cancel.");
    EXPECT_TRUE(r.attrs_are(7, 21, 29, 0x70));
    EXPECT_EQ(r.attr(7, 50), 0x07);
    EXPECT_EQ(r.text(19, 4, 63), "      Make a working copy of the MS-DOS System Diskette.       ");
    EXPECT_TRUE(r.attrs_are(19, 4, 63, 0x70));
}

TEST(Prepmenu, BarMovesWithoutWrapping) {
    struct Case {
        const char* keys;
        int row;
        const char* help;
    } cases[] = {
        {"Up", 7, "      Make a working copy of the MS-DOS System Diskette.       "},
        {"Down,Down", 9, "    Format a DOS partition, optionally copy MS-DOS onto it.    "},
        {"End,Down", 11, "           Exit Setup Program to MSDOS system prompt.          "},
        {"End,Home", 7, "      Make a working copy of the MS-DOS System Diskette.       "},
        {"Down,\"x\",F1", 8, "         Partition Hard Disk in preparation for DOS.           "},
        // Keypad 8 and 2 with NumLock on: the scan codes of Up and Down with
        // a digit as character.
        {"0x5032,0x5032,0x4838", 8, "         Partition Hard Disk in preparation for DOS.           "},
    };
    TempMachine tm;
    for (const Case& c : cases) {
        RunResult r = harness::run_keys(tm.dir(), "PREPMENU", c.keys);
        SCOPED_TRACE(c.keys);
        for (int row = 7; row <= 11; ++row)
            EXPECT_EQ(r.attrs_are(row, 21, 29, 0x70), row == c.row) << "row " << row;
        EXPECT_EQ(r.text(19, 4, 63), c.help);
    }
}

TEST(Prepmenu, DiscrepancyBoxForBadConfiguration) {
    struct Case {
        int board;
        std::vector<std::pair<int, uint8_t>> cmos;
        bool box;
    } cases[] = {
        {1, {{0x0E, 0x01}}, true},
        {1, {{0x12, 0x20}}, true},   // disk 1 configured but not there
        {1, {{0x12, 0x02}}, true},   // disk 2 likewise
        {1, {{0x40, 0x08}}, true},
        {7, {{0x40, 0x08}}, false},  // only board 1 has its error bit read
        {2, {{0x40, 0x08}}, false},
    };
    for (const Case& c : cases) {
        TempMachine tm([&](pc::NewOptions& o) { o.board = c.board; });
        tm.set_cmos(c.cmos);
        tm.fix_checksums(c.board == 1 || c.board == 7);
        RunResult r = harness::run_keys(tm.dir(), "PREPMENU", "");
        SCOPED_TRACE(c.board);
        if (c.box) {
            EXPECT_EQ(r.text(6, 11, 59), "\xDA" + std::string(57, '\xC4') + "\xBF");
            EXPECT_EQ(r.text(8, 11, 59), "\xB3     Discrepancies have been found in the information    \xB3");
            EXPECT_EQ(r.text(9, 11, 59), "\xB3     stored the in permanent memory of this computer.    \xB3");
            EXPECT_EQ(r.text(13, 11, 59), "\xB3                Press any key to continue.               \xB3");
            EXPECT_EQ(r.text(15, 11, 59), "\xC0" + std::string(57, '\xC4') + "\xD9");
        } else {
            EXPECT_EQ(r.text(7, 23, 20), "Copy System Diskette");
        }
    }
}

TEST(Prepmenu, AnyKeyAtTheBoxEndsWithTheExitMessage) {
    TempMachine tm;
    tm.set_cmos(0x0E, 0x40);
    tm.set_cmos(0x14, uint8_t(tm.cmos(0x14) | 0x04));
    tm.fix_checksums(true);
    RunResult r = harness::run_keys(tm.dir(), "PREPMENU", "Space");
    EXPECT_FALSE(r.script_end);
    EXPECT_EQ(r.text(1, 0, 37), "Now exiting from VARNO Setup utility.");
    EXPECT_EQ(tm.cmos(0x14) & 0x04, 0x04);  // the flag stays for the next start
}

TEST(Prepmenu, ResumeFlagOpensOnFormatting) {
    TempMachine tm;
    const uint8_t eq = tm.cmos(0x14);
    tm.set_cmos(0x14, uint8_t(eq | 0x0C));
    tm.fix_checksums(true);
    RunResult r = harness::run_keys(tm.dir(), "PREPMENU", "");
    EXPECT_TRUE(r.attrs_are(9, 21, 29, 0x70));
    EXPECT_FALSE(r.attrs_are(7, 21, 29, 0x70));
    EXPECT_EQ(r.text(19, 4, 63), "    Format a DOS partition, optionally copy MS-DOS onto it.    ");
    EXPECT_EQ(tm.cmos(0x14), eq & 0xF3);
    expect_valid_checksum(tm);
}

TEST(Prepmenu, Bit3AloneIsNoResume) {
    TempMachine tm;
    const uint8_t eq = uint8_t((tm.cmos(0x14) & 0xF3) | 0x08);
    tm.set_cmos(0x14, eq);
    tm.fix_checksums(true);
    RunResult r = harness::run_keys(tm.dir(), "PREPMENU", "");
    EXPECT_TRUE(r.attrs_are(7, 21, 29, 0x70));
    EXPECT_EQ(tm.cmos(0x14), eq);
}

TEST(Prepmenu, ChildRunAndBackOnTheSameItem) {
    TempMachine tm;
    // Item 4 starts SYSLOAD, which finds no fixed disk, says so and ends.
    RunResult r = harness::run_keys(tm.dir(), "PREPMENU", "End,Up,Enter");
    EXPECT_TRUE(ran(r, "SYSLOAD"));
    EXPECT_EQ(r.text(23, 10, 53), "No fixed disks connected.  Press any key to continue.");
    r = harness::run_keys(tm.dir(), "PREPMENU", "End,Up,Enter,Space");
    EXPECT_TRUE(r.attrs_are(10, 21, 29, 0x70));
    EXPECT_EQ(r.text(7, 23, 20), "Copy System Diskette");
    r = harness::run_keys(tm.dir(), "PREPMENU", "End,Enter");
    EXPECT_EQ(r.text(1, 0, 37), "Now exiting from VARNO Setup utility.");
    EXPECT_TRUE(r.commands.empty());
}

}  // namespace
