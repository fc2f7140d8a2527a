// HWCHECK's exit code for the configuration and disk states it reports.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"

namespace hw = pc::hw;

namespace {

using harness::TempMachine;

struct Case {
    const char* what;
    int board;
    int hd0, hd1;  // fixed disks that exist in the machine
    std::vector<std::pair<int, uint8_t>> regs;  // raw CMOS bytes, OR-ed in
    int exit_code;
};

TEST(Hwcheck, ExitCodeComposedFromCmosAndDisks) {
    const Case cases[] = {
        {"all clean", 1, 0, 0, {}, 0},
        {"diagnostic status 0x40", 1, 0, 0, {{hw::CMOS_DIAG_STATUS, 0x40}}, 0x40},
        {"every diagnostic bit", 1, 0, 0, {{hw::CMOS_DIAG_STATUS, 0xF7}}, 0xF7},
        {"resume flag bit 2", 1, 0, 0, {{hw::CMOS_EQUIPMENT_INFO, 0x04}}, 0x04},
        {"resume flag bit 3", 1, 0, 0, {{hw::CMOS_EQUIPMENT_INFO, 0x08}}, 0x08},
        {"resume bits and diagnostic overlap", 1, 0, 0,
         {{hw::CMOS_EQUIPMENT_INFO, 0x0C}, {hw::CMOS_DIAG_STATUS, 0x84}}, 0x8C},
        {"other equipment bits ignored", 1, 0, 0, {{hw::CMOS_EQUIPMENT_INFO, 0xF3}}, 0},
        {"extended configuration bad, board 7", 7, 0, 0, {{hw::CMOS_EXT_CONFIG, 0x08}}, 0x08},
        {"extended configuration bad, board 1", 1, 0, 0, {{hw::CMOS_EXT_CONFIG, 0x08}}, 0x08},
        {"other bits of 0x40, board 1", 1, 0, 0, {{hw::CMOS_EXT_CONFIG, 0xF7}}, 0},
        {"register 0x40 not tested on board 2", 2, 0, 0, {{hw::CMOS_EXT_CONFIG, 0x08}}, 0},
        {"register 0x40 not tested on board 0", 0, 0, 0, {{hw::CMOS_EXT_CONFIG, 0x08}}, 0},
        {"first disk configured, not there", 1, 0, 0, {{hw::CMOS_DISK_TYPES, 0x20}}, 0xFF},
        {"first disk missing beats other findings", 1, 0, 0,
         {{hw::CMOS_DISK_TYPES, 0x20}, {hw::CMOS_DIAG_STATUS, 0x40}, {hw::CMOS_EQUIPMENT_INFO, 0x04}}, 0xFF},
        {"second disk configured, not there", 1, 0, 0, {{hw::CMOS_DISK_TYPES, 0x0F}}, 0xFF},
        {"first disk present and ready", 1, 2, 0, {}, 0},
        {"first ready, second configured but missing", 1, 2, 0, {{hw::CMOS_DISK_TYPES, 0x02}}, 0xFF},
        {"both disks present", 1, 2, 3, {{hw::CMOS_DIAG_STATUS, 0x04}}, 0x04},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempMachine tm([&](pc::NewOptions& o) {
            o.board = c.board;
            o.hd0 = c.hd0;
            o.hd1 = c.hd1;
        });
        for (auto [reg, value] : c.regs) tm.set_cmos(reg, uint8_t(tm.cmos(reg) | value));
        const auto before = tm.cmos();

        harness::RunResult r = harness::run_keys(tm.dir(), "HWCHECK", "");
        ASSERT_TRUE(r.error.empty()) << r.error;
        EXPECT_FALSE(r.script_end);
        EXPECT_EQ(r.exit_code, c.exit_code);
        EXPECT_EQ(r.status, c.exit_code);
        // Shows nothing, changes nothing (the clock registers move on).
        for (int reg = 0x0A; reg < 0x80; ++reg) EXPECT_EQ(tm.cmos(reg), before[size_t(reg)]) << reg;
        for (int row = 0; row < 25; ++row) EXPECT_EQ(r.row_text(row), std::string(80, ' '));
    }
}

}  // namespace
