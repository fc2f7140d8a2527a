// Lists, help lines and messages of SLICEHD, VOLPREP, SYSLOAD and FLOPGEN
// as the operator sees them, run headless with key scripts.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "harness.h"
#include "prep_rig.h"

namespace {

using harness::RunResult;
using harness::TempMachine;
using preprig::Part;

const uint32_t CYL = preprig::T2_HEADS * preprig::T2_SPT;

// A machine whose first disk (type 2) holds one DOS partition.
std::unique_ptr<TempMachine> with_partition(const std::function<void(pc::NewOptions&)>& adjust = {}) {
    auto tm = std::make_unique<TempMachine>([&](pc::NewOptions& o) {
        o.hd0 = 2;
        if (adjust) adjust(o);
    });
    preprig::write_sector(tm->dir() / "hd0.img", 0,
                          preprig::boot_record({{0x04, 17, 100 * CYL}}, preprig::T2_HEADS, preprig::T2_SPT));
    return tm;
}

// ---------------------------------------------------------------- SLICEHD

TEST(SlicehdScreens, MethodListHelpLinesFollowTheDiskType) {
    const std::string m32 = "                Create one 32 MB DOS partition.                ";
    struct Case {
        int type;
        std::string large;
    } cases[] = {
        {31, "                Create one 82 MB DOS partition.                "},
        {34, "                Create one 137 MB DOS partition.               "},
        {40, "                Create one 40 MB DOS partition.                "},
        {43, "                Create one 66 MB DOS partition.                "},
        {2, "   Create one large DOS partition, the size of the whole disk  "},
        {45, "   Create one large DOS partition, the size of the whole disk  "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        TempMachine tm([&](pc::NewOptions& o) { o.hd0 = c.type; });
        RunResult r = harness::run_keys(tm.dir(), "SLICEHD", "Enter");
        ASSERT_TRUE(r.error.empty()) << r.error;
        EXPECT_EQ(r.text(16, 23, 14), "<AUTOMATIC>   ");
        EXPECT_EQ(r.text(17, 23, 14), "<AUTO: LARGE> ");
        EXPECT_EQ(r.text(18, 23, 14), "<MANUAL>      ");
        EXPECT_TRUE(r.attrs_are(17, 21, 29, 0x70));  // method 1 to start with
        EXPECT_EQ(r.text(20, 4, 63), c.large);
        r = harness::run_keys(tm.dir(), "SLICEHD", "Enter,Up,Up");
        EXPECT_TRUE(r.attrs_are(16, 21, 29, 0x70));
        EXPECT_EQ(r.text(20, 4, 63), m32);
        r = harness::run_keys(tm.dir(), "SLICEHD", "Enter,End,Down");
        EXPECT_TRUE(r.attrs_are(18, 21, 29, 0x70));
        EXPECT_EQ(r.text(20, 4, 63), "           Partition hard disk manually using FDISK.           ");
        // Enter on the large line: the menu shows its own text for it, and
        // the list rows are blanked.
        r = harness::run_keys(tm.dir(), "SLICEHD", "Enter,Up,Down,Enter");
        EXPECT_EQ(r.text(8, 50, 14), "<AUTO; LARGE> ");
        EXPECT_EQ(r.text(16, 21, 29), std::string(29, '\0'));
        EXPECT_EQ(r.attr(17, 30), 0);
        EXPECT_EQ(r.text(20, 4, 63), "          Select automatic or manual disk partitioning.        ");
        r = harness::run_keys(tm.dir(), "SLICEHD", "Enter,Home,Enter");
        EXPECT_EQ(r.text(8, 50, 14), "<AUTOMATIC>   ");
    }
}

TEST(SlicehdScreens, UnitListAndTheSmallDiskOnUnitTwo) {
    TempMachine tm([](pc::NewOptions& o) {
        o.hd0 = 40;
        o.hd1 = 39;
    });
    RunResult r = harness::run_keys(tm.dir(), "SLICEHD", "");
    EXPECT_EQ(r.text(7, 23, 27), "Select Disk Unit Number:   ");
    EXPECT_EQ(r.text(7, 50, 3), "<1>");
    EXPECT_TRUE(r.attrs_are(7, 21, 27, 0x70));
    EXPECT_EQ(r.text(20, 4, 63), "       Select which hard disk unit is to be partitioned.       ");
    r = harness::run_keys(tm.dir(), "SLICEHD", "Enter");
    EXPECT_EQ(r.text(16, 30, 6), "unit 1");
    EXPECT_EQ(r.text(17, 30, 6), "unit 2");
    EXPECT_TRUE(r.attrs_are(16, 28, 10, 0x70));
    EXPECT_EQ(r.text(20, 4, 63), "                 Partition hard disk unit 1.                   ");
    r = harness::run_keys(tm.dir(), "SLICEHD", "Enter,Down,Down");
    EXPECT_TRUE(r.attrs_are(17, 28, 10, 0x70));
    EXPECT_TRUE(r.attrs_are(16, 28, 10, 0x07));
    EXPECT_EQ(r.text(20, 4, 63), "                 Partition hard disk unit 2.                   ");
    // Unit 2 is the 20 MB disk: the method becomes automatic, and stays so
    // when unit 1 is chosen again.
    r = harness::run_keys(tm.dir(), "SLICEHD", "Enter,Down,Enter");
    EXPECT_EQ(r.text(7, 50, 3), "<2>");
    EXPECT_EQ(r.attr(7, 50), 0x07);
    EXPECT_EQ(r.text(8, 50, 14), "<AUTOMATIC>   ");
    EXPECT_EQ(r.text(16, 28, 10), std::string(10, '\0'));
    EXPECT_EQ(r.text(20, 4, 63), "       Select which hard disk unit is to be partitioned.       ");
    r = harness::run_keys(tm.dir(), "SLICEHD", "Enter,Down,Enter,Enter,Up,Enter");
    EXPECT_EQ(r.text(7, 50, 3), "<1>");
    EXPECT_EQ(r.text(8, 50, 14), "<AUTOMATIC>   ");
    r = harness::run_keys(tm.dir(), "SLICEHD", "Enter,Down,Esc");
    EXPECT_EQ(r.text(7, 50, 3), "<1>");
    // The manual method hides the unit item; Home then stops on item 2.
    r = harness::run_keys(tm.dir(), "SLICEHD", "Down,Enter,End,Enter,Home,Up");
    EXPECT_EQ(r.text(7, 21, 30), std::string(30, ' '));
    EXPECT_TRUE(r.attrs_are(8, 21, 27, 0x70));
    EXPECT_TRUE(r.attrs_are(7, 21, 27, 0x07));
}

TEST(SlicehdScreens, NoFixedDisk) {
    TempMachine tm;
    RunResult r = harness::run_keys(tm.dir(), "SLICEHD", "");
    EXPECT_EQ(r.text(23, 10, 53), "No fixed disks connected.  Press any key to continue.");
    r = harness::run_keys(tm.dir(), "SLICEHD", "Space");
    EXPECT_FALSE(r.script_end);
    EXPECT_EQ(r.cursor_row, 4);
    EXPECT_EQ(r.cursor_col, 0);
}

// ------------------------------------------------------ partition discovery

TEST(DiscoveryScreens, DisksCountedFromRegister12) {
    struct Case {
        uint8_t types;
        const char* message;  // null: the menu
    } cases[] = {
        {0x20, nullptr},                                                   // one disk
        {0x00, "No fixed disks connected.  Press any key to continue."},   // no disk read
        {0x22, "Cannot access fixed disk.  Press any key to continue."},   // disk 2 does not answer
        {0x02, "Cannot access fixed disk.  Press any key to continue."},   // counts as two disks
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.types));
        auto tm = with_partition();
        tm->set_cmos(0x12, c.types);
        tm->fix_checksums(true);
        for (const char* prog : {"VOLPREP", "SYSLOAD"}) {
            SCOPED_TRACE(prog);
            RunResult r = harness::run_keys(tm->dir(), prog, "");
            ASSERT_TRUE(r.error.empty()) << r.error;
            if (c.message) {
                EXPECT_EQ(r.text(23, 10, int(strlen(c.message))), c.message);
                EXPECT_EQ(r.text(3, 6, 10), std::string(10, ' '));  // no menu
            } else {
                EXPECT_EQ(r.text(7, 47, 3), "<C>");
            }
        }
    }
}

// ---------------------------------------------------------------- VOLPREP

TEST(VolprepScreens, AfterFormatBackOnTheSameItem) {
    auto tm = with_partition();
    // FORMAT asks for confirmation; "n" ends it without formatting.
    RunResult r = harness::run_keys(tm->dir(), "VOLPREP", "Down,Enter,End,Enter,Down,Down,Enter,\"n\",Enter");
    ASSERT_TRUE(r.error.empty()) << r.error;
    EXPECT_EQ(r.commands, std::vector<std::string>{"FORMAT   C:/V  "});
    EXPECT_EQ(r.text(23, 10, 26), "Press any key to continue.");
    EXPECT_NE(r.screen().find("Proceed with Format (Y/N)? n"), std::string::npos) << r.screen();
    r = harness::run_keys(tm->dir(), "VOLPREP", "Down,Enter,End,Enter,Down,Down,Enter,\"n\",Enter,Space");
    EXPECT_TRUE(r.attrs_are(10, 21, 26, 0x70));
    EXPECT_EQ(r.text(20, 4, 63), "          Format the selected hard disk partition.             ");
    EXPECT_EQ(r.text(8, 47, 5), "<NO> ");  // the choices survive the format
    EXPECT_EQ(r.text(23, 10, 53), "Press ENTER to select option, or press ESC to cancel.");
    r = harness::run_keys(tm->dir(), "VOLPREP", "Down,Enter,End,Enter,Down,Down,Enter,\"n\",Enter,Space,Esc");
    EXPECT_FALSE(r.script_end);
    EXPECT_EQ(r.cursor_row, 4);
    EXPECT_EQ(r.cursor_col, 0);
}

// ---------------------------------------------------------------- SYSLOAD

TEST(SysloadScreens, AnsiAndRamdriveLists) {
    auto tm = with_partition();
    RunResult r = harness::run_keys(tm->dir(), "SYSLOAD", "Down,Enter");
    EXPECT_EQ(r.text(16, 20, 44), "NO    Do not include ANSI.SYS in CONFIG.SYS.");
    EXPECT_EQ(r.text(17, 20, 37), "YES   Include ANSI.SYS in CONFIG.SYS.");
    EXPECT_TRUE(r.attrs_are(16, 19, 5, 0x70));
    r = harness::run_keys(tm->dir(), "SYSLOAD", "Down,Enter,Down,Enter,Enter");
    EXPECT_TRUE(r.attrs_are(17, 19, 5, 0x70));  // opens on the current setting
    r = harness::run_keys(tm->dir(), "SYSLOAD", "Down,Enter,Down,Enter");
    EXPECT_EQ(r.text(8, 47, 5), "<YES>");
    EXPECT_EQ(r.text(16, 20, 44), std::string(44, ' '));
    r = harness::run_keys(tm->dir(), "SYSLOAD", "Down,Enter,Down,Esc");
    EXPECT_EQ(r.text(8, 47, 5), "<NO> ");

    const char* helps[] = {"          Do NOT include RAMDRIVE.SYS in CONFIG.SYS.           ",
                           "      Include RAMDRIVE.SYS in CONFIG.SYS; use base memory.     ",
                           "    Include RAMDRIVE.SYS in CONFIG.SYS; use extended memory.   "};
    const char* keys[] = {"Down,Down,Enter", "Down,Down,Enter,Down", "Down,Down,Enter,End"};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(keys[i]);
        r = harness::run_keys(tm->dir(), "SYSLOAD", keys[i]);
        EXPECT_EQ(r.text(13, 23, 11), "No RAMDRIVE");
        EXPECT_EQ(r.text(14, 23, 23), "Include RAMDRIVE (base)");
        EXPECT_EQ(r.text(15, 23, 27), "Include RAMDRIVE (extended)");
        EXPECT_TRUE(r.attrs_are(13 + i, 21, 31, 0x70));
        EXPECT_EQ(r.text(20, 4, 63), helps[i]);
        EXPECT_TRUE(r.attrs_are(20, 4, 63, 0x70));
    }
    // An extended-memory RAM disk reopens the list on its line.
    r = harness::run_keys(tm->dir(), "SYSLOAD", "Down,Down,Enter,End,Enter,\"64\",Enter,Enter");
    EXPECT_TRUE(r.attrs_are(15, 21, 31, 0x70));
    r = harness::run_keys(tm->dir(), "SYSLOAD", "Down,Down,Enter,End,Enter,\"64\",Enter,Enter,Esc");
    EXPECT_EQ(r.text(9, 47, 33), "<YES> (64 KB, extended memory)   ");
    EXPECT_EQ(r.text(13, 23, 11), std::string(11, ' '));
}

TEST(SysloadScreens, SizeEntry) {
    auto tm = with_partition();
    const std::string base = "Down,Down,Enter,Down,Enter";
    RunResult r = harness::run_keys(tm->dir(), "SYSLOAD", base);
    EXPECT_EQ(r.text(17, 15, 38), "Specify Virtual Disk Size in KB:      ");
    EXPECT_EQ(r.text(18, 29, 35), " Acceptable range: 1 - 384.        ");
    EXPECT_EQ(r.cursor_row, 17);
    EXPECT_EQ(r.cursor_col, 48);
    EXPECT_TRUE(r.cursor_visible);
    struct Case {
        const char* keys;
        const char* field;  // at (17, 48)
        int cursor_col;
    } cases[] = {
        {",\"12345\"", "1234", 52},            // a fifth digit is ignored
        {",Backspace,\"7\"", "7   ", 49},      // Backspace on an empty entry does nothing
        {",\"123\",Backspace", "12  ", 50},
        {",\"9a-\"", "9   ", 49},             // other keys are ignored
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        r = harness::run_keys(tm->dir(), "SYSLOAD", base + c.keys);
        EXPECT_EQ(r.text(17, 48, 4), c.field);
        EXPECT_EQ(r.cursor_col, c.cursor_col);
    }
    struct Result {
        const char* keys;
        const char* value;
    } results[] = {
        {",\"384\",Enter", "<YES> (384 KB)"},
        {",\"38\",Esc", "<NO>"},
        {",\"0\",Enter,Space,\"1\",Enter", "<YES> (1 KB)"},
    };
    for (const Result& c : results) {
        SCOPED_TRACE(c.keys);
        r = harness::run_keys(tm->dir(), "SYSLOAD", base + c.keys);
        // The value, then blanks to the end of the row.
        const std::string want = c.value + std::string(33 - strlen(c.value), ' ');
        EXPECT_EQ(r.text(9, 47, 33), want);
        EXPECT_FALSE(r.cursor_visible);
    }
    // After the range message a key clears it and a fresh entry starts.
    r = harness::run_keys(tm->dir(), "SYSLOAD", base + ",\"0\",Enter");
    EXPECT_EQ(r.beeps, 1u);
    r = harness::run_keys(tm->dir(), "SYSLOAD", base + ",\"0\",Enter,Space");
    EXPECT_EQ(r.text(18, 6, 23), std::string(23, ' '));
    EXPECT_EQ(r.text(18, 29, 35), " Acceptable range: 1 - 384.        ");
    EXPECT_EQ(r.text(17, 48, 4), "    ");
    EXPECT_EQ(r.cursor_col, 48);
}

// ---------------------------------------------------------------- FLOPGEN

TEST(FlopgenScreens, MenuOfEveryDrivePair) {
    const std::string D = "Duplicate System Diskette ", R = "Return to Previous Menu   ";
    const std::string K360 = "Make DOS Diskette (360KB) ", K12 = "Make DOS Diskette (1.2MB) ",
                      K720 = "Make DOS Diskette (720KB) ", K14 = "Make DOS Diskette (1.4MB) ";
    const std::vector<std::string> none = {std::string(26, ' ')};
    // [A type][B type]
    const std::vector<std::string> menus[5][5] = {
        {none, {D, K360, R}, {D, K12, K360, R}, {D, K720, R}, {D, K14, K720, R}},
        {{D, K360, R}, {D, K360, R}, {D, K12, K360, R}, {D, K360, K720, R}, {D, K360, K14, K720, R}},
        {{D, K12, K360, R}, {D, K12, K360, R}, {D, K12, K360, R}, {D, K12, K360, K720, R},
         {D, K12, K360, K14, K720, R}},
        {{D, K720, R}, {D, K720, K360, R}, {D, K720, K12, K360, R}, {D, K720, R}, {D, K14, K720, R}},
        {{D, K14, K720, R}, {D, K14, K720, K360, R}, {D, K14, K720, K12, K360, R}, {D, K14, K720, R},
         {D, K14, K720, R}},
    };
    for (int a = 0; a <= 4; ++a) {
        for (int b = 0; b <= 4; ++b) {
            SCOPED_TRACE(std::to_string(a) + "/" + std::to_string(b));
            TempMachine tm([&](pc::NewOptions& o) {
                o.fda = a;
                o.fdb = b;
            });
            const auto& items = menus[a][b];
            RunResult r = harness::run_keys(tm.dir(), "FLOPGEN", "End,Down");
            ASSERT_TRUE(r.error.empty()) << r.error;
            for (int i = 0; i < 6; ++i)
                EXPECT_EQ(r.text(7 + i, 23, 26), i < int(items.size()) ? items[size_t(i)] : std::string(26, ' '))
                    << "item " << i;
            // End (and Down past it) stops on the last item.
            const int last = int(items.size()) - 1;
            EXPECT_TRUE(r.attrs_are(7 + last, 21, 29, 0x70));
            EXPECT_EQ(r.text(20, 4, 63), last == 0 ? std::string(63, ' ')
                                                   : "   Exit this menu and return to the System Preparation Menu.   ");
        }
    }
}

TEST(FlopgenScreens, HelpLinesOfTheItems) {
    TempMachine tm([](pc::NewOptions& o) {
        o.fda = 2;
        o.fdb = 4;
    });
    const char* helps[] = {
        "      Make an exact duplicate of the DOS System Diskette.      ",
        "  Make a simplified DOS System Diskette on a 1.2 MB diskette.  ",
        "  Make a simplified DOS System Diskette on a 360 KB diskette.  ",
        "  Make a simplified DOS System Diskette on a 1.44 MB diskette. ",
        "  Make a simplified DOS System Diskette on a 720 KB diskette.  ",
        "   Exit this menu and return to the System Preparation Menu.   ",
    };
    std::string keys = "Home";
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        RunResult r = harness::run_keys(tm.dir(), "FLOPGEN", keys);
        EXPECT_EQ(r.text(20, 4, 63), helps[i]);
        EXPECT_TRUE(r.attrs_are(7 + i, 21, 29, 0x70));
        if (i > 0) {
            EXPECT_TRUE(r.attrs_are(6 + i, 21, 29, 0x07));
        }
        keys += ",Down";
    }
    // Enter on Return ends FLOPGEN without running anything.
    RunResult r = harness::run_keys(tm.dir(), "FLOPGEN", "End,Enter");
    EXPECT_FALSE(r.script_end);
    EXPECT_TRUE(r.commands.empty());
}

}  // namespace
