// The DOS file services of a machine (int 21h, int 25h), its drive letters,
// and the file routines of utils built on them (the suite edition, the
// preparation programs'), checked against mtools on the machine's own
// images.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "harness.h"
#include "memory_disk.h"
#include "pc/api.h"
#include "pc/clock.h"
#include "pc/disks.h"
#include "pc/dos.h"
#include "pc/drives.h"
#include "pc/fat.h"
#include "tool_diskette.h"
#include "utils.h"

namespace fs = std::filesystem;
using harness::HostRun;
using harness::host_short_names;
using harness::write_bytes;
using pc::Regs;

namespace {

using tool_diskette::bytes_of;

Regs dos(uint16_t ax, const void* buffer = nullptr, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0) {
    Regs r;
    r.ax = ax;
    r.bx = bx;
    r.cx = cx;
    r.dx = dx;
    r.ptr = const_cast<void*>(buffer);
    pc::int86(0x21, r);
    return r;
}

uint8_t* put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
    return p;
}
void entry(uint8_t* sector, int index, uint8_t sys, uint32_t first, uint32_t count) {
    uint8_t* e = sector + 0x1BE + 16 * index;
    e[4] = sys;
    put32(e + 8, first);
    put32(e + 12, count);
    sector[510] = 0x55;
    sector[511] = 0xAA;
}

// Disk with a primary DOS partition in entry 1 and an extended partition
// with one logical drive, all cylinder-aligned on a 4-head, 17-sector disk.
void partition(pc::BlockDevice& disk, uint8_t primary_sys) {
    uint8_t mbr[512] = {}, ebr[512] = {};
    const uint32_t cyl = 4 * 17;
    entry(mbr, 1, primary_sys, 17, 100 * cyl - 17);
    entry(mbr, 2, 0x05, 100 * cyl, 100 * cyl);
    entry(ebr, 0, 0x01, 17, 100 * cyl - 17);
    ASSERT_EQ(disk.write(0, 1, mbr), 0);
    ASSERT_EQ(disk.write(100 * cyl, 1, ebr), 0);
}

pc::NewOptions two_disks() {
    pc::NewOptions o;
    o.hd0 = 2;
    o.hd1 = 2;
    o.fda = pc::FD_1440K;
    o.fdb = pc::FD_NONE;
    return o;
}

}  // namespace

TEST(DosDrives, LettersInDosOrderAcrossTwoDisks) {
    harness::TempMachine tm(two_disks());
    harness::BoundMachine bm(tm.dir());
    pc::Machine& m = bm.machine();
    pc::Drives& d = m.dos().drives();
    partition(*m.disks().fixed_disk(0), 0x04);
    partition(*m.disks().fixed_disk(1), 0x01);
    d.rescan();
    ASSERT_EQ(d.count(), 6);
    struct Want {
        int drive, unit;
        bool logical;
    };
    for (Want w : {Want{2, 0, false}, Want{3, 1, false}, Want{4, 0, true}, Want{5, 1, true}}) {
        ASSERT_NE(d.partition(w.drive), nullptr) << w.drive;
        EXPECT_EQ(d.fixed_unit(w.drive), w.unit) << w.drive;
        EXPECT_EQ(d.partition(w.drive)->logical, w.logical) << w.drive;
    }
    EXPECT_FALSE(d.valid(6));
    // Format C: and D:; int 25h and get_pbr read their boot sectors.
    pc::fat::FormatOptions fo;
    ASSERT_EQ(pc::fat::format(*d.device(2), fo), pc::fat::FatError::None);
    ASSERT_EQ(pc::fat::format(*d.device(5), fo), pc::fat::FatError::None);
    unsigned char boot[512] = {};
    EXPECT_EQ(utils::get_pbr(boot, 'C'), 0);
    EXPECT_EQ(boot[0], 0xEB);
    EXPECT_EQ(boot[21], 0xF8);
    EXPECT_EQ(utils::get_pbr(boot, 'F'), 0);
    EXPECT_EQ(boot[0], 0xEB);
    EXPECT_EQ(utils::get_pbr(boot, 'G'), 1);
    // D: is a partition but holds no volume: its sector 0 reads, and it is
    // no FAT volume.
    EXPECT_EQ(utils::get_pbr(boot, 'D'), 0);
    EXPECT_NE(boot[0], 0xEB);
    Regs r = dos(0x3C00, "D:\\X.TXT");
    EXPECT_TRUE(r.carry());

    // Files on C: and F: through the handle functions; dates from the clock.
    pc::CivilTime now = m.clock().now();
    r = dos(0x3C00, "C:\\HELLO.TXT");
    ASSERT_FALSE(r.carry());
    uint16_t h = r.ax;
    r = dos(0x4000, "hi there", h, 8);
    EXPECT_EQ(r.ax, 8);
    dos(0x3E00, nullptr, h);
    r = dos(0x2A00);
    EXPECT_EQ(r.cx, now.year);
    EXPECT_EQ(r.dh(), now.month);
    EXPECT_EQ(r.dl(), now.day);
    r = dos(0x3D00, "c:hello.txt");
    ASSERT_FALSE(r.carry());
    h = r.ax;
    r = dos(0x5700, nullptr, h);
    EXPECT_EQ(r.dx, pc::fat::pack_date(now.year, now.month, now.day));
    char buf[32] = {};
    r = dos(0x3F00, buf, h, 32);
    EXPECT_EQ(r.ax, 8);
    EXPECT_STREQ(buf, "hi there");
    dos(0x3E00, nullptr, h);
    d.set_current(5);
    r = dos(0x3900, "SUB");
    EXPECT_FALSE(r.carry());
    r = dos(0x3B00, "\\sub");
    EXPECT_FALSE(r.carry());
    r = dos(0x3C00, "IN.SUB");
    ASSERT_FALSE(r.carry());
    dos(0x3E00, nullptr, r.ax);
    char cwd[64] = {};
    Regs g;
    g.ax = 0x4700;
    g.ptr = cwd;
    pc::int86(0x21, g);
    EXPECT_STREQ(cwd, "SUB");
    EXPECT_EQ(dos(0x1900).al(), 5);

    // The host images: C: lies at sector 17 of disk 1, F: in disk 2's
    // extended partition; mtools read what we wrote.
    fs::path img0 = m.disks().image_path(0), img1 = m.disks().image_path(1);
    HostRun o = host_short_names("mtype -i " + img0.string() + "@@" + std::to_string(17 * 512) + " ::/HELLO.TXT");
    EXPECT_EQ(o.out, "hi there");
    o = host_short_names("mdir -b -i " + img1.string() + "@@" + std::to_string((100 * 68 + 17) * 512) + " ::/SUB");
    EXPECT_NE(o.out.find("IN.SUB"), std::string::npos) << o.out;
}

TEST(DosDrives, PartitionChainsOfAllShapes) {
    // A read-only disk of 4000 sectors.
    struct Disk : harness::MemoryDisk {
        Disk() : MemoryDisk(4000) {}
        int write(uint32_t, uint32_t, const uint8_t*) override { return 3; }
    };
    struct Entry {
        uint32_t record;  // the sector of its table
        int index;
        uint8_t sys;
        uint32_t first, count;
    };
    struct Case {
        const char* what;
        std::vector<Entry> entries;
        size_t primary, logical;
    };
    const Case cases[] = {
        {"entries 2 and 4: entry 4 first", {{0, 1, 0x01, 100, 100}, {0, 3, 0x04, 300, 100}}, 2, 0},
        {"0x06 is no DOS partition, 0x11/0x14/0x24 are",
         {{0, 0, 0x06, 100, 100}, {0, 1, 0x11, 200, 100}, {0, 2, 0x14, 300, 100}, {0, 3, 0x24, 400, 100}},
         3, 0},
        {"three records, one with an empty first entry",
         {{0, 0, 0x05, 1000, 3000}, {1000, 0, 0x01, 1, 99}, {1000, 1, 0x05, 100, 100}, {1100, 1, 0x05, 200, 100},
          {1200, 0, 0x01, 1, 99}},
         0, 3},
        {"chain that loops",
         {{0, 0, 0x05, 1000, 3000}, {1000, 0, 0x01, 1, 99}, {1000, 1, 0x05, 100, 100}, {1100, 0, 0x01, 1, 99},
          {1100, 1, 0x05, 0, 100}},
         0, 2},
        {"entries beyond the disk", {{0, 0, 0x04, 3900, 500}, {0, 1, 0x05, 5000, 10}}, 0, 0},
    };
    auto build = [](Disk& d, const Case& c) {
        for (const Entry& e : c.entries) entry(d.sector(e.record), e.index, e.sys, e.first, e.count);
    };
    for (const auto& c : cases) {
        Disk d;
        build(d, c);
        pc::DiskPartitions p = pc::scan_partitions(d);
        EXPECT_EQ(p.primary.size(), c.primary) << c.what;
        EXPECT_EQ(p.logical.size(), c.logical) << c.what;
        if (std::string(c.what).rfind("entries 2", 0) == 0 && p.primary.size() == 2) {
            EXPECT_EQ(p.primary[0].table_entry, 3);
        }
    }
    // The second of the three records has no DOS entry: a letter without a
    // volume.
    Disk d;
    build(d, cases[2]);
    pc::DiskPartitions p = pc::scan_partitions(d);
    ASSERT_EQ(p.logical.size(), 3u);
    EXPECT_EQ(p.logical[0].first_sector, 1001u);
    EXPECT_EQ(p.logical[1].sector_count, 0u);
    EXPECT_EQ(p.logical[2].first_sector, 1201u);
}

TEST(DosDrives, LettersStopAtZ) {
    // One extended partition with a chain of 30 logical drives: C: to Z:.
    harness::TempMachine tm([](pc::NewOptions& o) { o.hd0 = 2; });
    harness::BoundMachine bm(tm.dir());
    pc::BlockDevice& disk = *bm.machine().disks().fixed_disk(0);
    uint8_t mbr[512] = {};
    entry(mbr, 0, 0x05, 68, 31 * 68);
    ASSERT_EQ(disk.write(0, 1, mbr), 0);
    for (uint32_t i = 0; i < 30; ++i) {
        uint8_t ebr[512] = {};
        entry(ebr, 0, 0x01, 17, 51);
        entry(ebr, 1, 0x05, (i + 1) * 68, 68);
        ASSERT_EQ(disk.write(68 + i * 68, 1, ebr), 0);
    }
    pc::Drives& d = bm.machine().dos().drives();
    d.rescan();
    EXPECT_EQ(d.count(), 26);
    EXPECT_TRUE(d.valid(25));
    EXPECT_FALSE(d.valid(26));
}

TEST(DosDrives, PathsResolveAgainstCurrentDriveAndDirectory) {
    harness::TempMachine tm;
    harness::BoundMachine bm(tm.dir());
    pc::Drives& d = bm.machine().dos().drives();
    d.set_current(0);
    d.set_cwd(0, "dos\\sub");
    d.set_cwd(1, "UTIL");
    struct Case {
        const char* in;
        int drive;
        const char* path;
    };
    for (Case c : {Case{"X.TXT", 0, "DOS\\SUB\\X.TXT"}, Case{"\\X.TXT", 0, "X.TXT"},
                   Case{"..\\x.txt", 0, "DOS\\X.TXT"}, Case{"b:y", 1, "UTIL\\Y"},
                   Case{"B:\\", 1, ""}, Case{"a:..\\..\\..\\z", 0, "Z"}, Case{"A:", 0, "DOS\\SUB"},
                   Case{"c:/one/./two", 2, "ONE\\TWO"}}) {
        int drive = -1;
        std::string path;
        ASSERT_TRUE(d.resolve(c.in, drive, path)) << c.in;
        EXPECT_EQ(drive, c.drive) << c.in;
        EXPECT_EQ(path, c.path) << c.in;
    }
    int drive = 0;
    std::string path;
    EXPECT_FALSE(d.resolve("", drive, path));
    EXPECT_FALSE(d.resolve("1:\\X", drive, path));
}

TEST(DosFiles, StuffAndPeelCarryContentsAndStamps) {
    harness::TempMachine tm([](pc::NewOptions& o) { o.fda = pc::FD_1440K; });
    fs::path img = tool_diskette::make(tm.dir(), "DOS330R1SYS");
    fs::path copy = tm.dir() / "target.img";
    {
        harness::BoundMachine bm(tm.dir());
        pc::Machine& m = bm.machine();
        m.disks().insert_diskette(0, img);
        static unsigned char area[32512];
        uint16_t st1[2] = {}, st2[2] = {};
        unsigned n1 = utils::stuff_file("A:\\BIG.BIN", area, st1);
        EXPECT_EQ(n1, 24576u);  // cut at 24576 bytes
        EXPECT_EQ(st1[1], pc::fat::pack_date(1990, 5, 6));
        EXPECT_EQ(st1[0], pc::fat::pack_time(7, 8, 10));
        unsigned n2 = utils::stuff_file("A:\\SETUP\\CONFIG.ORG", area + n1, st2);
        EXPECT_EQ(n2, 3u);
        uint16_t st3[2] = {1, 2};
        EXPECT_EQ(utils::stuff_file("A:\\NONE.COM", area, st3), 0u);

        // Written back onto another diskette, over an existing file.
        fs::copy_file(img, copy);
        m.disks().insert_diskette(0, copy);
        utils::peel_file("A:\\BIG.BIN", area, n1, st1);
        uint16_t other[2] = {pc::fat::pack_time(23, 59, 58), pc::fat::pack_date(2001, 12, 31)};
        utils::peel_file("A:\\CONFIG.SYS", area + n1, n2, other);
        // A name that is not 8.3 creates nothing.
        utils::peel_file("A:\\TOOLONGNAME.SYS", area, 10, other);
        // Text-mode output: every "\n" becomes CR LF.
        pc::DosFile* f = pc::dos_fopen("A:\\AUTOEXEC.BAT", "w+");
        ASSERT_NE(f, nullptr);
        pc::dos_fprintf(f, "echo off\n");
        pc::dos_fputs("prompt $p$g\n", f);
        EXPECT_EQ(pc::dos_fclose(f), 0);
    }
    HostRun dir = host_short_names("mdir -i " + copy.string() + " ::/");
    EXPECT_NE(dir.out.find("BIG      BIN     24576 1990-05-06   7:08"), std::string::npos) << dir.out;
    EXPECT_NE(dir.out.find("CONFIG   SYS         3 2001-12-31  23:59"), std::string::npos) << dir.out;
    EXPECT_EQ(dir.out.find("TOOLONGN"), std::string::npos) << dir.out;
    EXPECT_EQ(host_short_names("mtype -i " + copy.string() + " ::/CONFIG.SYS").out, "abc");
    EXPECT_EQ(host_short_names("mtype -i " + copy.string() + " ::/AUTOEXEC.BAT").out, "echo off\r\nprompt $p$g\r\n");
    HostRun big = host_short_names("mcopy -n -i " + copy.string() + " ::/BIG.BIN " + (tm.dir() / "back.bin").string());
    ASSERT_EQ(big.status, 0) << big.out;
    std::vector<uint8_t> back = harness::read_bytes(tm.dir() / "back.bin");
    auto want = bytes_of(30000, 1);
    want.resize(24576);
    EXPECT_EQ(back, want);
    HostRun fsck = host_short_names("fsck.fat -n " + copy.string());
    EXPECT_EQ(fsck.status, 0) << fsck.out;
}

TEST(DosFiles, VolumeLabelTestOfTheSuiteEdition) {
    harness::TempMachine tm([](pc::NewOptions& o) { o.fda = pc::FD_1440K; });
    int n = 0;
    for (const auto& c : tool_diskette::LABEL_CASES) {
        fs::path img = tool_diskette::make(tm.dir(), c.label, "label" + std::to_string(n++) + ".img");
        harness::BoundMachine bm(tm.dir());
        bm.machine().disks().insert_diskette(0, img);
        EXPECT_EQ(utils::is_vol_label(c.asked), c.suite) << c.label << " " << c.asked;
        // Drive letter 'A' (0x41) is DOS drive 0: the diskette's boot sector.
        unsigned char boot[512] = {};
        EXPECT_EQ(utils::get_pbr(boot, 0x41), 0);
        EXPECT_EQ(boot[0], 0xEB);
        EXPECT_EQ(boot[510], 0x55);
    }
    // No diskette in A: at all.
    harness::BoundMachine bm(tm.dir());
    bm.machine().disks().eject_diskette(0);
    EXPECT_EQ(utils::is_vol_label("DOS330RxSET"), 0);
    unsigned char boot[512];
    EXPECT_EQ(utils::get_pbr(boot, 'A'), 1);
    Regs r = dos(0x3D00, "A:\\X");
    EXPECT_TRUE(r.carry());
    EXPECT_EQ(r.ax, 0x15);  // drive not ready
}

// A machine with a diskette the FAT tools made in A: (label LABEL1, BIG.BIN,
// SETUP\CONFIG.ORG holding "abc"), bound for the int 21h calls.
class DosFilesOnADiskette : public testing::Test {
protected:
    harness::TempMachine tm{[](pc::NewOptions& o) { o.fda = pc::FD_1440K; }};
    fs::path img = tool_diskette::make(tm.dir(), "LABEL1");
    harness::BoundMachine bm{tm.dir()};
    pc::Machine& m = bm.machine();
    void SetUp() override { m.disks().insert_diskette(0, img); }
};

TEST_F(DosFilesOnADiskette, FailingCallsGiveDosErrorCodes) {
    struct Err {
        uint16_t ax;
        const char* path;
        uint16_t code;
    };
    for (Err e : {Err{0x3D00, "A:\\NONE.TXT", 2}, Err{0x3D00, "A:\\NODIR\\X.TXT", 3},
                  Err{0x3C00, "A:\\LONGFILENAME.TXT", 3}, Err{0x3C00, "A:\\SETUP", 5},
                  Err{0x3D00, "Q:\\X", 0x0F}, Err{0x4100, "A:\\NONE.TXT", 2}, Err{0x3900, "A:\\SETUP", 5}}) {
        Regs r = dos(e.ax, e.path);
        EXPECT_TRUE(r.carry()) << e.path;
        EXPECT_EQ(r.ax, e.code) << std::hex << e.ax << " " << e.path;
    }
    Regs r = dos(0x3F00, nullptr, 17, 1);  // a handle that is not open
    EXPECT_TRUE(r.carry());
    EXPECT_EQ(r.ax, 6);
}

TEST_F(DosFilesOnADiskette, SearchesFollowWildcardsAndAttributes) {
    unsigned char dta[128] = {};
    dos(0x1A00, dta);
    Regs r = dos(0x4E00, "A:\\*.*", 0, 0x10);
    ASSERT_FALSE(r.carry());
    std::vector<std::string> names;
    do {
        names.emplace_back(reinterpret_cast<char*>(dta + 30));
        r = dos(0x4F00);
    } while (!r.carry());
    EXPECT_EQ(r.ax, 0x12);
    EXPECT_EQ(names, (std::vector<std::string>{"BIG.BIN", "SETUP"}));
    r = dos(0x4E00, "A:\\*.*", 0, 0);
    ASSERT_FALSE(r.carry());
    EXPECT_STREQ(reinterpret_cast<char*>(dta + 30), "BIG.BIN");
    EXPECT_TRUE(dos(0x4F00).carry());  // the directory is not listed without 10h
    r = dos(0x4E00, "A:\\*.*", 0, 0x08);
    ASSERT_FALSE(r.carry());
    EXPECT_STREQ(reinterpret_cast<char*>(dta + 30), "LABEL1");
    EXPECT_EQ(dta[21], 0x08);

    // The FCB search: every .BIN file of the current directory.
    m.dos().drives().set_current(0);
    unsigned char fcb[37] = {0, 'B', 'I', 'G', ' ', ' ', ' ', ' ', ' ', '?', '?', '?'};
    r = dos(0x1100, fcb);
    EXPECT_EQ(r.al(), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(dta + 1), 11), "BIG     BIN");
    EXPECT_EQ(dos(0x1200, fcb).al(), 0xFF);
}

TEST_F(DosFilesOnADiskette, SeekToTheEndAndAWriteThereGrowTheFile) {
    Regs r = dos(0x3D02, "A:\\SETUP\\CONFIG.ORG");
    ASSERT_FALSE(r.carry());
    const uint16_t h = r.ax;
    r = dos(0x4202, nullptr, h, 0, 0);
    EXPECT_EQ(r.ax, 3);
    dos(0x4000, "def", h, 3);
    dos(0x4200, nullptr, h, 0, 1);
    char buf[8] = {};
    r = dos(0x3F00, buf, h, 8);
    EXPECT_EQ(r.ax, 5);
    EXPECT_STREQ(buf, "bcdef");
    dos(0x3E00, nullptr, h);
}

TEST_F(DosFilesOnADiskette, StandardInputRedirectedToAFileGivesItsBytesThenItsEnd) {
    Regs r = dos(0x3D00, "A:\\SETUP\\CONFIG.ORG");
    ASSERT_FALSE(r.carry());
    const uint16_t redirected = r.ax;
    m.dos().redirect_stdin(redirected);
    EXPECT_EQ(m.dos().read_stdin_byte(), 'a');
    char one[2] = {};
    r = dos(0x3F00, one, 0, 1);  // handle 0 reads on from the same place
    EXPECT_EQ(r.ax, 1);
    EXPECT_STREQ(one, "b");
    EXPECT_EQ(m.dos().read_stdin_byte(), 'c');
    EXPECT_EQ(m.dos().read_stdin_byte(), -1);
    m.dos().redirect_stdin(-1);
    dos(0x3E00, nullptr, redirected);
}

TEST_F(DosFilesOnADiskette, AProgramsOpenFilesAndTransferAreaEndWithIt) {
    unsigned char dta[128] = {};
    dos(0x1A00, dta);
    m.dos().begin_program();
    unsigned char child_dta[128] = {};
    dos(0x1A00, child_dta);
    Regs r = dos(0x3D00, "A:\\BIG.BIN");
    ASSERT_FALSE(r.carry());
    const uint16_t h = r.ax;
    m.dos().end_program();
    char buf[1];
    r = dos(0x3F00, buf, h, 1);
    EXPECT_TRUE(r.carry());
    EXPECT_EQ(r.ax, 6);
    r = dos(0x2F00);
    EXPECT_EQ(r.ptr, static_cast<void*>(dta));
}

TEST_F(DosFilesOnADiskette, AGarbageImageInTheDriveFailsClearlyAndIsLeftAsItWas) {
    fs::path garbage = tm.dir() / "garbage.img";
    std::vector<uint8_t> junk = bytes_of(1474560, 99);
    write_bytes(garbage, junk);
    m.disks().insert_diskette(0, garbage);
    Regs r = dos(0x3D00, "A:\\BIG.BIN");
    EXPECT_TRUE(r.carry());
    EXPECT_EQ(r.ax, 0x1F);
    EXPECT_EQ(utils::is_vol_label("DOS330RxSET"), 0);
    EXPECT_EQ(harness::read_bytes(garbage), junk);
}
