// SLICEHD's unit and method lists as the operator sees them, run headless
// with key scripts.  The other screens of SLICEHD, VOLPREP, SYSLOAD and
// FLOPGEN are cases under tests/screens.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using harness::RunResult;
using harness::TempMachine;
// ---------------------------------------------------------------- SLICEHD

TEST(SlicehdScreens, MethodListHelpLinesFollowTheDiskType) {
    // Row 20 must show this for the top list line on each disk type tried; only the text for the
    // large line varies. Help texts are compared over all 63 columns, padding included, so the
    // remains of a longer text would fail the test.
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
        // Each run below starts SLICEHD again from its first screen, so each key script has to
        // repeat the Enter that opens the method list.
        TempMachine tm([&](pc::NewOptions& o) { o.hd0 = c.type; });
        RunResult r = harness::run_keys(tm.dir(), "SLICEHD", "Enter");
        ASSERT_TRUE(r.error.empty()) << r.error;
        EXPECT_EQ(r.text(16, 23, 14), "<AUTOMATIC>   ");
        EXPECT_EQ(r.text(17, 23, 14), "<AUTO: LARGE> ");
        EXPECT_EQ(r.text(18, 23, 14), "<MANUAL>      ");
        EXPECT_TRUE(r.attrs_are(17, 21, 29, 0x70));  // method 1 to start with
        EXPECT_EQ(r.text(20, 4, 63), c.large);
        // The bar opens on row 17, the first Up takes it to row 16 and the second must leave it
        // there; wrapping round would put it on row 18.
        r = harness::run_keys(tm.dir(), "SLICEHD", "Enter,Up,Up");
        EXPECT_TRUE(r.attrs_are(16, 21, 29, 0x70));
        EXPECT_EQ(r.text(20, 4, 63), m32);
        // The lower end is a stop as well: End goes to row 18 and Down must not wrap to row 16.
        r = harness::run_keys(tm.dir(), "SLICEHD", "Enter,End,Down");
        EXPECT_TRUE(r.attrs_are(18, 21, 29, 0x70));
        EXPECT_EQ(r.text(20, 4, 63), "           Partition hard disk manually using FDISK.           ");
        // Enter on the large line: the menu shows its own text for it, and
        // the list rows are blanked.
        r = harness::run_keys(tm.dir(), "SLICEHD", "Enter,Up,Down,Enter");
        EXPECT_EQ(r.text(8, 50, 14), "<AUTO; LARGE> ");
        // Blanked list rows hold NUL characters with attribute 0, not spaces, so a comparison with
        // blanks would fail here.
        EXPECT_EQ(r.text(16, 21, 29), std::string(29, '\0'));
        EXPECT_EQ(r.attr(17, 30), 0);
        EXPECT_EQ(r.text(20, 4, 63), "          Select automatic or manual disk partitioning.        ");
        r = harness::run_keys(tm.dir(), "SLICEHD", "Enter,Home,Enter");
        EXPECT_EQ(r.text(8, 50, 14), "<AUTOMATIC>   ");
    }
}

TEST(SlicehdScreens, UnitListAndTheSmallDiskOnUnitTwo) {
    // Two disks are needed for the unit item to be shown on row 7, and they differ in type so that
    // choosing the unit can affect the method.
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
    // The second Down has to stop on unit 2. The row the bar left must also go back to 0x07, or
    // two units would look selected.
    r = harness::run_keys(tm.dir(), "SLICEHD", "Enter,Down,Down");
    EXPECT_TRUE(r.attrs_are(17, 28, 10, 0x70));
    EXPECT_TRUE(r.attrs_are(16, 28, 10, 0x07));
    EXPECT_EQ(r.text(20, 4, 63), "                 Partition hard disk unit 2.                   ");
    // Unit 2 is the 20 MB disk: the method becomes automatic, and stays so
    // when unit 1 is chosen again.
    r = harness::run_keys(tm.dir(), "SLICEHD", "Enter,Down,Enter");
    EXPECT_EQ(r.text(7, 50, 3), "<2>");
    // The bar covers columns 21 to 47 only, so the value at column 50 keeps the normal attribute.
    EXPECT_EQ(r.attr(7, 50), 0x07);
    EXPECT_EQ(r.text(8, 50, 14), "<AUTOMATIC>   ");
    EXPECT_EQ(r.text(16, 28, 10), std::string(10, '\0'));
    EXPECT_EQ(r.text(20, 4, 63), "       Select which hard disk unit is to be partitioned.       ");
    // Unit 2 is taken first, then the list is opened again and Up, Enter goes back to unit 1. The
    // method must not return to the large one it started with.
    r = harness::run_keys(tm.dir(), "SLICEHD", "Enter,Down,Enter,Enter,Up,Enter");
    EXPECT_EQ(r.text(7, 50, 3), "<1>");
    EXPECT_EQ(r.text(8, 50, 14), "<AUTOMATIC>   ");
    r = harness::run_keys(tm.dir(), "SLICEHD", "Enter,Down,Esc");
    EXPECT_EQ(r.text(7, 50, 3), "<1>");
    // The manual method hides the unit item; Home then stops on item 2.
    r = harness::run_keys(tm.dir(), "SLICEHD", "Down,Enter,End,Enter,Home,Up");
    // The hidden item is overwritten with spaces, unlike a closed list, which leaves NULs. The 30
    // columns from 21 run to column 50, where the unit's value would begin.
    EXPECT_EQ(r.text(7, 21, 30), std::string(30, ' '));
    EXPECT_TRUE(r.attrs_are(8, 21, 27, 0x70));
    EXPECT_TRUE(r.attrs_are(7, 21, 27, 0x07));
}

}  // namespace
