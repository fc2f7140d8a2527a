// SLICEHD's effects: the master boot record cleared before FDISK, the
// resume flag in CMOS RAM with its checksum, the FDISK command lines, and
// the restart that leads PREPMENU on to formatting.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"
#include "prep_rig.h"

namespace hw = pc::hw;

namespace {

namespace fs = std::filesystem;
using harness::RunResult;
using harness::TempMachine;

using preprig::commands;

bool checksum_valid(const std::array<uint8_t, 128>& b) {
    unsigned s = 0;
    for (int i = 0x10; i <= 0x2D; ++i) s += b[size_t(i)];
    return ((b[hw::CMOS_CHECKSUM_HI] << 8) | b[hw::CMOS_CHECKSUM_LO]) == int(s & 0xFFFF);
}

// Two type-2 disks, each with one DOS partition made by sfdisk.
struct TwoDisks {
    TempMachine tm{[](pc::NewOptions& o) {
        o.hd0 = 2;
        o.hd1 = 2;
    }};
    TwoDisks() {
        for (const char* img : {"hd0.img", "hd1.img"}) {
            preprig::Host h = preprig::sfdisk(tm.dir() / img, "label: dos\n,4M,4,*\n");
            EXPECT_EQ(h.status, 0) << h.out;
            preprig::fit_chs(tm.dir() / img, preprig::T2_HEADS, preprig::T2_SPT);
        }
    }
    std::vector<uint8_t> mbr(int unit) const {
        return preprig::read_sector(tm.dir() / ("hd" + std::to_string(unit) + ".img"), 0);
    }
};

TEST(SlicehdEffects, AutomaticOnUnitTwoClearsItsTableOnly) {
    struct Case {
        const char* keys;  // after choosing unit 2 and the method
        const char* line;
    } cases[] = {
        {"Down,Down,Enter", "fdisk <a:\\setup\\fdsk2_sg.key"},
        {"Down,Enter,Home,Enter,Down,Enter", "fdisk <a:\\setup\\fdsk2_32.key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        TwoDisks d;
        const auto mbr0 = d.mbr(0), mbr1 = d.mbr(1);
        const uint8_t eq = d.tm.cmos(hw::CMOS_EQUIPMENT_INFO);
        // Without the set-up diskette FDISK finds no keystroke file and does
        // not run, so what SLICEHD did itself stays to be seen.
        const std::string keys = std::string("Enter,Down,Enter,") + c.keys + ",\"y\",\"Y\"";
        std::vector<pc::Step> steps = pc::parse_keys(keys);
        std::vector<pc::Step> all = pc::parse_script("eject A:\n");
        all.insert(all.end(), steps.begin(), steps.end());
        RunResult r = harness::run_steps(d.tm.dir(), "SLICEHD", all);
        ASSERT_TRUE(r.error.empty()) << r.error;
        EXPECT_EQ(r.commands, std::vector<std::string>{c.line}) << commands(r);
        const auto after1 = d.mbr(1);
        for (size_t i = 0; i < 382; ++i) ASSERT_EQ(after1[i], mbr1[i]) << i;
        for (size_t i = 382; i <= 510; ++i) EXPECT_EQ(after1[i], 0) << i;
        EXPECT_EQ(after1[511], mbr1[511]);
        EXPECT_EQ(d.mbr(0), mbr0);
        const auto b = d.tm.cmos();
        EXPECT_EQ(b[hw::CMOS_EQUIPMENT_INFO], eq | 0x04);
        EXPECT_TRUE(checksum_valid(b));
        EXPECT_EQ(r.text(7, 50, 3), "<2>");  // back in the menu, unit 2 kept
    }
}

TEST(SlicehdEffects, AnswersOtherThanYesLeaveEverythingAlone) {
    const char* answers[] = {"\"n\"", "Esc", "\"q\",\"N\""};
    for (const char* a : answers) {
        SCOPED_TRACE(a);
        TempMachine tm([](pc::NewOptions& o) { o.hd0 = 2; });  // no table: no warning
        const auto before = tm.cmos();
        const auto mbr = preprig::read_sector(tm.dir() / "hd0.img", 0);
        RunResult r = harness::run_keys(tm.dir(), "SLICEHD", std::string("Down,Enter,") + a);
        ASSERT_TRUE(r.error.empty()) << r.error;
        EXPECT_TRUE(r.commands.empty()) << commands(r);
        EXPECT_EQ(tm.cmos(), before);
        EXPECT_EQ(preprig::read_sector(tm.dir() / "hd0.img", 0), mbr);
        EXPECT_EQ(r.text(9, 23, 19), "Partition Hard Disk");  // the menu again
    }
}

TEST(SlicehdEffects, ManualSetsTheFlagOnlyWhileFdiskRuns) {
    TempMachine tm([](pc::NewOptions& o) { o.hd0 = 2; });
    const uint8_t eq = tm.cmos(hw::CMOS_EQUIPMENT_INFO);
    const auto mbr = preprig::read_sector(tm.dir() / "hd0.img", 0);
    // Still inside FDISK: the flag is set, with its checksum.
    RunResult r = harness::run_keys(tm.dir(), "SLICEHD", "Enter,End,Enter,Down,Enter");
    ASSERT_TRUE(r.error.empty()) << r.error;
    EXPECT_EQ(r.commands, std::vector<std::string>{"fdisk"}) << commands(r);
    EXPECT_EQ(tm.cmos(hw::CMOS_EQUIPMENT_INFO), eq | 0x04);
    EXPECT_TRUE(checksum_valid(tm.cmos()));
    // FDISK left without a change: the flag is cleared again.
    r = harness::run_keys(tm.dir(), "SLICEHD", "Enter,End,Enter,Down,Enter,Esc");
    ASSERT_TRUE(r.error.empty()) << r.error;
    EXPECT_EQ(r.text(8, 50, 14), "<MANUAL>      ");
    EXPECT_EQ(tm.cmos(hw::CMOS_EQUIPMENT_INFO), eq & 0xFB);
    EXPECT_TRUE(checksum_valid(tm.cmos()));
    EXPECT_EQ(preprig::read_sector(tm.dir() / "hd0.img", 0), mbr);  // no question, nothing cleared
}

// The whole automatic path with the set-up diskette: FDISK writes the new
// table and restarts the machine; PREPMENU started again opens on
// formatting and the flag is consumed.
TEST(SlicehdEffects, AutomaticRunRestartsIntoFormatting) {
    TempMachine tm([](pc::NewOptions& o) { o.hd0 = 40; });
    RunResult r = harness::run_keys(tm.dir(), "PREPMENU", "Down,Enter,Down,Enter,\"y\"");
    ASSERT_TRUE(r.error.empty()) << r.error;
    EXPECT_TRUE(r.restarted);
    EXPECT_EQ(r.commands, (std::vector<std::string>{"SLICEHD", "fdisk <a:\\setup\\fdsk1_sg.key"}));
    EXPECT_EQ(r.text(10, 26, 25), "Partitioning in progress.");
    EXPECT_EQ(r.text(15, 18, 43), "Please wait for the System Preparation menu");
    EXPECT_EQ(r.text(16, 20, 39), "AFTER the system automatically reboots.");
    EXPECT_EQ(tm.cmos(hw::CMOS_EQUIPMENT_INFO) & 0x04, 0x04);
    EXPECT_TRUE(checksum_valid(tm.cmos()));
    // The large choice: one active partition over the whole disk.
    preprig::Host h = preprig::host_line("sfdisk -d " + preprig::shell_arg(tm.dir() / "hd0.img") + " 2>&1");
    EXPECT_NE(h.out.find("start=          17, size=       83028, type=4, bootable"), std::string::npos) << h.out;

    r = harness::run_keys(tm.dir(), "PREPMENU", "");
    EXPECT_TRUE(r.attrs_are(9, 21, 29, 0x70));
    EXPECT_EQ(tm.cmos(hw::CMOS_EQUIPMENT_INFO) & 0x0C, 0);
    EXPECT_TRUE(checksum_valid(tm.cmos()));
}

}  // namespace
