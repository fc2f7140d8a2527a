// VOLPREP, SLICEHD, SYSLOAD and FLOPGEN as the operator sees them, with the
// command lines they hand to the command interpreter and what they leave in
// CMOS RAM and on the disks.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "harness.h"
#include "prep_rig.h"

namespace hw = pc::hw;

namespace {

using harness::RunResult;
using harness::TempMachine;
using preprig::Part;

std::string cd(int n) { return std::string(size_t(n), '\xCD'); }

bool ran(const RunResult& r, const std::string& line) {
    for (const auto& c : r.commands)
        if (c == line) return true;
    return false;
}

std::string commands(const RunResult& r) {
    std::string s;
    for (const auto& c : r.commands) s += "[" + c + "]";
    return s;
}

// A type-2 disk whose table holds `parts`.
struct Partitioned {
    TempMachine tm{[](pc::NewOptions& o) { o.hd0 = 2; }};
    explicit Partitioned(const std::vector<Part>& parts) {
        preprig::write_sector(tm.dir() / "hd0.img", 0,
                              preprig::boot_record(parts, preprig::T2_HEADS, preprig::T2_SPT));
    }
};

const uint32_t CYL = preprig::T2_HEADS * preprig::T2_SPT;

// ---------------------------------------------------------------- VOLPREP

TEST(Volprep, DiscoveryFailuresEndWithTheirMessage) {
    TempMachine none;
    RunResult r = harness::run_keys(none.dir(), "VOLPREP", "");
    EXPECT_EQ(r.text(23, 10, 53), "No fixed disks connected.  Press any key to continue.");
    Partitioned empty({});
    r = harness::run_keys(empty.tm.dir(), "VOLPREP", "");
    EXPECT_EQ(r.text(23, 10, 52), "No DOS partitions found.  Press any key to continue.");
    r = harness::run_keys(empty.tm.dir(), "VOLPREP", "Space");
    EXPECT_FALSE(r.script_end);
    EXPECT_EQ(r.cursor_row, 4);
    EXPECT_EQ(r.cursor_col, 0);
}

TEST(Volprep, MenuShowsTheChoices) {
    Partitioned d({{0x04, 17, 100 * CYL}});
    RunResult r = harness::run_keys(d.tm.dir(), "VOLPREP", "");
    EXPECT_EQ(r.text(3, 6, 65), cd(19) + " Format DOS Partition Menu " + cd(19));
    EXPECT_EQ(r.text(5, 6, 41), "Select options to format a DOS partition.");
    EXPECT_EQ(r.text(7, 23, 16), "Select Partition");
    EXPECT_EQ(r.text(7, 47, 3), "<C>");
    EXPECT_EQ(r.text(8, 47, 5), "<YES>");
    EXPECT_EQ(r.text(9, 47, 5), "<YES>");
    EXPECT_EQ(r.text(11, 23, 23), "Return to Previous Menu");
    EXPECT_TRUE(r.attrs_are(7, 21, 26, 0x70));
    EXPECT_EQ(r.text(20, 4, 63), "       Select which hard disk partition is to be formatted.    ");
    EXPECT_EQ(r.text(22, 17, 42), "Use UP and DOWN arrow keys to move cursor.");
}

TEST(Volprep, FormatLineFollowsTheChoices) {
    struct Case {
        const char* keys;
        const char* line;
    } cases[] = {
        {"End,Up,Enter", "FORMAT   C:/V/S"},
        {"Down,Enter,Down,Enter,Down,Enter,Down,Enter,Down,Enter", "FORMAT   C:    "},
        {"Down,Down,Enter,End,Enter,Down,Enter", "FORMAT   C:  /S"},
        {"Down,Enter,End,Enter,Down,Down,Enter", "FORMAT   C:/V  "},
        {"Down,Enter,Down,Esc,Down,Down,Enter", "FORMAT   C:/V/S"},  // Esc keeps the switch
        {"Enter,Right,Enter,Home,End,Up,Enter", "FORMAT   D:/V/S"},
    };
    Partitioned d({{0x04, 17, 100 * CYL}, {0x01, 100 * CYL, 20 * CYL}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        RunResult r = harness::run_keys(d.tm.dir(), "VOLPREP", c.keys);
        EXPECT_TRUE(ran(r, c.line)) << commands(r);
    }
}

TEST(Volprep, YesNoListOpensOnTheSettingAndEscKeepsIt) {
    Partitioned d({{0x04, 17, 100 * CYL}});
    RunResult r = harness::run_keys(d.tm.dir(), "VOLPREP", "Down,Enter");
    EXPECT_EQ(r.text(16, 20, 32), "YES   Copy DOS to the partition.");
    EXPECT_EQ(r.text(17, 20, 39), "NO    Do not copy DOS to the partition.");
    EXPECT_TRUE(r.attrs_are(16, 19, 5, 0x70));
    EXPECT_TRUE(r.attrs_are(8, 21, 26, 0x70));  // the menu bar stays
    r = harness::run_keys(d.tm.dir(), "VOLPREP", "Down,Enter,Down,Enter,Enter");
    EXPECT_TRUE(r.attrs_are(17, 19, 5, 0x70));
    r = harness::run_keys(d.tm.dir(), "VOLPREP", "Down,Enter,Down,Esc");
    EXPECT_EQ(r.text(8, 47, 5), "<YES>");
    EXPECT_EQ(r.text(16, 20, 5), std::string(5, '\0'));
}

TEST(Volprep, PickListMovesAndEscKeepsTheDrive) {
    Partitioned d({{0x04, 17, 100 * CYL}, {0x01, 100 * CYL, 20 * CYL}});
    RunResult r = harness::run_keys(d.tm.dir(), "VOLPREP", "Enter");
    EXPECT_EQ(r.text(15, 23, 21), "Available Partitions:");
    EXPECT_EQ(r.text(16, 23, 4), std::string("C  D"));
    EXPECT_TRUE(r.attrs_are(16, 22, 3, 0x70));
    EXPECT_EQ(r.text(22, 17, 42), "     Use arrow keys to move cursor.       ");
    r = harness::run_keys(d.tm.dir(), "VOLPREP", "Enter,Right,Right");
    EXPECT_TRUE(r.attrs_are(16, 25, 3, 0x70));
    r = harness::run_keys(d.tm.dir(), "VOLPREP", "Enter,Right,Esc");
    EXPECT_EQ(r.text(7, 47, 3), "<C>");
    EXPECT_EQ(r.text(22, 17, 42), "Use UP and DOWN arrow keys to move cursor.");
}

// ------------------------------------------------------ partition discovery

TEST(Discovery, LettersInDosOrder) {
    // Entries 2 and 4 primary DOS (entry 4 first), an 0x06 that gets none, and
    // an extended partition with a chain of three logical drives, the second
    // of which has an empty first entry.
    const uint32_t ext = 200 * CYL;
    std::vector<Part> mbr = {{0x06, 17, 50 * CYL}, {0x04, 50 * CYL, 50 * CYL}, {0x05, ext, 300 * CYL},
                             {0x24, 100 * CYL, 50 * CYL}};
    Partitioned d(mbr);
    const uint32_t ebr2 = ext + 100 * CYL, ebr3 = ext + 200 * CYL;
    preprig::write_sector(d.tm.dir() / "hd0.img", ext,
                          preprig::boot_record({{0x01, ext + 17, 99 * CYL}, {0x05, ebr2, 100 * CYL}}, 4, 17));
    preprig::write_sector(d.tm.dir() / "hd0.img", ebr2,
                          preprig::boot_record({{0, 0, 0}, {0x05, ebr3, 100 * CYL}}, 4, 17));
    preprig::write_sector(d.tm.dir() / "hd0.img", ebr3, preprig::boot_record({{0x01, ebr3 + 17, 99 * CYL}}, 4, 17));
    RunResult r = harness::run_keys(d.tm.dir(), "VOLPREP", "Enter,End,Enter");
    // C: entry 4, D: entry 2, E: F: G: the three logical drives.
    EXPECT_EQ(r.text(7, 47, 3), "<G>");
    r = harness::run_keys(d.tm.dir(), "VOLPREP", "Enter");
    EXPECT_EQ(r.text(16, 23, 13), std::string("C  D  E  F  G"));
}

// ---------------------------------------------------------------- SLICEHD

TEST(Slicehd, MenuForOneDisk) {
    TempMachine tm([](pc::NewOptions& o) { o.hd0 = 40; });
    RunResult r = harness::run_keys(tm.dir(), "SLICEHD", "Home");
    EXPECT_EQ(r.text(3, 6, 65), cd(20) + " Partition Hard Disk Menu " + cd(19));
    EXPECT_EQ(r.text(5, 6, 48), "Select options to partition your hard disk unit.");
    EXPECT_EQ(r.text(7, 23, 27), std::string(27, ' '));
    EXPECT_EQ(r.text(8, 23, 27), "Select Partitioning:       ");
    EXPECT_EQ(r.text(8, 50, 14), "<AUTO; LARGE> ");
    EXPECT_TRUE(r.attrs_are(8, 21, 27, 0x70));
    EXPECT_EQ(r.text(20, 4, 63), "          Select automatic or manual disk partitioning.        ");
}

TEST(Slicehd, MethodListForTheSmallDisk) {
    TempMachine tm([](pc::NewOptions& o) { o.hd0 = 39; });
    RunResult r = harness::run_keys(tm.dir(), "SLICEHD", "Enter");
    EXPECT_EQ(r.text(16, 23, 14), std::string(14, ' '));
    EXPECT_EQ(r.text(17, 23, 13), "<AUTOMATIC>  ");
    EXPECT_EQ(r.text(18, 23, 14), "<MANUAL>      ");
    EXPECT_TRUE(r.attrs_are(17, 21, 29, 0x70));
    EXPECT_EQ(r.text(20, 4, 63), "                Create one 20 MB DOS partition.                ");
    r = harness::run_keys(tm.dir(), "SLICEHD", "Enter,Home,Up");
    EXPECT_TRUE(r.attrs_are(17, 21, 29, 0x70));
    r = harness::run_keys(tm.dir(), "SLICEHD", "Enter,End,Enter");
    EXPECT_EQ(r.text(8, 50, 14), "<MANUAL>      ");
}

TEST(Slicehd, UnformattedDiskIsRefused) {
    TempMachine tm([](pc::NewOptions& o) { o.hd0 = 40; o.blank_disks = true; });
    const auto before = tm.cmos();
    RunResult r = harness::run_keys(tm.dir(), "SLICEHD", "Down,Enter");
    EXPECT_EQ(r.text(13, 5, 69), "The hard disk must be initial formatted before it can be partitioned.");
    EXPECT_EQ(r.text(17, 26, 26), "Press any key to continue.");
    EXPECT_TRUE(r.commands.empty());
    EXPECT_EQ(tm.cmos(), before);
}

TEST(Slicehd, ExistingPartitionsWarnAndNLeavesAllAlone) {
    Partitioned d({{0x04, 17, 100 * CYL}});
    const auto mbr = preprig::read_sector(d.tm.dir() / "hd0.img", 0);
    const auto before = d.tm.cmos();
    RunResult r = harness::run_keys(d.tm.dir(), "SLICEHD", "Down,Enter");
    EXPECT_EQ(r.text(13, 10, 51), "    ***** WARNING ***** WARNING ***** WARNING *****");
    EXPECT_EQ(r.text(18, 10, 34), "and repartition the disk? (Y/N)   ");
    EXPECT_EQ(r.cursor_row, 18);
    EXPECT_EQ(r.cursor_col, 47);
    r = harness::run_keys(d.tm.dir(), "SLICEHD", "Down,Enter,\"q\",\"n\"");
    EXPECT_EQ(r.text(8, 50, 14), "<AUTO; LARGE> ");  // back in the menu
    EXPECT_EQ(preprig::read_sector(d.tm.dir() / "hd0.img", 0), mbr);
    EXPECT_EQ(d.tm.cmos(), before);
    EXPECT_TRUE(r.commands.empty());
}

TEST(Slicehd, AutomaticClearsTheTableSetsTheFlagAndRunsFdisk) {
    Partitioned d({{0x04, 17, 100 * CYL}});
    // Without the set-up diskette FDISK's keystroke file is missing: FDISK
    // does not run, so what SLICEHD did itself stays to be seen.
    RunResult r = harness::run_script(d.tm.dir(), "SLICEHD", "eject A:\nDown\nEnter\n\"Y\"\n\"y\"\n");
    ASSERT_TRUE(r.error.empty()) << r.error;
    EXPECT_TRUE(ran(r, "fdisk <a:\\setup\\fdsk1_sg.key")) << commands(r);
    const auto mbr = preprig::read_sector(d.tm.dir() / "hd0.img", 0);
    for (int i = 382; i <= 510; ++i) EXPECT_EQ(mbr[size_t(i)], 0) << i;
    EXPECT_EQ(mbr[511], 0xAA);
    auto b = d.tm.cmos();
    EXPECT_EQ(b[hw::CMOS_EQUIPMENT_INFO] & 0x04, 0x04);
    unsigned sum = 0;
    for (int i = 0x10; i <= 0x2D; ++i) sum += b[size_t(i)];
    EXPECT_EQ((b[hw::CMOS_CHECKSUM_HI] << 8) | b[hw::CMOS_CHECKSUM_LO], int(sum & 0xFFFF));
}

// ---------------------------------------------------------------- SYSLOAD

TEST(Sysload, MenuAndRamdriveEntry) {
    Partitioned d({{0x04, 17, 100 * CYL}});
    RunResult r = harness::run_keys(d.tm.dir(), "SYSLOAD", "");
    EXPECT_EQ(r.text(3, 6, 65), cd(20) + " Copy System Files Menu " + cd(21));
    EXPECT_EQ(r.text(9, 47, 33), std::string("<NO>                              ").substr(0, 33));
    r = harness::run_keys(d.tm.dir(), "SYSLOAD", "Down,Down,Enter,End,Enter,\"99999\",Enter");
    EXPECT_EQ(r.text(9, 47, 33), std::string("<YES> (9999 KB, extended memory)   ").substr(0, 33));
    r = harness::run_keys(d.tm.dir(), "SYSLOAD", "Down,Down,Enter,Down,Enter,\"385\",Enter");
    const std::string msg = " Value must be from 1 to 384.  Press any key to continue...";
    EXPECT_EQ(r.text(18, 6, int(msg.size())), msg);
    EXPECT_TRUE(r.attrs_are(18, 6, int(msg.size()), 0x70));
    r = harness::run_keys(d.tm.dir(), "SYSLOAD", "Down,Down,Enter,Down,Enter,\"385\",Enter,Space,Backspace,\"12\",Enter");
    EXPECT_EQ(r.text(9, 47, 33), std::string("<YES> (12 KB)                    ").substr(0, 33));
    r = harness::run_keys(d.tm.dir(), "SYSLOAD", "Down,Down,Enter,Down,Enter,Enter");
    EXPECT_EQ(r.text(9, 47, 33), std::string("<NO>                              ").substr(0, 33));
}

TEST(Sysload, NoExtendedMemoryGivesTwoLines) {
    Partitioned d({{0x04, 17, 100 * CYL}});
    d.tm.set_cmos({{hw::CMOS_MEM_EXTMEM2_LOW, 0}, {hw::CMOS_MEM_EXTMEM2_HIGH, 0}});
    RunResult r = harness::run_keys(d.tm.dir(), "SYSLOAD", "Down,Down,Enter,End");
    EXPECT_EQ(r.text(15, 23, 27), std::string(27, ' '));
    EXPECT_TRUE(r.attrs_are(14, 21, 31, 0x70));
}

TEST(Sysload, UnformattedTargetIsRefused) {
    Partitioned d({{0x04, 17, 100 * CYL}});
    RunResult r = harness::run_keys(d.tm.dir(), "SYSLOAD", "Down,Down,Down,Enter");
    EXPECT_EQ(r.text(23, 4, 71), "Cannot copy files; partition not formatted.  Press any key to continue.");
    EXPECT_TRUE(r.commands.empty());
}

// ---------------------------------------------------------------- FLOPGEN

// A machine with diskette drives of the CMOS types in `types` (A: high
// nibble); a type no drive has is only put into CMOS RAM.
std::unique_ptr<TempMachine> drives(uint8_t types) {
    const int a = types >> 4, b = types & 0x0F;
    auto tm = std::make_unique<TempMachine>([&](pc::NewOptions& o) {
        o.fda = pc::DisketteDriveType(a <= 4 ? a : 0);
        o.fdb = pc::DisketteDriveType(b <= 4 ? b : 0);
    });
    if (a > 4 || b > 4) {
        tm->set_cmos(hw::CMOS_DISKETTE_TYPES, types);
        tm->fix_checksums(true);
    }
    return tm;
}

TEST(Flopgen, MenusOfTheDrivePairs) {
    struct Case {
        uint8_t types;
        std::vector<std::string> items;
    } cases[] = {
        {0x24, {"Duplicate System Diskette ", "Make DOS Diskette (1.2MB) ", "Make DOS Diskette (360KB) ",
                "Make DOS Diskette (1.4MB) ", "Make DOS Diskette (720KB) ", "Return to Previous Menu   "}},
        {0x34, {"Duplicate System Diskette ", "Make DOS Diskette (1.4MB) ", "Make DOS Diskette (720KB) ",
                "Return to Previous Menu   "}},
        {0x00, {std::string(26, ' ')}},
        {0x50, {std::string(26, ' ')}},  // a type the table does not know counts as no drive
        {0x2F, {"Duplicate System Diskette ", "Make DOS Diskette (1.2MB) ", "Make DOS Diskette (360KB) ",
                "Return to Previous Menu   "}},  // ... on either drive
    };
    for (const Case& c : cases) {
        auto tm = drives(c.types);
        RunResult r = harness::run_keys(tm->dir(), "FLOPGEN", "End");
        SCOPED_TRACE(int(c.types));
        EXPECT_EQ(r.text(3, 6, 65), cd(16) + " Copy DOS System Diskette Menu " + cd(18));
        for (size_t i = 0; i < c.items.size(); ++i) EXPECT_EQ(r.text(7 + int(i), 23, 26), c.items[i]);
        EXPECT_TRUE(r.attrs_are(7 + int(c.items.size()) - 1, 21, 29, 0x70));
    }
}

TEST(Flopgen, FormatLinesAndOtherKeysEnd) {
    struct Case {
        uint8_t types;
        const char* keys;
        const char* line;  // null: nothing run
    } cases[] = {
        {0x10, "Down,Enter", "format A: /s/4"},
        {0x03, "Down,Enter", "format B: /s/N:9 /T:80"},
        {0x24, "Down,Enter", "format A: /s"},
        {0x24, "Enter", "diskcopy a: a:"},
        {0x24, "F1", nullptr},
        {0x24, "\"q\"", nullptr},
        {0x00, "Enter", nullptr},
    };
    for (const Case& c : cases) {
        auto tm = drives(c.types);
        RunResult r = harness::run_keys(tm->dir(), "FLOPGEN", c.keys);
        SCOPED_TRACE(c.keys);
        if (c.line) {
            EXPECT_TRUE(ran(r, c.line)) << commands(r);
        } else {
            EXPECT_TRUE(r.commands.empty()) << commands(r);
            EXPECT_FALSE(r.script_end);
        }
    }
}

}  // namespace
