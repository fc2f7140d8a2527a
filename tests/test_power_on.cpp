// Switching the machine on (qevpc boot), headless, as the operator sees it:
// the power-on configuration check and register 0x0E, the boot devices and
// what each boot sector makes the machine do, restarts going on booting.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "dos/shell/boot_code.h"
#include "harness.h"
#include "pc/clock.h"
#include "pc/console.h"
#include "pc/dos.h"
#include "pc/events.h"
#include "pc/machine.h"
#include "pc/power_on.h"
#include "pc/rtc.h"
#include "pc/shell.h"
#include "pc/video.h"

namespace hw = pc::hw;

namespace fs = std::filesystem;
using harness::read_bytes;

namespace {

harness::RunResult boot(const fs::path& dir, const std::string& script) {
    std::ostringstream printed;
    harness::RunResult r;
    static_cast<qevpc::RunOutcome&>(r) = qevpc::boot_headless(dir, pc::parse_script(script), &printed);
    r.printed = printed.str();
    return r;
}

bool shows(const harness::RunResult& r, const std::string& text) {
    return r.screen().find(text) != std::string::npos;
}

void write_sector(const fs::path& image, uint32_t lba, const uint8_t* sector) {
    std::fstream f(image, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(std::streamoff(lba) * 512);
    f.write(reinterpret_cast<const char*>(sector), 512);
}

std::vector<uint8_t> read_sector(const fs::path& image, uint32_t lba) {
    std::vector<uint8_t> b = read_bytes(image);
    size_t at = size_t(lba) * 512;
    return at + 512 <= b.size() ? std::vector<uint8_t>(b.begin() + long(at), b.begin() + long(at + 512))
                                : std::vector<uint8_t>();
}

// Every file of the machine directory with its contents.
std::map<std::string, std::vector<uint8_t>> snapshot(const fs::path& dir) {
    std::map<std::string, std::vector<uint8_t>> s;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file() && e.path().filename() != ".lock")
            s[fs::relative(e.path(), dir).string()] = read_bytes(e.path());
    return s;
}

// Sector 0 of a type 2 disk (615 x 4 x 17) with one primary DOS partition
// over the whole disk, active or not.
void partition_disk(const harness::TempMachine& tm, bool active) {
    pc::fdisk::Geometry g{615, 4, 17};
    pc::fdisk::Table t{};
    std::string err;
    int i = pc::fdisk::create_primary(t, g, 0, err);
    ASSERT_GE(i, 0) << err;
    if (active) pc::fdisk::set_active(t, i);
    uint8_t mbr[512];
    pc::fdisk::build_mbr(t, g, mbr);
    write_sector(tm.dir() / "hd0.img", 0, mbr);
}

std::string text_of(const std::vector<uint8_t>& sector) { return std::string(sector.begin(), sector.end()); }

}  // namespace

// --- The configuration check --------------------------------------------------

TEST(PowerOn, TheConfigurationCheckRecordsEachFindingInRegister0EAndWaitsForF1) {
    struct Case {
        const char* name;
        std::function<void(harness::TempMachine&)> change;  // checksums fixed afterwards unless `raw`
        bool raw;
        uint8_t status;        // register 0x0E after the check
        const char* message;   // the problem line ("" when the boot goes on)
    } cases[] = {
        {"a consistent machine", [](harness::TempMachine&) {}, false, 0x00, ""},
        {"a wrong standard checksum",
         [](harness::TempMachine& t) { t.set_cmos(hw::CMOS_CHECKSUM_LO, uint8_t(t.cmos(hw::CMOS_CHECKSUM_LO) ^ 1)); },
         true, 0x40, "The CMOS checksum is wrong."},
        {"a monochrome display named on a VGA machine",
         [](harness::TempMachine& t) { t.set_cmos(hw::CMOS_EQUIPMENT_INFO, uint8_t(t.cmos(hw::CMOS_EQUIPMENT_INFO) | 0x30)); },
         false, 0x20,
         "CMOS names a monochrome display, the machine has a VGA adapter."},
        {"a coprocessor named and none fitted",
         [](harness::TempMachine& t) { t.set_cmos(hw::CMOS_EQUIPMENT_INFO, uint8_t(t.cmos(hw::CMOS_EQUIPMENT_INFO) | 0x02)); },
         false, 0x20,
         "CMOS names a math coprocessor, none is fitted."},
        {"less base memory named than fitted",
         [](harness::TempMachine& t) { t.set_cmos({{hw::CMOS_MEM_BASE_LOW, 0x00}, {hw::CMOS_MEM_BASE_HIGH, 0x02}}); },
         false, 0x10, "CMOS names 512K base and 1024K extended memory."},
        {"a fixed disk named that the machine lacks",
         [](harness::TempMachine& t) { t.set_cmos(hw::CMOS_DISK_TYPES, 0x20); }, false,
         0x08, "Fixed disk 1 (CMOS type 2) does not answer."},
        {"month 13 in the clock", [](harness::TempMachine& t) { t.set_cmos(hw::RTC_MONTH, 0x13); }, false, 0x04,
         "The clock does not hold a valid date and time."},
        {"a clock divider that is not running",
         [](harness::TempMachine& t) { t.set_cmos(hw::RTC_STATUS_A, 0x06); }, false, 0x04,
         "The clock does not hold a valid date and time."},
        {"findings of an earlier power-on that are gone",
         [](harness::TempMachine& t) { t.set_cmos(hw::CMOS_DIAG_STATUS, 0x7C); },
         false, 0x00, ""},
        {"the power-lost bit, kept for the set-up program",
         [](harness::TempMachine& t) { t.set_cmos(hw::CMOS_DIAG_STATUS, 0x80); },
         false, 0x80, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        harness::TempMachine tm;
        c.change(tm);
        if (!c.raw) tm.fix_checksums(true);
        auto r = boot(tm.dir(), "");
        EXPECT_TRUE(r.script_end) << r.error;
        EXPECT_EQ(tm.cmos(hw::CMOS_DIAG_STATUS), c.status);
        if (*c.message) {
            EXPECT_EQ(r.text(0, 0, 19), "QEV AT system BIOS ");
            char line[64];
            std::snprintf(line, sizeof line, "Configuration check: diagnostic status %02Xh", c.status);
            EXPECT_EQ(r.text(4, 0, int(std::strlen(line))), line) << r.screen();
            EXPECT_EQ(r.text(5, 2, int(std::strlen(c.message))), c.message) << r.screen();
            EXPECT_EQ(r.text(7, 0, 66), "Run HWSETUP from the set-up diskette to correct the configuration.");
            EXPECT_EQ(r.text(8, 0, 21), "Press F1 to continue.");
        } else {
            EXPECT_FALSE(shows(r, "Press F1")) << r.screen();
        }
    }
}

TEST(PowerOn, AWrongExtendedChecksumFlagsRegister40OnTheBoardsThatHaveOne) {
    for (int board : {1, 2}) {
        SCOPED_TRACE(board);
        harness::TempMachine tm([&](pc::NewOptions& o) { o.board = board; });
        tm.set_cmos(hw::CMOS_EXT_CHECKSUM_LO, uint8_t(tm.cmos(hw::CMOS_EXT_CHECKSUM_LO) ^ 1));
        auto r = boot(tm.dir(), "");
        EXPECT_EQ(tm.cmos(hw::CMOS_DIAG_STATUS), 0);
        EXPECT_EQ(bool(tm.cmos(hw::CMOS_EXT_CONFIG) & 0x08), board == 1);
        EXPECT_EQ(shows(r, "The extended configuration checksum is wrong."), board == 1) << r.screen();
    }
}

TEST(PowerOn, ABadChecksumShowsThePowerOnMessageThenF1StartsHwsetupWhichRepairsIt) {
    harness::TempMachine tm;
    tm.set_cmos(hw::CMOS_CHECKSUM_LO, uint8_t(tm.cmos(hw::CMOS_CHECKSUM_LO) ^ 1));
    auto r = boot(tm.dir(),
                  "expect 5 2 \"The CMOS checksum is wrong.\"\n"
                  "Enter\n"  // only F1 goes on
                  "expect 8 0 \"Press F1 to continue.\"\n"
                  "F1\n"
                  "expect 0 3 \"QEV Hardware System Setup Utility\"\n"
                  "expect 5 6 \"  Discrepancies have been found in the information stored\"\n"
                  // Leaving HWSETUP after its repair restarts the machine: a
                  // clean power-on, HWCHECK 0, PREPMENU.
                  "Esc\n"
                  "expect 6 0 \"Insert an operating system diskette into drive A.\"\n"
                  "\"x\"\n"
                  "expect 3 27 \"System Preparation Menu\"\n");
    EXPECT_TRUE(r.script_end);
    EXPECT_TRUE(r.error.empty()) << r.error;
    EXPECT_EQ(r.restarts, 1u);
    auto b = tm.cmos();
    EXPECT_EQ(b[hw::CMOS_CHECKSUM_HI] << 8 | b[hw::CMOS_CHECKSUM_LO], pc::cmos_standard_sum(b));
    EXPECT_EQ(b[hw::CMOS_DIAG_STATUS], 0);
}

TEST(PowerOn, AFindingBelowSixteenGoesToPrepmenuWhichShowsItsDiscrepancyBox) {
    harness::TempMachine tm;
    tm.set_cmos(hw::RTC_MONTH, 0x13);  // the clock: bit 2, HWCHECK's code 4
    auto r = boot(tm.dir(),
                  "F1\n"
                  "expect 8 17 \"Discrepancies have been found in the information\"\n"
                  "expect 13 28 \"Press any key to continue.\"\n");
    EXPECT_TRUE(r.script_end);
    EXPECT_TRUE(r.error.empty()) << r.error << r.screen();
    EXPECT_EQ(tm.cmos(hw::CMOS_DIAG_STATUS), 0x04);
}

TEST(PowerOn, SaveAllChangesInHwsetupRestartsIntoTheSetupDisketteAgain) {
    harness::TempMachine tm;
    // PREPMENU left, HWSETUP typed at the prompt, the date changed and saved.
    auto r = boot(tm.dir(),
                  "Esc\n\"hwsetup\"\nEnter\n"
                  "Enter\nEnter\nDown\nEnter\n\"3/1/1989\"\nEnter\nEsc\nEnter\n"
                  "expect 19 19 \"The System Parameters have been set.\"\n"
                  "\"x\"\n"
                  "expect 3 27 \"System Preparation Menu\"\n");
    EXPECT_TRUE(r.error.empty()) << r.error << r.screen();
    EXPECT_EQ(r.restarts, 1u);
    EXPECT_TRUE(r.script_end);
    EXPECT_EQ(tm.cmos(hw::RTC_YEAR), 0x89);
    EXPECT_EQ(tm.cmos(hw::CMOS_DIAG_STATUS), 0);
}

// --- The memory count -----------------------------------------------------------

namespace {

// A front end that keeps the "Memory test" line as it stood at each moment
// of the machine clock (the last drawing of each moment).
class MemoryLineWatch : public pc::Console {
public:
    std::map<int64_t, std::string> lines;
    int64_t first_change = -1;
    void wait_key(pc::Machine&) override { throw pc::ScriptEnd(); }
    void poll_key(pc::Machine&, bool) override {}
    void beep(pc::Machine&, unsigned) override {}
    void screen_changed(pc::Machine& m) override {
        if (first_change < 0) first_change = m.clock().advanced_total();
        for (int row = 0; row < pc::Video::ROWS; ++row) {
            std::string text;
            for (int col = 0; col < pc::Video::COLS; ++col) text += char(m.video().cell(row, col).ch);
            if (text.rfind("Memory test:", 0) != 0) continue;
            while (!text.empty() && text.back() == ' ') text.pop_back();
            lines[m.clock().advanced_total()] = text;
        }
    }
};

}  // namespace

// The tests before the video's take a second, the screen left as the
// display memory holds it; then the BIOS counts the memory 64 KB at a
// time, 0.4 s of machine time a block, base memory first, and the count
// stands on the screen as it goes.
TEST(PowerOn, TheMemoryCountGoesUpABlockAtATimeAsTheMachineTimeGoesOn) {
    harness::TempMachine tm([](pc::NewOptions& o) {
        o.base_kb = 512;
        o.ext_kb = 160;
    });
    pc::Machine m(tm.dir(), pc::ClockMode::Headless);
    MemoryLineWatch watch;
    m.set_console(&watch);
    {
        pc::MachineBinding bind(m);
        pc::power_on_self_test(m);
    }
    m.set_console(nullptr);
    EXPECT_EQ(watch.first_change, 1'000'000);
    std::vector<std::pair<int64_t, std::string>> want;
    for (int kb = 64; kb <= 512; kb += 64)
        want.push_back({1'000'000 + kb / 64 * 400'000, "Memory test: " + std::to_string(kb) + "K base"});
    for (int kb : {64, 128, 160})
        want.push_back({1'000'000 + (8 + (kb + 63) / 64) * 400'000,
                        "Memory test: 512K base, " + std::to_string(kb) + "K extended"});
    want.back().second = "Memory test: 512K base, 160K extended memory  OK";  // the last block ends the count
    std::vector<std::pair<int64_t, std::string>> got(watch.lines.begin(), watch.lines.end());
    EXPECT_EQ(got, want);
}

// --- Boot devices ----------------------------------------------------------------

TEST(PowerOn, EachBootDeviceSaysWhatItHoldsAndNothingIsWritten) {
    struct Case {
        const char* name;
        int hd0;
        std::function<void(harness::TempMachine&)> prepare;
        const char* message;
    } cases[] = {
        {"a diskette formatted without the system", 0,
         [](harness::TempMachine& t) {
             t.write_file("diskettes.toml", "a = \"shelf/blank-1200k-1.img\"\nb = \"\"\n");
         },
         "Not a system disk: no operating system on this disk."},
        {"a diskette with another system's boot code", 0,
         [](harness::TempMachine& t) {
             uint8_t s[512];
             for (int i = 0; i < 512; ++i) s[i] = uint8_t(i * 7 + 3);
             s[510] = 0x55, s[511] = 0xAA;
             write_sector(t.dir() / "shelf/setup-1200k.img", 0, s);
         },
         "Another system's boot code is on the diskette in drive A:."},
        {"a diskette whose boot sector is garbage", 0,
         [](harness::TempMachine& t) {
             uint8_t s[512];
             for (int i = 0; i < 512; ++i) s[i] = uint8_t(i * 13);
             write_sector(t.dir() / "shelf/setup-1200k.img", 0, s);
         },
         "The diskette in drive A: has no boot sector.\n"
         "Remove it, or insert a system diskette (F12: the machine menu), and press any"},
        {"no diskette and no fixed disk", 0,
         [](harness::TempMachine& t) { t.write_file("diskettes.toml", "a = \"\"\nb = \"\"\n"); },
         "No boot device: drive A: is empty, and there is no fixed disk.\n"
         "Insert a system diskette in drive A: (F12: the machine menu) and press F1"},
        {"no diskette and a disk never physically formatted", 40,
         [](harness::TempMachine& t) { t.write_file("diskettes.toml", "a = \"\"\nb = \"\"\n"); },
         "(status 02h: not physically formatted?)."},
        {"no diskette and a disk without a partition table", 2,
         [](harness::TempMachine& t) { t.write_file("diskettes.toml", "a = \"\"\nb = \"\"\n"); },
         "fixed disk 1 holds no master boot record"},
        {"a partition table without an active partition", 2,
         [](harness::TempMachine& t) {
             t.write_file("diskettes.toml", "a = \"\"\nb = \"\"\n");
             partition_disk(t, false);
         },
         "No active partition to start\nPress any key to restart."},
        {"an active partition that was never formatted", 2,
         [](harness::TempMachine& t) {
             t.write_file("diskettes.toml", "a = \"\"\nb = \"\"\n");
             partition_disk(t, true);
         },
         "Active partition holds no system"},
        {"another system's master boot code", 2,
         [](harness::TempMachine& t) {
             t.write_file("diskettes.toml", "a = \"\"\nb = \"\"\n");
             uint8_t s[512];
             for (int i = 0; i < 512; ++i) s[i] = uint8_t(i * 5 + 1);
             s[510] = 0x55, s[511] = 0xAA;
             write_sector(t.dir() / "hd0.img", 0, s);
         },
         "Another system's boot code is on fixed disk 1."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        harness::TempMachine tm([&](pc::NewOptions& o) {
            o.hd0 = c.hd0;
            o.blank_disks = c.hd0 == 40;
        });
        c.prepare(tm);
        auto before = snapshot(tm.dir());
        auto r = boot(tm.dir(), "");
        EXPECT_TRUE(r.script_end) << r.error;
        std::string screen;
        for (int row = 0; row < 25; ++row) {
            std::string t = r.row_text(row);
            while (!t.empty() && (t.back() == ' ' || t.back() == 0)) t.pop_back();
            screen += t + "\n";
        }
        EXPECT_NE(screen.find(c.message), std::string::npos) << screen;
        if (std::string(c.message).find("Another system") != std::string::npos) {
            EXPECT_NE(screen.find("(qevpc export) and boot it there."), std::string::npos) << screen;
        }
        EXPECT_TRUE(snapshot(tm.dir()) == before) << "a file of the machine changed";
    }
}

TEST(PowerOn, AKeyAfterABootMessageBootsAgainFromWhatIsInTheDrivesThen) {
    harness::TempMachine tm;
    tm.write_file("diskettes.toml", "a = \"shelf/blank-1200k-1.img\"\nb = \"\"\n");
    auto r = boot(tm.dir(),
                  "expect 5 0 \"Not a system disk: no operating system on this disk.\"\n"
                  "insert A: shelf/setup-1200k.img\n"
                  "Space\n"
                  "expect 3 27 \"System Preparation Menu\"\n");
    EXPECT_TRUE(r.script_end);
    EXPECT_TRUE(r.error.empty()) << r.error;
    EXPECT_EQ(r.restarts, 0u);  // the loader ran again, not the power-on
}

TEST(PowerOn, TheBootSectorsAreToldApart) {
    uint8_t s[512];
    auto with = [&](const unsigned char* edition) {
        std::memcpy(s, edition, 512);
        std::memset(s + 3, 0x11, 59);  // a parameter block over bytes 3-61
        return pc::classify_boot_sector(s);
    };
    EXPECT_EQ(with(pc::boot::kit_boot), pc::BootCode::KitSystem);
    EXPECT_EQ(with(pc::boot::kit_fixed_boot), pc::BootCode::KitSystem);
    EXPECT_EQ(with(pc::boot::plain_boot), pc::BootCode::NoSystem);
    EXPECT_EQ(with(pc::boot::plain_fixed_boot), pc::BootCode::NoSystem);
    std::memcpy(s, pc::boot::kit_boot, 512);
    s[200] ^= 0xFF;  // one byte of the code changed: not ours any more
    EXPECT_EQ(pc::classify_boot_sector(s), pc::BootCode::Foreign);
    s[511] = 0;
    EXPECT_EQ(pc::classify_boot_sector(s), pc::BootCode::Empty);
    std::memset(s, 0xF6, 510);  // a freshly formatted sector with a signature
    s[510] = 0x55, s[511] = 0xAA;
    EXPECT_EQ(pc::classify_boot_sector(s), pc::BootCode::Empty);
}

// --- The boot sectors FORMAT writes -------------------------------------------------

TEST(PowerOn, FormatGivesAFixedDiskTheFixedDiskMessageAndADisketteTheDisketteOne) {
    struct Case {
        const char* command;
        const char* keys;
        bool diskette;
        pc::BootCode code;
        const char* says;
    } cases[] = {
        {"FORMAT C: /S", "\"Y\",Enter", false, pc::BootCode::KitSystem, "Set-up kit system on this fixed disk"},
        {"FORMAT C:", "\"Y\",Enter", false, pc::BootCode::NoSystem, "no operating system on this fixed disk."},
        {"FORMAT B: /S", "Enter", true, pc::BootCode::KitSystem, "Remove the diskette and press any key"},
        {"FORMAT B:", "Enter", true, pc::BootCode::NoSystem, "Replace the disk and press any key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        harness::TempMachine tm([](pc::NewOptions& o) {
            o.hd0 = 2;
            o.fdb = pc::FD_1200K;
        });
        partition_disk(tm, true);
        tm.write_file("diskettes.toml", "a = \"shelf/setup-1200k.img\"\nb = \"shelf/blank-1200k-1.img\"\n");
        auto r = harness::run_keys(tm.dir(), c.command, c.keys);
        ASSERT_EQ(r.exit_code, 0) << r.screen();
        auto sector = c.diskette ? read_sector(tm.dir() / "shelf/blank-1200k-1.img", 0)
                                 : read_sector(tm.dir() / "hd0.img", 17);
        ASSERT_EQ(sector.size(), 512u);
        EXPECT_EQ(pc::classify_boot_sector(sector.data()), c.code);
        std::string text = text_of(sector);
        EXPECT_NE(text.find(c.says), std::string::npos) << text;
        EXPECT_EQ(text.find(c.diskette ? "fixed disk" : "diskette and press"), std::string::npos) << text;
    }
}
