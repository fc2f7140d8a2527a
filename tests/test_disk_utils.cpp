// The fixed disk routines of utils in the setup edition (HWSETUP's), called
// on bound headless machines; the suite edition's forms are in
// test_suite_utils.cpp.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "disk_utils_cases.h"
#include "harness.h"
#include "pc/api.h"
#include "pc/disks.h"
#include "pc/machine.h"
#include "utils.h"

using harness::BoundMachine;
using harness::TempMachine;

namespace {

// The machine is looked up again at each call, so a BoundMachine must be alive in the calling
// test.
pc::DiskSystem& disks() { return pc::current_machine().disks(); }

// Hands build_dpb a pointer to each field of `d`. The return value tells where the geometry came
// from: the tests below expect 0 for an ordinary drive, read from the BIOS table, and 1 when the
// controller supplied it.
int fill_dpb(utils::DPB_FORM& d, int unit) {
    return utils::build_dpb(0, &d, unit, &d.num_cylinders, &d.num_heads, &d.junk1, &d.write_precomp_cyl,
                            &d.junk2, &d.control_byte, &d.junk3, &d.junk4, &d.junk5, &d.landing_zone,
                            &d.sect_per_track, &d.junk6);
}

using disk_utils_cases::table_1to1;

// Points vector 46h at a table of our own in low memory.
void second_table(int heads, int spt) {
    // Clearing the 16 bytes first keeps values of an earlier case out of the table.
    for (int i = 0; i < 16; ++i) pc::pokeb(0x0050, uint16_t(i), 0);
    // Byte 2 is the head count and byte 14 the sectors per track, as in the tables the BIOS itself
    // sets up.
    pc::pokeb(0x0050, 2, uint8_t(heads));
    pc::pokeb(0x0050, 14, uint8_t(spt));
    // The vector lies at 0x46 * 4 = 0x118, offset word first and segment word after it, and ends
    // up as 0050:0000.
    pc::pokew(0, 0x46 * 4, 0);
    pc::pokew(0, 0x46 * 4 + 2, 0x0050);
}

}  // namespace

TEST(DiskUtils, IdentifyHiCapNeedsSixteenHeadsAndSixtyThreeSectors) {
    TempMachine tm([](pc::NewOptions& o) { o.hd0 = 2; });
    BoundMachine bm(tm.dir());
    // 16/17 and 15/63 each miss one half of the condition, so a check of heads or sectors alone
    // would fail here. 0/0 stands for an empty table.
    struct Case {
        int heads, spt, expected;
    } cases[] = {{16, 63, 1}, {16, 17, 0}, {15, 63, 0}, {0, 0, 0}};
    for (const Case& c : cases) {
        second_table(c.heads, c.spt);
        EXPECT_EQ(utils::IdentifyHiCap(1), c.expected) << c.heads << "/" << c.spt;
        EXPECT_EQ(utils::IdentifyHiCap(3), c.expected) << "any unit but 0 uses vector 46h";
        // Unit 0 keeps the table of its own type 2 drive, with 4 heads and 17 sectors, whatever
        // vector 46h points at.
        EXPECT_EQ(utils::IdentifyHiCap(0), 0);
    }
}

TEST(DiskUtils, BuildDpbCopiesTheBiosTable) {
    TempMachine tm([](pc::NewOptions& o) { o.hd0 = 40; });
    BoundMachine bm(tm.dir());
    utils::DPB_FORM d;
    // The 0x55 fill makes a field that build_dpb leaves alone recognizable afterwards.
    std::memset(&d, 0x55, sizeof d);
    EXPECT_EQ(fill_dpb(d, 0), 0);
    disk_utils_cases::expect_type_40_fields(d);
}

TEST(DiskUtils, HighCapacityGeometryComesFromTheController) {
    TempMachine tm([](pc::NewOptions& o) { o.hd0 = 33; });
    BoundMachine bm(tm.dir());
    utils::DPB_FORM d;
    std::memset(&d, 0x55, sizeof d);
    // A result of 1 means the values came from controller queries instead of the BIOS table.
    EXPECT_EQ(fill_dpb(d, 0), 1);
    EXPECT_EQ(int(d.num_cylinders), 1207 - 1);  // one less than the controller reports
    EXPECT_EQ(int(d.num_heads), 15);
    EXPECT_EQ(int(d.junk1) & 0xFF, 0);          // the high byte of the 16-bit head count
    EXPECT_EQ(int(d.sect_per_track), 35);
    EXPECT_EQ(int(d.junk6), 0);
    EXPECT_EQ(uint16_t(d.write_precomp_cyl), 0x5555);  // not touched
    EXPECT_EQ(uint16_t(d.landing_zone), 0x5555);

    utils::get_physical(0);  // called on its own: no fields to fill, nothing written
}

TEST(DiskUtils, SecondUnitIsSelectedForItsControllerQueries) {
    // Unit 0 is an ordinary drive (it refuses the query); unit 1 answers.
    TempMachine tm([](pc::NewOptions& o) {
        o.hd0 = 2;
        o.hd1 = 33;
    });
    BoundMachine bm(tm.dir());
    utils::DPB_FORM d;
    std::memset(&d, 0x55, sizeof d);
    EXPECT_EQ(fill_dpb(d, 1), 1);
    EXPECT_EQ(int(d.num_cylinders), 1207 - 1);
    EXPECT_EQ(int(d.num_heads), 15);
    EXPECT_EQ(int(d.sect_per_track), 35);
    // The drive/head register still holds the last selection: 0xA0 plus 0x10 for drive 1. The mask
    // drops the head number in the low four bits.
    EXPECT_EQ(pc::inp(0x1F6) & 0xF0, 0xB0);
    // The same structure is filled again, so the 4 heads of the type 2 drive must replace the 15
    // from unit 1.
    EXPECT_EQ(fill_dpb(d, 0), 0);
    EXPECT_EQ(int(d.num_heads), 4);

    // One sector fewer than the 35 per track that the controller reports.
    auto t = table_1to1(34);
    // With the cylinder count cut to 1206, cylinder 1205 is the last one used, and head 14 is the
    // last of 15.
    EXPECT_EQ(utils::recal_hicap(1205, 14, t.data(), 1, 34), 0);
    EXPECT_EQ(utils::format_hicap(1100, 14, t.data(), 1, 34), 0);
    EXPECT_TRUE(disks().track_state(1, 1100, 14)->formatted);
}

TEST(DiskUtils, BiosCylinderWrapsToTenBitsControllerTakesTheFullValue) {
    TempMachine tm([](pc::NewOptions& o) { o.hd0 = 2; });
    BoundMachine bm(tm.dir());
    auto t = table_1to1(17, 16);  // last position bad
    // 1034 is 0x40A; its low ten bits are 10, so the BIOS formats cylinder 10.
    EXPECT_EQ(utils::format(1024 + 10, 1, t.data(), 0), 0);
    EXPECT_TRUE(disks().track_state(0, 10, 1)->bad[16]);
    // verify of the bad sector fails with the BIOS word (status high).
    const int v = utils::verify(1024 + 10, 1, 17, 0);
    // verify returns the BIOS word with the status in the high byte; 0x0A is the bad sector flag.
    EXPECT_EQ(v >> 8, 0x0A);
    // Sixteen sectors stop just short of the flagged one at the last position.
    EXPECT_EQ(utils::verify(1024 + 10, 1, 16, 0), 0);
    EXPECT_EQ(utils::head_restore(2048 + 10, 1, 0), 0);
    std::vector<unsigned char> buf(17 * 512);
    EXPECT_EQ(utils::disk_read_track(1024 + 10, 1, 0, 16, buf.data()), 0);
    // Here the status comes back as the plain value, not in the high byte as with verify.
    EXPECT_EQ(utils::disk_read_track(10, 1, 0, 17, buf.data()), 0x0A);
}

TEST(DiskUtils, HighCapacityFormatThroughTheController) {
    TempMachine tm([](pc::NewOptions& o) {
        o.hd0 = 33;
        o.blank_disks = true;
    });
    BoundMachine bm(tm.dir());
    auto t = table_1to1(34);
    EXPECT_EQ(utils::recal_hicap(1205, 14, t.data(), 0, 34), 0);
    EXPECT_EQ(utils::format_hicap(1100, 14, t.data(), 0, 34), 0);
    EXPECT_TRUE(disks().track_state(0, 1100, 14)->formatted);
    // 1100 cut to ten bits would be 76. The disk starts blank, so a formatted track there would
    // show that the cylinder had been truncated.
    EXPECT_FALSE(disks().track_state(0, 1100 - 1024, 14)->formatted);
    EXPECT_EQ(disks().track_state(0, 1100, 14)->sector_ids.size(), 34u);
    EXPECT_EQ(utils::format_hicap(1207, 0, t.data(), 0, 34), 1);  // beyond the drive
    EXPECT_EQ(utils::format_hicap(0, 0, t.data(), 1, 34), 1);     // no second unit

    // The reset leaves the controller busy until the BIOS reset ends it.
    utils::reset_hicap(0x80);
    // 0x50 is drive ready and seek complete with the busy bit 0x80 clear, so the busy state is
    // over once reset_hicap has returned.
    EXPECT_EQ(pc::inp(0x1F7), 0x50);
    EXPECT_EQ(utils::reset_drive(0x80), 0);
}

TEST(DiskUtils, ControllerThatNeverAnswersDoesNotHang) {
    TempMachine tm([](pc::NewOptions& o) { o.hd0 = 0; });
    BoundMachine bm(tm.dir());
    // 0xFF has the busy bit set and nothing will clear it, so a wait loop without a limit would
    // never end in the calls below.
    ASSERT_EQ(pc::inp(0x1F7), 0xFF);  // floating bus: busy for ever
    auto t = table_1to1(34);
    EXPECT_EQ(utils::hicap_query(0x31), 0);
    EXPECT_EQ(utils::format_hicap(0, 0, t.data(), 0, 34), 1);
    EXPECT_NE(utils::recal_hicap(0, 0, t.data(), 0, 34), 0);
    EXPECT_EQ(utils::reset_drive(0x80), 1);
}

TEST(DiskUtils, BootRecordOfEitherDisk) {
    TempMachine tm([](pc::NewOptions& o) {
        o.hd0 = 2;
        o.hd1 = 39;
    });
    BoundMachine bm(tm.dir());
    unsigned char mark[512] = {}, buf[512];
    for (int unit = 0; unit < 2; ++unit) {
        mark[0] = uint8_t(0xA0 + unit);
        mark[510] = 0x55;
        mark[511] = 0xAA;
        // The marks go in through the block device, not through put_mbr, so get_mbr is checked
        // against an independent path.
        ASSERT_EQ(disks().fixed_disk(unit)->write(0, 1, mark), 0);
    }
    // Disk 2 is read first: a routine that ignored its disk number would return 0xA0 here.
    EXPECT_EQ(utils::get_mbr(buf, 2), 0);
    EXPECT_EQ(buf[0], 0xA1);  // disk 2 is BIOS drive 0x81
    EXPECT_EQ(utils::get_mbr(buf, 1), 0);
    EXPECT_EQ(buf[0], 0xA0);
    buf[0] = 0xEE;
    EXPECT_EQ(utils::put_mbr(buf, 2), 0);
    // Read back through the block device, so a put_mbr and get_mbr that share a mistake cannot
    // hide it.
    disks().fixed_disk(1)->read(0, 1, mark);
    EXPECT_EQ(mark[0], 0xEE);
    EXPECT_EQ(utils::reset_drive(0x81), 0);
}

TEST(DiskUtils, BootRecordFailures) {
    TempMachine tm([](pc::NewOptions& o) {
        o.hd0 = 2;
        o.blank_disks = true;
    });
    BoundMachine bm(tm.dir());
    unsigned char buf[512];
    EXPECT_EQ(utils::get_mbr(buf, 1), 2);  // unformatted
    EXPECT_EQ(utils::put_mbr(buf, 1), 2);
    // A missing drive gives 2 as well, although int 13h answers 0x01 for one, so this value does
    // not tell a caller which failure occurred.
    EXPECT_EQ(utils::get_mbr(buf, 2), 2);  // no second disk
    EXPECT_EQ(utils::reset_drive(0x81), 1);
    EXPECT_EQ(utils::disk_read_track(0, 0, 0, 17, buf), 0x02);
}
