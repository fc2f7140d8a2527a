// The suite edition of utils (the preparation programs'), where it differs
// from the setup edition: its title line, and the fixed disk routines that
// copy the BIOS table only and name the drive by a unit text.  Called
// directly on bound headless machines.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "disk_utils_cases.h"
#include "harness.h"
#include "pc/api.h"
#include "pc/disks.h"
#include "pc/machine.h"
#include "pc/video.h"
#include "utils.h"

namespace {

using harness::BoundMachine;
using harness::TempMachine;

pc::DiskSystem& disks() { return pc::current_machine().disks(); }

std::string row_text(int row, int col, int len) {
    std::string s;
    for (int c = col; c < col + len; ++c) s += char(pc::current_machine().video().cell(row, c).ch);
    return s;
}

int fill_dpb(utils::DPB_FORM& d, int unit) {
    return utils::build_dpb(&d, unit, &d.num_cylinders, &d.num_heads, &d.junk1, &d.write_precomp_cyl, &d.junk2,
                            &d.control_byte, &d.junk3, &d.junk4, &d.junk5, &d.landing_zone, &d.sect_per_track,
                            &d.junk6);
}

using disk_utils_cases::table_1to1;

TEST(UtilsTitle, SuiteEditionHasItsTitleLine) {
    EXPECT_EQ(std::string(utils::rev_title), "QEV SETUP Utility" + std::string(36, ' ') + "VARNO Revision 2.00");

    TempMachine tm;
    BoundMachine bm(tm.dir());
    utils::display_rev();
    const int len = int(std::strlen(utils::rev_title));
    EXPECT_EQ(row_text(0, 3, len), std::string(utils::rev_title));
    EXPECT_EQ(pc::current_machine().video().cell(0, 3).attr, 7);
}

TEST(SuiteDiskUtils, BuildDpbCopiesTheBiosTable) {
    TempMachine tm([](pc::NewOptions& o) { o.hd0 = 40; });
    BoundMachine bm(tm.dir());
    utils::DPB_FORM d;
    std::memset(&d, 0x55, sizeof d);
    EXPECT_EQ(fill_dpb(d, 0), 0);
    disk_utils_cases::expect_type_40_fields(d);
    // Every byte of it: the sixteen of the table vector 41h points at.
    const uint16_t off = pc::peekw(0, 0x41 * 4), seg = pc::peekw(0, 0x41 * 4 + 2);
    unsigned char table[sizeof d];
    for (size_t i = 0; i < sizeof table; ++i) table[i] = pc::peekb(seg, uint16_t(off + i));
    EXPECT_EQ(0, std::memcmp(&d, table, sizeof d));
}

TEST(SuiteDiskUtils, HighCapacityDriveGetsTheBiosTableToo) {
    // The setup edition asks the controller for this drive's geometry; the
    // suite edition only ever copies the BIOS table.
    TempMachine tm([](pc::NewOptions& o) { o.hd0 = 33; });
    BoundMachine bm(tm.dir());
    utils::DPB_FORM d;
    std::memset(&d, 0, sizeof d);
    EXPECT_EQ(fill_dpb(d, 0), 0);
    EXPECT_EQ(int(d.num_heads), 16);
    EXPECT_EQ(int(d.sect_per_track), 63);
}

TEST(SuiteDiskUtils, UnitTextNamesTheDriveAndTheCylinderWrapsToTenBits) {
    // Unit text "1" is drive 0x80, "2" drive 0x81 (absent here).
    TempMachine tm([](pc::NewOptions& o) { o.hd0 = 2; });
    BoundMachine bm(tm.dir());
    auto bad = table_1to1(17, 16);  // last position bad
    EXPECT_EQ(utils::format(1024 + 10, 1, bad.data(), "1"), 0);
    EXPECT_TRUE(disks().track_state(0, 10, 1)->bad[16]);
    EXPECT_EQ(utils::verify(1024 + 10, 1, "1") >> 8, 0x0A);
    EXPECT_EQ(utils::verify(0, 0, "1"), 0);
    EXPECT_NE(utils::verify(0, 0, "2"), 0);
    EXPECT_EQ(utils::head_restore(0, 0, "1"), 0);
    auto good = table_1to1(17);
    EXPECT_EQ(utils::format(1024 + 10, 1, good.data(), "1"), 0);
    EXPECT_FALSE(disks().track_state(0, 10, 1)->bad[16]);
    EXPECT_EQ(utils::format(0, 0, good.data(), "2") >> 8, 0x01);
}

}  // namespace
