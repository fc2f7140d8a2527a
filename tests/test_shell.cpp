// The command interpreter's parsing and FDISK's partition table logic, the
// table checked against sfdisk.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "harness.h"
#include "pc/shell.h"

namespace {

struct ParseCase {
    const char* line;
    const char* name;
    const char* tail;
    const char* input;
    bool error;
    const char* output = "";
    bool append = false;
};

TEST(CommandLineParse, NamesTailsAndRedirection) {
    const ParseCase cases[] = {
        {"FLOPGEN", "FLOPGEN", "", "", false},
        {"  slicehd  ", "SLICEHD", "", "", false},
        {"fdisk <a:\\setup\\fdsk1_sg.key", "FDISK", "", "a:\\setup\\fdsk1_sg.key", false},
        {"fdisk<A:\\SETUP\\FDSK2_32.KEY", "FDISK", "", "A:\\SETUP\\FDSK2_32.KEY", false},
        {"fdisk < a:\\k.key /x", "FDISK", "  /x", "a:\\k.key", false},
        {"FORMAT   C:/V/S", "FORMAT", "   C:/V/S", "", false},
        {"format A: /s/N:9 /T:80", "FORMAT", " A: /s/N:9 /T:80", "", false},
        {"copy a:\\*.* D:\\dos", "COPY", " a:\\*.* D:\\dos", "", false},
        {"dir/w", "DIR", "/w", "", false},
        {"A:\\FORMAT.COM b:", "A:\\FORMAT.COM", " b:", "", false},
        {"c:", "C:", "", "", false},
        {"@echo off", "ECHO", " off", "", false},
        {"", "", "", "", false},
        {"fdisk <", "", "", "", true},
        {"< a:\\x", "", "", "a:\\x", true},
        {"echo line one> out1.txt", "ECHO", " line one", "", false, "out1.txt"},
        {"dir>>c:\\log <nul /w", "DIR", "  /w", "nul", false, "c:\\log", true},
        {"type a > b > c", "TYPE", " a", "", false, "c"},
        {"echo x >", "", "", "", true},
        {"> empty.txt", "", "", "", false, "empty.txt"},
    };
    for (const auto& c : cases) {
        pc::CommandLine cl = pc::parse_command_line(c.line);
        SCOPED_TRACE(c.line);
        EXPECT_EQ(!cl.error.empty(), c.error);
        if (c.error) continue;
        EXPECT_EQ(cl.name, c.name);
        EXPECT_EQ(cl.tail, c.tail);
        EXPECT_EQ(cl.input, c.input);
        EXPECT_EQ(cl.output, c.output);
        EXPECT_EQ(cl.append, c.append);
    }
}

TEST(CommandLineParse, BaseNames) {
    EXPECT_EQ(pc::command_base_name("A:\\SETUP\\FORMAT.COM"), "FORMAT");
    EXPECT_EQ(pc::command_base_name("flopgen.exe"), "FLOPGEN");
    EXPECT_EQ(pc::command_base_name("autoexec.bat"), "AUTOEXEC");
    EXPECT_EQ(pc::command_base_name("ANSI.SYS"), "ANSI.SYS");
    EXPECT_EQ(pc::command_base_name("B:SLICEHD"), "SLICEHD");
}

// A slash starts a new switch even without a blank before it, so C:/V/S is one word and two
// switches. Switches are upper-cased and keep the value after their colon; words keep their case,
// order and duplicates.
TEST(CommandLineParse, SwitchesWithAndWithoutBlanks) {
    struct Case {
        const char* tail;
        std::vector<std::string> words, switches;
    } cases[] = {
        {"   C:/V/S", {"C:"}, {"/V", "/S"}},
        {"   C:    ", {"C:"}, {}},
        {"   C:  /S", {"C:"}, {"/S"}},
        {" A: /s/4", {"A:"}, {"/S", "/4"}},
        {" A: /s/N:9 /T:80", {"A:"}, {"/S", "/N:9", "/T:80"}},
        {" a:\\*.* D:\\dos", {"a:\\*.*", "D:\\dos"}, {}},
        {" a: a:", {"a:", "a:"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tail);
        pc::Arguments a = pc::split_arguments(c.tail);
        EXPECT_EQ(a.words, c.words);
        EXPECT_EQ(a.switches, c.switches);
    }
    pc::Arguments a = pc::split_arguments(" b: /n:9 /t:80");
    // The value is part of the switch text given to has, while value takes the bare name and
    // returns what follows the colon.
    EXPECT_TRUE(a.has("/N:9"));
    EXPECT_EQ(a.value("/T"), "80");
    EXPECT_FALSE(a.has("/S"));
}

// --- Partition tables ---------------------------------------------------------

using pc::fdisk::Geometry;
using pc::fdisk::Table;

// sfdisk's dump of a disk image holding only `mbr` in sector 0.
std::string sfdisk_dump(const uint8_t mbr[512], const Geometry& g) {
    harness::TempDir tmp;
    auto img = tmp.path() / "disk.img";
    {
        // The inner scope closes the stream, so the sector is on disk before the file is resized.
        std::ofstream f(img, std::ios::binary);
        f.write(reinterpret_cast<const char*>(mbr), 512);
    }
    // Growing the file fills the rest with zeros. sfdisk takes the disk's size from the file's
    // length, so it must match the geometry.
    std::filesystem::resize_file(img, g.total() * 512);
    return harness::host("sfdisk -d " + harness::shell_arg(img)).out;
}

TEST(PartitionTable, WholeDiskAndSizedPartitionsAsSfdiskSeesThem) {
    struct Case {
        Geometry g;
        uint32_t mb;  // 0: whole disk
        // Both in sectors. The partition starts one track in, because track 0 holds the master
        // boot record, and its size is whole cylinders less that track: 615 * 68 - 17 = 41803.
        uint32_t start, size;
        const char* type;
    } cases[] = {
        {{615, 4, 17}, 0, 17, 615 * 68 - 17, "4"},          // 20 MB: whole, FAT16 size
        {{306, 2, 17}, 0, 17, 306 * 34 - 17, "1"},          // 5 MB: FAT12 size
        {{820, 6, 17}, 32, 17, 642 * 102 - 17, "4"},        // 40 MB disk, 32 MB partition
        {{615, 4, 17}, 32, 17, 615 * 68 - 17, "4"},         // 32 MB asked of a 20 MB disk
        {{1024, 16, 63}, 0, 63, 1024 * 1008 - 63, "4"},     // above 32 MB still 0x04
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.g.cylinders) + "x" + std::to_string(c.g.heads) + " mb " +
                     std::to_string(c.mb));
        Table t{};
        std::string error;
        // 0 asks for the whole disk. 32 MB is 65536 sectors; with 6 * 17 = 102 to a cylinder, 642
        // cylinders (65484) fit and 643 (65586) would not, so the count is rounded down. On the 20
        // MB disk the request exceeds the 615 cylinders and is cut to them.
        uint32_t cyl = c.mb ? pc::fdisk::cylinders_for_mb(c.mb, c.g) : 0;
        int i = pc::fdisk::create_primary(t, c.g, cyl, error);
        ASSERT_EQ(i, 0) << error;
        ASSERT_TRUE(pc::fdisk::set_active(t, i));
        uint8_t mbr[512];
        pc::fdisk::build_mbr(t, c.g, mbr);
        EXPECT_EQ(t[0].first, c.start);
        EXPECT_EQ(t[0].count, c.size);
        // A partition of a requested size must keep a sector count that fits in 16 bits; for the
        // whole disk the bound is the largest 32-bit value, which sets no real limit.
        EXPECT_LT(t[0].count, c.mb ? 65536u : ~0u);
        std::string dump = sfdisk_dump(mbr, c.g);
        std::smatch m;
        // Group 4 is optional and matches just when sfdisk reports the active flag. The match
        // results point into dump, so that string has to outlive them.
        ASSERT_TRUE(std::regex_search(dump, m, std::regex(R"(start= *(\d+), size= *(\d+), type=(\w+)(, bootable)?)")))
            << dump;
        EXPECT_EQ(m[1].str(), std::to_string(c.start));
        EXPECT_EQ(m[2].str(), std::to_string(c.size));
        EXPECT_EQ(m[3].str(), c.type);
        EXPECT_TRUE(m[4].matched) << dump;
        // Our own master boot code sits in front of the table.
        EXPECT_EQ(mbr[510], 0x55);
        EXPECT_EQ(mbr[511], 0xAA);
        EXPECT_NE(mbr[0], 0);
        // The whole boot code lies before byte 382, which SLICEHD clears.
        for (int b = 382; b < 446; ++b) EXPECT_EQ(mbr[b], 0) << b;
        // Read back, the table is the same.
        Table back = pc::fdisk::read_table(mbr);
        EXPECT_EQ(back[0].first, t[0].first);
        EXPECT_EQ(back[0].boot, 0x80);
    }
}

TEST(PartitionTable, ChsBeyondCylinder1023IsClamped) {
    Geometry g{2000, 16, 63};
    // Sector 1512000 lies on cylinder 1500, which ten bits cannot hold, so the address becomes the
    // last one possible: cylinder 1023, head 15, sector 63.
    auto b = pc::fdisk::chs_bytes(1500u * 16 * 63, g);
    EXPECT_EQ(b[0], 15);
    EXPECT_EQ(b[1], 0xFF);  // sector 63, cylinder bits 8-9 set
    EXPECT_EQ(b[2], 0xFF);
    // Sector 17 is the first one after a 17-sector track: head 1, sector 1 (sectors count from 1),
    // cylinder 0.
    auto s = pc::fdisk::chs_bytes(17, Geometry{615, 4, 17});
    EXPECT_EQ(s[0], 1);
    EXPECT_EQ(s[1], 1);
    EXPECT_EQ(s[2], 0);
}

TEST(PartitionTable, RefusalsActiveAndDelete) {
    Geometry g{615, 4, 17};
    Table t{};
    std::string error;
    ASSERT_EQ(pc::fdisk::create_primary(t, g, 100, error), 0);
    // A second primary DOS partition is refused.
    EXPECT_EQ(pc::fdisk::create_primary(t, g, 100, error), -1);
    EXPECT_FALSE(error.empty());
    // A non-DOS entry elsewhere keeps its place; the free run follows it.
    t[1] = {0, 0x06, 200 * 68, 100 * 68};
    // The result is in cylinders, not sectors. Cylinders 0-99 and 200-299 are taken, which leaves
    // 100-199 (100 cylinders) and 300-614 (315).
    auto [start, len] = pc::fdisk::largest_free(t, g);
    EXPECT_EQ(start, 300u);
    EXPECT_EQ(len, 315u);
    // Activating one entry clears the flag of the other, so after both calls just entry 0 carries
    // 0x80. The unused entry 3 is refused.
    EXPECT_TRUE(pc::fdisk::set_active(t, 1));
    EXPECT_TRUE(pc::fdisk::set_active(t, 0));
    EXPECT_EQ(t[0].boot, 0x80);
    EXPECT_EQ(t[1].boot, 0);
    EXPECT_FALSE(pc::fdisk::set_active(t, 3));
    EXPECT_TRUE(pc::fdisk::remove(t, 0));
    // The slot is already empty, so a second delete reports failure.
    EXPECT_FALSE(pc::fdisk::remove(t, 0));
    // After the delete the new partition goes into the largest free run.
    ASSERT_EQ(pc::fdisk::create_primary(t, g, 50, error), 0);
    // Away from cylinder 0 no track is set aside: the partition starts on the cylinder boundary
    // and keeps its full 50 * 68 sectors.
    EXPECT_EQ(t[0].first, 300u * 68);
    EXPECT_EQ(t[0].count, 50u * 68);
    // With the other entry gone too, it starts on head 1 of cylinder 0.
    pc::fdisk::remove(t, 0);
    pc::fdisk::remove(t, 1);
    ASSERT_EQ(pc::fdisk::create_primary(t, g, 50, error), 0);
    EXPECT_EQ(t[0].first, 17u);
    EXPECT_EQ(t[0].count, 50u * 68 - 17);
    // A full disk has no room.
    Table full{};
    ASSERT_EQ(pc::fdisk::create_primary(full, g, 0, error), 0);
    // With the type changed, the refusal of a second DOS partition no longer applies, so the next
    // call can fail for lack of space alone.
    full[0].sys = 0x06;  // no longer DOS, but still taking every cylinder
    EXPECT_EQ(pc::fdisk::create_primary(full, g, 0, error), -1);
}

// A primary partition, an extended one over the rest of a 20 MB disk and
// two logical drives in it, as sfdisk reads the sectors FDISK writes;
// the chain read back, and a drive deleted and made again.
TEST(PartitionTable, ExtendedPartitionAndLogicalDrivesAsDos330LaidThemOut) {
    using pc::fdisk::Chain;
    const Geometry g{615, 4, 17};
    Table t{};
    std::string error;
    ASSERT_EQ(pc::fdisk::create_extended(t, g, 0, true, error), -1);  // disk 1: the primary first
    ASSERT_EQ(pc::fdisk::create_primary(t, g, pc::fdisk::cylinders_for_mb(10, g), error), 0) << error;
    ASSERT_EQ(pc::fdisk::create_extended(t, g, 0, true, error), 1) << error;
    EXPECT_EQ(pc::fdisk::create_extended(t, g, 0, true, error), -1);  // one per disk
    const pc::fdisk::Entry& ext = t[1];
    EXPECT_EQ(ext.first, 301u * 68);
    EXPECT_EQ(ext.count, 314u * 68);
    Chain c;
    ASSERT_EQ(pc::fdisk::create_logical(c, ext, g, pc::fdisk::cylinders_for_mb(5, g), error), 0) << error;
    ASSERT_EQ(pc::fdisk::create_logical(c, ext, g, 0, error), 1) << error;
    EXPECT_EQ(pc::fdisk::create_logical(c, ext, g, 0, error), -1);  // full
    EXPECT_EQ(pc::fdisk::largest_free(c, ext, g).second, 0u);

    // The sectors on an image: sector 0 and the records.
    harness::TempDir tmp;
    auto img = tmp.path() / "disk.img";
    std::vector<uint8_t> disk(g.total() * 512);
    pc::fdisk::build_mbr(t, g, disk.data());
    auto records = pc::fdisk::build_chain(c, ext, g);
    ASSERT_EQ(records.size(), 2u);
    for (auto& [lba, sector] : records) std::memcpy(&disk[size_t(lba) * 512], sector.data(), 512);
    harness::write_bytes(img, disk);
    const std::string dump = harness::host("sfdisk -d " + harness::shell_arg(img)).out;
    for (const char* line : {"start=          17, size=       20451, type=1", "start=       20468, size=       21352, type=5",
                             "start=       20485, size=       10183, type=1", "start=       30685, size=       11135, type=1"})
        EXPECT_NE(dump.find(line), std::string::npos) << line << "\n" << dump;
    // Each record: the drive one track in, the link relative to the
    // extended partition's start; the last has no link.
    const uint8_t* first = &disk[20468 * 512 + 446];
    EXPECT_EQ(first[8], 17);
    const uint8_t* link = first + 16;
    EXPECT_EQ(link[4], 0x05);
    EXPECT_EQ(link[8] | link[9] << 8, 10200);
    EXPECT_EQ(disk[30668 * 512 + 446 + 16 + 4], 0);

    auto reader = [&disk](uint32_t lba, uint8_t out[512]) {
        std::memcpy(out, &disk[size_t(lba) * 512], 512);
        return true;
    };
    Chain back = pc::fdisk::read_chain(ext, reader);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[1].first, 30685u);
    EXPECT_EQ(back[1].count, 11135u);

    // The first drive deleted: the first record stays, with no drive of
    // its own, and links to the second; a new drive goes back into it.
    c.erase(c.begin());
    records = pc::fdisk::build_chain(c, ext, g);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].first, 20468u);
    EXPECT_EQ(records[0].second[446 + 4], 0);
    EXPECT_EQ(records[0].second[446 + 16 + 4], 0x05);
    for (auto& [lba, sector] : records) std::memcpy(&disk[size_t(lba) * 512], sector.data(), 512);
    back = pc::fdisk::read_chain(ext, reader);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].first, 30685u);
    ASSERT_EQ(pc::fdisk::create_logical(c, ext, g, 0, error), 0);
    EXPECT_EQ(c[0].first, 20485u);
    EXPECT_EQ(pc::fdisk::build_chain(c, ext, g).size(), 2u);
    // Without drives the extended partition keeps one empty record.
    records = pc::fdisk::build_chain({}, ext, g);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].second[446 + 4], 0);
    EXPECT_EQ(records[0].second[510], 0x55);
}

TEST(PartitionTable, TableWithoutSignatureIsEmpty) {
    uint8_t mbr[512] = {};
    // Byte 4 of the first entry is its type and byte 12 the low byte of its sector count. The
    // entry is filled in, yet must read as unused until the 55 AA signature is present.
    mbr[446 + 4] = 0x04;
    mbr[446 + 12] = 100;
    EXPECT_FALSE(pc::fdisk::read_table(mbr)[0].used());
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    EXPECT_TRUE(pc::fdisk::read_table(mbr)[0].used());
}

TEST(PartitionTable, SystemIndicatorFollowsTheFatSize) {
    EXPECT_EQ(pc::fdisk::dos_sys_ind(20000), 0x01);
    // These two sizes, in sectors, pin both sides of the change from FAT12 (0x01) to FAT16 (0x04).
    EXPECT_EQ(pc::fdisk::dos_sys_ind(32679), 0x01);
    EXPECT_EQ(pc::fdisk::dos_sys_ind(32680), 0x04);
    EXPECT_EQ(pc::fdisk::dos_sys_ind(600000), 0x04);
}

}  // namespace
