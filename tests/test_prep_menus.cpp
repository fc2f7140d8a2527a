// PREPMENU's start-up flags in CMOS RAM: the discrepancy box leaves them
// for the next start, the resume flag opens the menu on formatting and is
// cleared.  The menu's screens are cases under tests/screens/prepmenu.
#include <gtest/gtest.h>

#include <string>

#include "harness.h"

namespace hw = pc::hw;

namespace {

using harness::RunResult;
using harness::TempMachine;

uint16_t standard_sum(const std::array<uint8_t, 128>& b) {
    unsigned s = 0;
    for (int i = 0x10; i <= 0x2D; ++i) s += b[size_t(i)];
    return uint16_t(s);
}

void expect_valid_checksum(const TempMachine& tm) {
    auto b = tm.cmos();
    EXPECT_EQ((b[hw::CMOS_CHECKSUM_HI] << 8) | b[hw::CMOS_CHECKSUM_LO], standard_sum(b));
}

// ---------------------------------------------------------------- PREPMENU

TEST(Prepmenu, AnyKeyAtTheBoxEndsWithTheExitMessage) {
    TempMachine tm;
    tm.set_cmos(hw::CMOS_DIAG_STATUS, 0x40);
    tm.set_cmos(hw::CMOS_EQUIPMENT_INFO, uint8_t(tm.cmos(hw::CMOS_EQUIPMENT_INFO) | 0x04));
    tm.fix_checksums(true);
    RunResult r = harness::run_keys(tm.dir(), "PREPMENU", "Space");
    EXPECT_FALSE(r.script_end);
    EXPECT_EQ(r.text(1, 0, 37), "Now exiting from VARNO Setup utility.");
    EXPECT_EQ(tm.cmos(hw::CMOS_EQUIPMENT_INFO) & 0x04, 0x04);  // the flag stays for the next start
}

TEST(Prepmenu, ResumeFlagOpensOnFormatting) {
    TempMachine tm;
    const uint8_t eq = tm.cmos(hw::CMOS_EQUIPMENT_INFO);
    tm.set_cmos(hw::CMOS_EQUIPMENT_INFO, uint8_t(eq | 0x0C));
    tm.fix_checksums(true);
    RunResult r = harness::run_keys(tm.dir(), "PREPMENU", "");
    EXPECT_TRUE(r.attrs_are(9, 21, 29, 0x70));
    EXPECT_FALSE(r.attrs_are(7, 21, 29, 0x70));
    EXPECT_EQ(r.text(19, 4, 63), "    Format a DOS partition, optionally copy MS-DOS onto it.    ");
    EXPECT_EQ(tm.cmos(hw::CMOS_EQUIPMENT_INFO), eq & 0xF3);
    expect_valid_checksum(tm);
}

TEST(Prepmenu, Bit3AloneIsNoResume) {
    TempMachine tm;
    const uint8_t eq = uint8_t((tm.cmos(hw::CMOS_EQUIPMENT_INFO) & 0xF3) | 0x08);
    tm.set_cmos(hw::CMOS_EQUIPMENT_INFO, eq);
    tm.fix_checksums(true);
    RunResult r = harness::run_keys(tm.dir(), "PREPMENU", "");
    EXPECT_TRUE(r.attrs_are(7, 21, 29, 0x70));
    EXPECT_EQ(tm.cmos(hw::CMOS_EQUIPMENT_INFO), eq);
}

}  // namespace
