// The FAT volume module on images in memory, checked against the real FAT
// tools (fsck.fat, mtools) in both directions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "memory_disk.h"
#include "pc/fat.h"

using harness::HostRun;
using harness::host_short_names;
using namespace pc::fat;

namespace {

// A disk image in memory that counts its transfers and can refuse writes
// (a write-protected diskette).
class MemDevice : public harness::MemoryDisk {
public:
    using MemoryDisk::MemoryDisk;
    int read(uint32_t lba, uint32_t count, uint8_t* buf) override {
        if (bad >= lba && bad - lba < count) return 0x04;
        int st = MemoryDisk::read(lba, count, buf);
        if (st == 0) ++reads;
        return st;
    }
    int write(uint32_t lba, uint32_t count, const uint8_t* buf) override {
        if (uint64_t(lba) + count > sector_count()) return 0x04;
        if (protect) return 0x03;
        if (writes >= fail_after) return 0x04;
        ++writes;
        return MemoryDisk::write(lba, count, buf);
    }
    bool read_only() const override { return protect; }
    // Reads that cover sector `bad` fail as a sector not found does.
    uint32_t bad = UINT32_MAX;
    bool protect = false;
    int reads = 0;
    int writes = 0;
    // Writes past this many fail (a process that dies leaves no more).
    int fail_after = INT32_MAX;
};

std::unique_ptr<Volume> mount_ok(MemDevice& d) {
    FatError e;
    std::string why;
    auto v = Volume::mount(d, e, &why);
    EXPECT_TRUE(v) << message(e) << ": " << why;
    return v;
}

std::vector<uint8_t> pattern_bytes(size_t n, unsigned seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t((i * 131 + seed * 7 + (i >> 9)) & 0xFF);
    return v;
}

Stamp stamp(int y, int mo, int d, int h, int mi, int s) { return Stamp{pack_time(h, mi, s), pack_date(y, mo, d)}; }

FormatOptions fixed_opts() {
    FormatOptions o;
    o.fixed_disk = true;
    o.sectors_per_track = 17;
    o.heads = 4;
    return o;
}
FormatOptions diskette_opts() {
    FormatOptions o;
    o.fixed_disk = false;
    return o;
}

}  // namespace

// --- Names -----------------------------------------------------------------

TEST(FatNames, EightThreeFormsAndRefusals) {
    struct Case {
        const char* in;
        bool ok;
        const char* raw;
    };
    const Case cases[] = {
        {"config.sys", true, "CONFIG  SYS"}, {"A", true, "A          "},
        {"AUTOEXEC.BAT", true, "AUTOEXECBAT"}, {"x.", true, "X          "},
        {"ABCDEFGHI", false, nullptr},        {"A.BCDE", false, nullptr},
        {"A.B.C", false, nullptr},            {".TXT", false, nullptr},
        {"", false, nullptr},                 {"A B", false, nullptr},
        {"A*B", false, nullptr},              {"A+B.TXT", false, nullptr},
        {"A:B", false, nullptr},              {"$$$.~1", true, "$$$     ~1 "},
    };
    for (const auto& c : cases) {
        char raw[11];
        FatError e = make_83(c.in, raw);
        EXPECT_EQ(e == FatError::None, c.ok) << c.in;
        if (c.ok && e == FatError::None) {
            EXPECT_EQ(std::string(raw, 11), c.raw) << c.in;
        }
    }
}

TEST(FatNames, WildcardsMatch) {
    char pat[11], raw[11];
    ASSERT_EQ(make_83("*.*", pat, true), FatError::None);
    EXPECT_EQ(std::string(pat, 11), "???????????");
    ASSERT_EQ(make_83("A?C.*", pat, true), FatError::None);
    make_83("ABC.TXT", raw);
    EXPECT_TRUE(match_83(raw, pat));
    make_83("ABCD.TXT", raw);
    EXPECT_FALSE(match_83(raw, pat));
    EXPECT_EQ(make_83("A?C.*", raw, false), FatError::BadName);
}

// --- Format ------------------------------------------------------------------

struct FormatCase {
    const char* what;
    uint32_t sectors;
    bool fixed;
    int bits;
    uint32_t spc;
    uint8_t media;
};

class FatFormat : public testing::TestWithParam<FormatCase> {};

TEST_P(FatFormat, LayoutAsDos330AndAcceptedByTheTools) {
    const FormatCase& c = GetParam();
    MemDevice dev(c.sectors);
    FormatOptions o = c.fixed ? fixed_opts() : diskette_opts();
    o.label = "TESTVOL";
    FormatResult res;
    ASSERT_EQ(format(dev, o, &res), FatError::None);
    EXPECT_EQ(res.fat_bits, c.bits);
    EXPECT_EQ(res.sectors_per_cluster, c.spc);
    EXPECT_EQ(dev.bytes[21], c.media);
    EXPECT_EQ(dev.bytes[0], 0xEB);
    EXPECT_EQ(dev.bytes[510], 0x55);
    EXPECT_EQ(dev.bytes[511], 0xAA);
    if (c.sectors >= 65536) {
        EXPECT_EQ(dev.bytes[19] | dev.bytes[20], 0);
        uint32_t t = dev.bytes[32] | dev.bytes[33] << 8 | dev.bytes[34] << 16 | uint32_t(dev.bytes[35]) << 24;
        EXPECT_EQ(t, c.sectors);
    }
    auto v = mount_ok(dev);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->fat_bits(), c.bits);
    std::string label;
    ASSERT_EQ(v->get_label(label), FatError::None);
    EXPECT_EQ(label, "TESTVOL    ");
    uint32_t free_n = 0;
    ASSERT_EQ(v->free_clusters(free_n), FatError::None);
    EXPECT_EQ(free_n, v->cluster_count());

    harness::TempDir tmp;
    auto img = tmp.path() / "vol.img";
    dev.save(img);
    HostRun fsck = host_short_names("fsck.fat -n " + img.string());
    EXPECT_EQ(fsck.status, 0) << fsck.out;
    HostRun info = host_short_names("minfo -i " + img.string() + " ::");
    EXPECT_EQ(info.status, 0) << info.out;
    HostRun dir = host_short_names("mdir -i " + img.string() + " ::");
    EXPECT_NE(dir.out.find("TESTVOL"), std::string::npos) << dir.out;
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, FatFormat,
    testing::Values(FormatCase{"160K", 320, false, 12, 1, 0xFE}, FormatCase{"180K", 360, false, 12, 1, 0xFC},
                    FormatCase{"320K", 640, false, 12, 2, 0xFF}, FormatCase{"360K", 720, false, 12, 2, 0xFD},
                    FormatCase{"720K", 1440, false, 12, 2, 0xF9}, FormatCase{"1200K", 2400, false, 12, 1, 0xF9},
                    FormatCase{"1440K", 2880, false, 12, 1, 0xF0},
                    FormatCase{"10MB", 20400, true, 12, 8, 0xF8},
                    FormatCase{"FAT12 limit", 32679, true, 12, 8, 0xF8},
                    FormatCase{"FAT16 from 16MB", 32680, true, 16, 4, 0xF8},
                    FormatCase{"32MB", 65535, true, 16, 4, 0xF8},
                    FormatCase{"above 32MB", 65536, true, 16, 4, 0xF8},
                    FormatCase{"100MB", 204000, true, 16, 4, 0xF8},
                    FormatCase{"200MB", 409600, true, 16, 8, 0xF8}),
    [](const testing::TestParamInfo<FormatCase>& i) {
        std::string n = i.param.what;
        for (char& ch : n)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

TEST(FatFormatOptions, KeepsTheGivenBootCodeAndRefusesOddDiskettes) {
    uint8_t boot[512];
    for (int i = 0; i < 512; ++i) boot[i] = uint8_t(i * 7);
    boot[0] = 0xEB;
    boot[1] = 0x34;  // code at 0x36: no room for the extended block
    boot[2] = 0x90;
    // fsck.fat reads bytes 36-61 as the extended block whatever their
    // signature (and then finds the blank label field there invalid); the
    // boot code's own data there is zero.
    std::memset(boot + 0x24, 0, 0x36 - 0x24);
    MemDevice dev(2880);
    FormatOptions o = diskette_opts();
    o.boot_sector = boot;
    ASSERT_EQ(format(dev, o), FatError::None);
    for (int i = 0x24; i < 510; ++i) ASSERT_EQ(dev.bytes[size_t(i)], boot[i]) << i;
    EXPECT_EQ(dev.bytes[13], 1);
    EXPECT_TRUE(mount_ok(dev));
    {
        harness::TempDir tmp;
        dev.save(tmp.path() / "own-boot.img");
        HostRun fsck = host_short_names("fsck.fat -n " + (tmp.path() / "own-boot.img").string());
        EXPECT_LE(fsck.status, 1) << fsck.out;
        // Its only remark is the label field of a boot sector without the
        // extended block.
        std::istringstream lines(fsck.out);
        for (std::string l; std::getline(lines, l);) {
            bool noise = l.empty() || l.rfind("fsck.fat ", 0) == 0 || l.find(": 0 files") != std::string::npos ||
                         l == "Label '' stored in boot sector is not valid." ||
                         l == "  Auto-removing label from boot sector." || l == "Leaving filesystem unchanged.";
            EXPECT_TRUE(noise) << l;
        }
    }

    MemDevice odd(1000);
    EXPECT_NE(format(odd, diskette_opts()), FatError::None);
    MemDevice prot(720);
    prot.protect = true;
    EXPECT_EQ(format(prot, diskette_opts()), FatError::WriteProtected);
    FormatOptions badlabel = diskette_opts();
    badlabel.label = "A*B";
    MemDevice d2(720);
    EXPECT_EQ(format(d2, badlabel), FatError::BadName);
    EXPECT_EQ(d2.bytes[0], 0);  // nothing written
}

TEST(FatFormatOptions, BootCodeIsKeptOnlyWhereTheVolumesFieldsLeaveItWhole) {
    // The fields a volume needs end at 1Eh (16-bit counts) or at 24h (65536
    // sectors or more, or more than 65535 hidden sectors); code that starts
    // before that end is not used.  Code without the extended block gets the
    // target's drive number in 1FDh where that byte holds one.
    struct Case {
        const char* what;
        bool fixed;
        uint32_t sectors, hidden;
        uint8_t code;       // where the given code starts
        uint8_t drive_in;   // byte 1FDh of the given sector
        bool kept;
        uint8_t drive_out;  // byte 1FDh written, where kept
    } cases[] = {
        {"code at 1Eh on a diskette", false, 2880, 0, 0x1E, 0x80, true, 0x00},
        {"code at 1Eh on 65518 sectors", true, 65518, 17, 0x1E, 0x00, true, 0x80},
        {"code at 1Eh on 65536 sectors", true, 65536, 17, 0x1E, 0x00, false, 0},
        {"code at 1Eh, 70000 sectors into the disk", true, 40000, 70000, 0x1E, 0x00, false, 0},
        {"code at 24h on 70000 sectors", true, 70000, 17, 0x24, 0x00, true, 0x80},
        {"code at 10h, inside the block", false, 2880, 0, 0x10, 0x00, false, 0},
        {"code at 1Eh, 1FDh not a drive number", true, 20000, 17, 0x1E, 0x4C, true, 0x4C},
        {"code at 3Eh: its drive is at 24h", true, 20000, 17, 0x3E, 0x00, true, 0x00},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        uint8_t boot[512];
        for (int i = 0; i < 512; ++i) boot[i] = uint8_t(0xA0 + i % 7);
        boot[0] = 0xEB, boot[1] = uint8_t(c.code - 2), boot[2] = 0x90;
        boot[0x1FD] = c.drive_in;
        MemDevice dev(c.sectors);
        FormatOptions o = c.fixed ? fixed_opts() : diskette_opts();
        o.hidden_sectors = c.hidden;
        o.boot_sector = boot;
        ASSERT_EQ(format(dev, o), FatError::None);
        const uint8_t* out = dev.bytes.data();
        const size_t from = c.code < 0x3E ? c.code : 0x3E;
        EXPECT_EQ(std::equal(boot + from, boot + 0x1FD, out + from), c.kept);
        if (c.kept) {
            EXPECT_EQ(out[1], boot[1]);
            EXPECT_EQ(out[0x1FD], c.drive_out);
        } else {
            EXPECT_EQ(out[1], 0x3C);  // the halt loop of a null boot sector, past the extended block
        }
        // Whatever the code, the volume's own counts are there.
        const uint32_t count = c.sectors < 65536 ? uint32_t(out[19] | out[20] << 8)
                                                 : uint32_t(out[32] | out[33] << 8 | out[34] << 16 | out[35] << 24);
        EXPECT_EQ(count, c.sectors);
        EXPECT_EQ(uint32_t(out[28] | out[29] << 8), c.hidden & 0xFFFF);
        EXPECT_TRUE(mount_ok(dev));
    }
}

TEST(FatFormatOptions, SerialNumberIsTheMomentOfTheFormatAsDosDerivesIt) {
    struct Case {
        int y, mo, d, h, mi, s, cs;
        uint32_t serial;
    };
    const Case cases[] = {
        // (month << 8 | day) + (second << 8 | hundredths), (hour << 8 | minute) + year
        {1990, 3, 1, 11, 0, 0, 0, 0x12C60301},
        {1990, 3, 1, 11, 1, 0, 0, 0x12C70301},
        {1988, 12, 31, 23, 59, 59, 99, 0x1EFF4782},
        {2026, 1, 2, 0, 0, 0, 1, 0x07EA0103},
    };
    for (const Case& c : cases)
        EXPECT_EQ(volume_serial(c.y, c.mo, c.d, c.h, c.mi, c.s, c.cs), c.serial) << c.y << "-" << c.mo;

    auto serial_of = [](const MemDevice& dev) {
        return uint32_t(dev.bytes[39] | dev.bytes[40] << 8 | dev.bytes[41] << 16 | uint32_t(dev.bytes[42]) << 24);
    };
    FormatOptions given = diskette_opts();
    given.serial = 0x12345678;
    MemDevice a(2880);
    ASSERT_EQ(format(a, given), FatError::None);
    EXPECT_EQ(serial_of(a), 0x12345678u);
    // Without one it comes from the stamp (to the second).
    FormatOptions derived = diskette_opts();
    derived.stamp = stamp(1991, 7, 14, 13, 45, 30);
    MemDevice b(2880);
    ASSERT_EQ(format(b, derived), FatError::None);
    EXPECT_EQ(serial_of(b), volume_serial(1991, 7, 14, 13, 45, 30, 0));
    harness::TempDir tmp;
    b.save(tmp.path() / "b.img");
    HostRun info = host_short_names("minfo -i " + (tmp.path() / "b.img").string() + " ::");
    char want[32];
    std::snprintf(want, sizeof want, "serial number: %08X", volume_serial(1991, 7, 14, 13, 45, 30, 0));
    EXPECT_NE(info.out.find(want), std::string::npos) << info.out;
}

// FORMAT's verify found sectors that do not read: their clusters are bad in
// both FATs (FF7 / FFF7, either half of a FAT12 pair), files never get them,
// and the tools take the volume as it is; one in the system area refuses
// the format.
TEST(FatFormatOptions, BadSectorsMarkTheirClustersBadAndNoFileGetsThem) {
    struct Case {
        const char* what;
        uint32_t sectors;
        int bits;
    } cases[] = {{"FAT12, 8-sector clusters", 20400, 12}, {"FAT16, 4-sector clusters", 40800, 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemDevice dev(c.sectors);
        FormatOptions o = fixed_opts();
        // The layout first, for where the data area starts.
        ASSERT_EQ(format(dev, o), FatError::None);
        const uint32_t rsv = dev.bytes[14] | dev.bytes[15] << 8, fats = dev.bytes[16];
        const uint32_t fat_sectors = dev.bytes[22] | dev.bytes[23] << 8;
        const uint32_t root = (dev.bytes[17] | dev.bytes[18] << 8) * 32 / 512, spc = dev.bytes[13];
        const uint32_t data = rsv + fats * fat_sectors + root;
        // A track's worth inside the data area, over clusters 7 to 9 and
        // a neighbouring odd and even one further on.
        o.bad_sectors.clear();
        for (uint32_t k = 0; k < 2 * spc + 1; ++k) o.bad_sectors.push_back(data + 5 * spc + k);
        o.bad_sectors.push_back(data + 20 * spc);
        o.bad_sectors.push_back(data + 21 * spc + spc - 1);
        FormatResult res;
        ASSERT_EQ(format(dev, o, &res), FatError::None);
        const std::vector<uint32_t> bad{7, 8, 9, 22, 23};
        EXPECT_EQ(res.bytes_bad, bad.size() * spc * 512);
        EXPECT_EQ(res.bytes_available, (res.clusters - bad.size()) * spc * 512);
        auto entry = [&](uint32_t fat, uint32_t cl) -> uint32_t {
            const uint8_t* f = dev.bytes.data() + size_t(rsv + fat * fat_sectors) * 512;
            if (c.bits == 16) return f[cl * 2] | f[cl * 2 + 1] << 8;
            const uint32_t v = f[cl * 3 / 2] | f[cl * 3 / 2 + 1] << 8;
            return cl & 1 ? v >> 4 : v & 0xFFF;
        };
        const uint32_t mark = c.bits == 16 ? 0xFFF7 : 0xFF7;
        for (uint32_t fat = 0; fat < fats; ++fat)
            for (uint32_t cl = 2; cl < 30; ++cl)
                EXPECT_EQ(entry(fat, cl), std::count(bad.begin(), bad.end(), cl) ? mark : 0u) << fat << " " << cl;
        auto v = mount_ok(dev);
        ASSERT_TRUE(v);
        uint32_t free_n = 0;
        ASSERT_EQ(v->free_clusters(free_n), FatError::None);
        EXPECT_EQ(free_n, res.clusters - bad.size());
        // A file across the bad clusters' place goes round them.
        std::vector<uint8_t> data_bytes(40 * spc * 512);
        for (size_t i = 0; i < data_bytes.size(); ++i) data_bytes[i] = uint8_t(i * 13 + i / 512);
        ASSERT_EQ(v->write_file("BIG.DAT", data_bytes, stamp(1990, 1, 1, 0, 0, 0), ATTR_ARCHIVE), FatError::None);
        for (uint32_t cl : bad) EXPECT_EQ(entry(0, cl), mark) << cl;
        harness::TempDir tmp;
        const std::string img = (tmp.path() / "vol.img").string();
        dev.save(img);
        HostRun fsck = host_short_names("fsck.fat -n " + img);
        EXPECT_EQ(fsck.status, 0) << fsck.out;
        HostRun back = host_short_names("mcopy -n -i " + img + " ::BIG.DAT " + (tmp.path() / "big").string());
        EXPECT_TRUE(harness::read_bytes(tmp.path() / "big") == data_bytes) << back.out;

        FormatOptions sys = fixed_opts();
        sys.bad_sectors = {data - 1};
        EXPECT_EQ(format(dev, sys), FatError::DeviceError);
    }
}

TEST(FatEntries, CarryTheirStampInTheCreationAndAccessFieldsAsMcopyWritesThem) {
    // The same file, dated 1991-07-14 13:45:30, put on one volume by us and
    // on another by mcopy -m: the entries agree from the attribute to the
    // end (the first cluster aside), creation and access fields included.
    harness::TempDir tmp;
    auto host = tmp.path() / "h.txt";
    {
        std::ofstream(host) << "hi\n";
    }
    ASSERT_EQ(host_short_names("touch -d '1991-07-14 13:45:30' " + host.string()).status, 0);
    auto theirs = tmp.path() / "theirs.img";
    ASSERT_EQ(host_short_names("mkfs.fat -C " + theirs.string() + " 1440").status, 0);
    ASSERT_EQ(host_short_names("mcopy -m -i " + theirs.string() + " " + host.string() + " ::H.TXT").status, 0);
    MemDevice mine(2880);
    ASSERT_EQ(format(mine, diskette_opts()), FatError::None);
    {
        auto v = mount_ok(mine);
        ASSERT_TRUE(v);
        std::vector<uint8_t> data{'h', 'i', '\n'};
        ASSERT_EQ(v->write_file("H.TXT", data, stamp(1991, 7, 14, 13, 45, 30)), FatError::None);
        // A directory made at that moment carries it the same way.
        v->set_clock([] { return stamp(1991, 7, 14, 13, 45, 30); });
        ASSERT_EQ(v->mkdir("SUB"), FatError::None);
    }
    MemDevice other(2880);
    other.load(theirs);
    auto root_entry = [](const MemDevice& d, int n) {
        uint32_t root = (1 + 2 * (d.bytes[22] | d.bytes[23] << 8)) * 512;
        return std::vector<uint8_t>(d.bytes.begin() + root + 32 * n, d.bytes.begin() + root + 32 * n + 32);
    };
    auto m = root_entry(mine, 0), t = root_entry(other, 0);
    ASSERT_EQ(std::string(m.begin(), m.begin() + 11), "H       TXT");
    ASSERT_EQ(std::string(t.begin(), t.begin() + 11), "H       TXT");
    for (int i = 11; i < 32; ++i) {
        if (i == 26 || i == 27) continue;
        EXPECT_EQ(m[size_t(i)], t[size_t(i)]) << "byte " << i;
    }
    auto sub = root_entry(mine, 1);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(sub[size_t(14 + i)], sub[size_t(22 + i)]) << "byte " << 14 + i;
    EXPECT_EQ(sub[18], sub[24]);
    EXPECT_EQ(sub[19], sub[25]);
}

// --- Our writes read by the tools --------------------------------------------

class FatRoundTrip : public testing::TestWithParam<uint32_t> {};

TEST_P(FatRoundTrip, FilesAndDirectoriesWeWriteReadBackWithMtools) {
    MemDevice dev(GetParam());
    ASSERT_EQ(format(dev, GetParam() <= 2880 ? diskette_opts() : fixed_opts()), FatError::None);
    auto v = mount_ok(dev);
    ASSERT_TRUE(v);
    Stamp when = stamp(1991, 7, 14, 13, 45, 30);
    v->set_clock([when] { return when; });
    ASSERT_EQ(v->mkdir("DOS"), FatError::None);
    ASSERT_EQ(v->mkdir("DOS\\SUB"), FatError::None);
    auto big = pattern_bytes(70000, 1);
    ASSERT_EQ(v->write_file("DOS\\SUB\\BIG.BIN", big, stamp(1989, 3, 2, 8, 15, 10)), FatError::None);
    std::vector<uint8_t> text{'h', 'e', 'l', 'l', 'o', '\r', '\n'};
    ASSERT_EQ(v->write_file("\\readme.txt", text, stamp(1988, 12, 31, 23, 59, 58)), FatError::None);
    // Enough files to make a subdirectory grow beyond one cluster.
    for (int i = 0; i < 40; ++i) {
        std::vector<uint8_t> d = pattern_bytes(size_t(100 + i), unsigned(i));
        ASSERT_EQ(v->write_file("DOS\\F" + std::to_string(i) + ".DAT", d, when), FatError::None) << i;
    }
    // Piecewise writes through one FileRef: a gap, an overwrite.
    FileRef f;
    ASSERT_EQ(v->create("DOS\\PIECES.BIN", ATTR_ARCHIVE, f), FatError::None);
    uint32_t put = 0;
    ASSERT_EQ(v->write(f, 1000, "abc", 3, put), FatError::None);
    ASSERT_EQ(v->write(f, 0, "XY", 2, put), FatError::None);
    EXPECT_EQ(f.entry.size, 1003u);

    harness::TempDir tmp;
    auto img = tmp.path() / "rt.img";
    dev.save(img);
    HostRun fsck = host_short_names("fsck.fat -n " + img.string());
    EXPECT_EQ(fsck.status, 0) << fsck.out;
    HostRun type = host_short_names("mtype -i " + img.string() + " ::/README.TXT");
    EXPECT_EQ(type.out, "hello\r\n");
    auto out = tmp.path() / "big.out";
    HostRun cp = host_short_names("mcopy -n -i " + img.string() + " ::/DOS/SUB/BIG.BIN " + out.string());
    ASSERT_EQ(cp.status, 0) << cp.out;
    std::vector<uint8_t> back = harness::read_bytes(out);
    EXPECT_EQ(back, big);
    HostRun dir = host_short_names("mdir -i " + img.string() + " ::/DOS/SUB");
    EXPECT_NE(dir.out.find("BIG      BIN     70000 1989-03-02   8:15"), std::string::npos) << dir.out;
    HostRun root = host_short_names("mdir -i " + img.string() + " ::/");
    EXPECT_NE(root.out.find("README   TXT         7 1988-12-31  23:59"), std::string::npos) << root.out;
    EXPECT_NE(root.out.find("DOS          <DIR>     1991-07-14  13:45"), std::string::npos) << root.out;
    HostRun many = host_short_names("mdir -b -i " + img.string() + " ::/DOS");
    EXPECT_NE(many.out.find("F39.DAT"), std::string::npos) << many.out;
    HostRun pieces = host_short_names("mtype -i " + img.string() + " ::/DOS/PIECES.BIN");
    ASSERT_EQ(pieces.out.size(), 1003u);
    EXPECT_EQ(pieces.out.substr(0, 2), "XY");
    EXPECT_EQ(pieces.out[500], '\0');
    EXPECT_EQ(pieces.out.substr(1000), "abc");
}

INSTANTIATE_TEST_SUITE_P(Fat12AndFat16, FatRoundTrip, testing::Values(720u, 2880u, 20400u, 65535u));

// --- The tools' writes read by us --------------------------------------------

TEST(FatFromTools, FilesMcopyPutsInAreReadCorrectly) {
    struct Img {
        const char* mkfs;
        uint32_t sectors;
        int bits;
    };
    const Img imgs[] = {{"mkfs.fat -F 12 -C", 2880, 12}, {"mkfs.fat -F 16 -C", 40960, 16}};
    for (const auto& im : imgs) {
        harness::TempDir tmp;
        auto img = tmp.path() / "t.img";
        HostRun mk = host_short_names(std::string(im.mkfs) + " " + img.string() + " " + std::to_string(im.sectors / 2));
        ASSERT_EQ(mk.status, 0) << mk.out;
        auto data = pattern_bytes(50000, 3);
        auto src = tmp.path() / "data.bin";
        {
            std::ofstream f(src, std::ios::binary);
            f.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
        }
        ASSERT_EQ(host_short_names("mmd -i " + img.string() + " ::/UTIL").status, 0);
        ASSERT_EQ(host_short_names("mcopy -m -i " + img.string() + " " + src.string() + " ::/UTIL/DATA.BIN").status, 0);
        ASSERT_EQ(host_short_names("touch -d '1990-05-06 07:08:10' " + src.string()).status, 0);
        ASSERT_EQ(host_short_names("mcopy -m -i " + img.string() + " " + src.string() + " ::/STAMP.BIN").status, 0);
        // Then a file that leaves the volume nearly full.
        auto filler = pattern_bytes(size_t(im.sectors) * 512 * 9 / 10, 8);
        auto fill_src = tmp.path() / "fill.bin";
        {
            std::ofstream f(fill_src, std::ios::binary);
            f.write(reinterpret_cast<const char*>(filler.data()), std::streamsize(filler.size()));
        }
        ASSERT_EQ(host_short_names("mcopy -i " + img.string() + " " + fill_src.string() + " ::/UTIL/FILL.BIN").status, 0);
        MemDevice dev(im.sectors);
        dev.load(img);
        auto v = mount_ok(dev);
        ASSERT_TRUE(v);
        EXPECT_EQ(v->fat_bits(), im.bits);
        std::vector<uint8_t> back;
        ASSERT_EQ(v->read_file("util\\data.bin", back), FatError::None);
        EXPECT_EQ(back, data);
        ASSERT_EQ(v->read_file("UTIL\\FILL.BIN", back), FatError::None);
        EXPECT_TRUE(back == filler);
        uint32_t free_n = 0;
        ASSERT_EQ(v->free_clusters(free_n), FatError::None);
        EXPECT_LT(uint64_t(free_n) * v->cluster_bytes(), uint64_t(im.sectors) * 512 / 10);
        DirEntry e;
        ASSERT_EQ(v->stat("STAMP.BIN", e), FatError::None);
        EXPECT_EQ(e.stamp.date, pack_date(1990, 5, 6));
        EXPECT_EQ(e.stamp.time, pack_time(7, 8, 10));
        std::vector<DirEntry> list;
        ASSERT_EQ(v->list("", "*.BIN", list), FatError::None);
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].name, "STAMP.BIN");
        EXPECT_TRUE(v->is_directory("UTIL"));
        EXPECT_EQ(v->read_file("UTIL\\NONE.BIN", back), FatError::NotFound);
        EXPECT_EQ(v->read_file("NODIR\\DATA.BIN", back), FatError::PathNotFound);
    }
}

// --- Full volume, full root ----------------------------------------------------

TEST(FatLimits, FullVolumeIsAnErrorAndStaysConsistent) {
    MemDevice dev(720);
    ASSERT_EQ(format(dev, diskette_opts()), FatError::None);
    auto v = mount_ok(dev);
    ASSERT_TRUE(v);
    auto small = pattern_bytes(100000, 5);
    ASSERT_EQ(v->write_file("ONE.BIN", small, Stamp{}), FatError::None);
    auto huge = pattern_bytes(400000, 6);
    EXPECT_EQ(v->write_file("TWO.BIN", huge, Stamp{}), FatError::DiskFull);
    DirEntry e;
    EXPECT_EQ(v->stat("TWO.BIN", e), FatError::NotFound);  // nothing half-written left behind
    // A handle write fills what fits and says so.
    FileRef f;
    ASSERT_EQ(v->create("THREE.BIN", 0, f), FatError::None);
    uint32_t put = 0;
    EXPECT_EQ(v->write(f, 0, huge.data(), uint32_t(huge.size()), put), FatError::DiskFull);
    uint32_t free_n = 1;
    ASSERT_EQ(v->free_clusters(free_n), FatError::None);
    EXPECT_EQ(free_n, 0u);
    EXPECT_GT(put, 0u);
    EXPECT_EQ(put % v->cluster_bytes(), 0u);
    EXPECT_EQ(v->mkdir("NEWDIR"), FatError::DiskFull);
    std::vector<uint8_t> back;
    ASSERT_EQ(v->read_file("THREE.BIN", back), FatError::None);
    EXPECT_TRUE(std::equal(back.begin(), back.end(), huge.begin()));
    ASSERT_EQ(v->remove("ONE.BIN"), FatError::None);
    ASSERT_EQ(v->free_clusters(free_n), FatError::None);
    EXPECT_EQ(free_n, (100000 + v->cluster_bytes() - 1) / v->cluster_bytes());

    harness::TempDir tmp;
    dev.save(tmp.path() / "full.img");
    HostRun fsck = host_short_names("fsck.fat -n " + (tmp.path() / "full.img").string());
    EXPECT_EQ(fsck.status, 0) << fsck.out;
    HostRun three = host_short_names("mtype -i " + (tmp.path() / "full.img").string() + " ::/THREE.BIN");
    EXPECT_EQ(three.out.size(), put);
    EXPECT_TRUE(std::equal(three.out.begin(), three.out.end(), huge.begin(),
                           [](char a, uint8_t b) { return uint8_t(a) == b; }));
}

TEST(FatLimits, FullRootDirectoryIsAnError) {
    MemDevice dev(720);  // 112 root entries
    ASSERT_EQ(format(dev, diskette_opts()), FatError::None);
    auto v = mount_ok(dev);
    ASSERT_TRUE(v);
    for (int i = 0; i < 112; ++i) {
        FileRef f;
        ASSERT_EQ(v->create("F" + std::to_string(i), 0, f), FatError::None) << i;
    }
    FileRef f;
    EXPECT_EQ(v->create("ONEMORE", 0, f), FatError::DirFull);
    EXPECT_EQ(v->mkdir("SUBDIR"), FatError::DirFull);
    uint32_t free_n = 0;
    ASSERT_EQ(v->free_clusters(free_n), FatError::None);
    EXPECT_EQ(free_n, v->cluster_count());  // the refused directory took no cluster
    harness::TempDir tmp;
    dev.save(tmp.path() / "root.img");
    EXPECT_EQ(host_short_names("fsck.fat -n " + (tmp.path() / "root.img").string()).status, 0);
}

TEST(FatFiles, ReplaceDeleteAttributesLabelsAndNames) {
    MemDevice dev(2880);
    ASSERT_EQ(format(dev, diskette_opts()), FatError::None);
    auto v = mount_ok(dev);
    ASSERT_TRUE(v);
    std::string label;
    EXPECT_EQ(v->get_label(label), FatError::NotFound);
    ASSERT_EQ(v->write_file("A.TXT", pattern_bytes(5000, 1), Stamp{}), FatError::None);
    ASSERT_EQ(v->set_label("dos330r1sys"), FatError::None);
    ASSERT_EQ(v->get_label(label), FatError::None);
    EXPECT_EQ(label, "DOS330R1SYS");
    ASSERT_EQ(v->set_label("NEW LABEL"), FatError::None);
    ASSERT_EQ(v->get_label(label), FatError::None);
    EXPECT_EQ(label, "NEW LABEL  ");
    // A label is not a file name.
    DirEntry e;
    EXPECT_EQ(v->stat("NEW", e), FatError::NotFound);

    // Replacing a file frees its old clusters.
    uint32_t before = 0, after = 0;
    ASSERT_EQ(v->free_clusters(before), FatError::None);
    ASSERT_EQ(v->write_file("A.TXT", pattern_bytes(100, 2), Stamp{}), FatError::None);
    ASSERT_EQ(v->free_clusters(after), FatError::None);
    EXPECT_EQ(after, before + 10 - 1);

    ASSERT_EQ(v->set_attr("A.TXT", ATTR_READONLY), FatError::None);
    EXPECT_EQ(v->remove("A.TXT"), FatError::AccessDenied);
    FileRef f;
    EXPECT_EQ(v->create("A.TXT", 0, f), FatError::AccessDenied);
    ASSERT_EQ(v->set_attr("A.TXT", 0), FatError::None);
    ASSERT_EQ(v->remove("A.TXT"), FatError::None);
    EXPECT_EQ(v->remove("A.TXT"), FatError::NotFound);

    EXPECT_EQ(v->create("LONGFILENAME.TXT", 0, f), FatError::BadName);
    EXPECT_EQ(v->mkdir("BAD*NAME"), FatError::BadName);
    ASSERT_EQ(v->mkdir("D"), FatError::None);
    EXPECT_EQ(v->mkdir("D"), FatError::Exists);
    ASSERT_EQ(v->write_file("D\\X", {1, 2, 3}, Stamp{}), FatError::None);
    EXPECT_EQ(v->rmdir("D"), FatError::NotEmpty);
    EXPECT_EQ(v->open("D", f), FatError::IsDirectory);
    EXPECT_EQ(v->create("D\\X\\Y", 0, f), FatError::PathNotFound);
    std::vector<DirEntry> list;
    ASSERT_EQ(v->list("D", "*.*", list), FatError::None);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].name, ".");
    EXPECT_EQ(list[1].name, "..");
    ASSERT_EQ(v->rename("D\\X", "D\\Z"), FatError::None);
    std::vector<uint8_t> z;
    ASSERT_EQ(v->read_file("D\\..\\D\\Z", z), FatError::None);
    EXPECT_EQ(z, (std::vector<uint8_t>{1, 2, 3}));
    ASSERT_EQ(v->remove("D\\Z"), FatError::None);
    ASSERT_EQ(v->rmdir("D"), FatError::None);

    // Truncation gives clusters back and keeps the rest.
    ASSERT_EQ(v->create("T.BIN", 0, f), FatError::None);
    auto data = pattern_bytes(3000, 9);
    uint32_t put = 0;
    ASSERT_EQ(v->write(f, 0, data.data(), 3000, put), FatError::None);
    ASSERT_EQ(v->truncate(f, 700), FatError::None);
    std::vector<uint8_t> back;
    ASSERT_EQ(v->read_file("T.BIN", back), FatError::None);
    EXPECT_EQ(back, std::vector<uint8_t>(data.begin(), data.begin() + 700));
    // Growing by truncation reads as zeros past the old end.
    ASSERT_EQ(v->truncate(f, 5000), FatError::None);
    ASSERT_EQ(v->read_file("T.BIN", back), FatError::None);
    ASSERT_EQ(back.size(), 5000u);
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + 700, back.begin()));
    EXPECT_TRUE(std::all_of(back.begin() + 700, back.end(), [](uint8_t b) { return b == 0; }));
    ASSERT_EQ(v->truncate(f, 0), FatError::None);
    EXPECT_EQ(f.entry.first_cluster, 0);

    dev.protect = true;
    EXPECT_EQ(v->write_file("P.BIN", {1}, Stamp{}), FatError::WriteProtected);
    dev.protect = false;

    harness::TempDir tmp;
    dev.save(tmp.path() / "misc.img");
    HostRun fsck = host_short_names("fsck.fat -n " + (tmp.path() / "misc.img").string());
    EXPECT_EQ(fsck.status, 0) << fsck.out;
}

// --- Damaged images --------------------------------------------------------------

namespace {

// A 1.44 MB volume with one file of three clusters (2, 3, 4) in the root.
MemDevice damaged_base() {
    MemDevice dev(2880);
    format(dev, diskette_opts());
    FatError e;
    auto v = Volume::mount(dev, e);
    v->write_file("FILE.BIN", pattern_bytes(1500, 4), Stamp{});
    v->mkdir("SUB");
    return dev;
}
void set_fat12(MemDevice& d, uint32_t c, uint32_t val) {
    for (int copy = 0; copy < 2; ++copy) {
        uint8_t* fat = d.bytes.data() + 512 + size_t(copy) * 9 * 512;
        uint32_t off = c + c / 2;
        if (c & 1) {
            fat[off] = uint8_t((fat[off] & 0x0F) | ((val << 4) & 0xF0));
            fat[off + 1] = uint8_t(val >> 4);
        } else {
            fat[off] = uint8_t(val);
            fat[off + 1] = uint8_t((fat[off + 1] & 0xF0) | ((val >> 8) & 0x0F));
        }
    }
}
constexpr size_t ROOT = 19 * 512;

}  // namespace

TEST(FatDamaged, ImpossibleStructuresAreClearErrors) {
    struct Case {
        const char* what;
        std::function<void(MemDevice&)> damage;
        FatError mount;  // None: mounts, then reading FILE.BIN fails Corrupt
        bool deletable = false;
    };
    const Case cases[] = {
        {"chain loops", [](MemDevice& d) { set_fat12(d, 4, 2); }, FatError::None},
        {"chain leaves the volume", [](MemDevice& d) { set_fat12(d, 3, 4000); }, FatError::None},
        {"chain hits a free cluster", [](MemDevice& d) { set_fat12(d, 3, 0); }, FatError::None},
        {"entry points outside", [](MemDevice& d) { d.bytes[ROOT + 26] = 0xF0; d.bytes[ROOT + 27] = 0x0F; }, FatError::None},
        {"size beyond the chain", [](MemDevice& d) { d.bytes[ROOT + 30] = 0x10; }, FatError::None, true},
        {"zero sectors per cluster", [](MemDevice& d) { d.bytes[13] = 0; }, FatError::Corrupt},
        {"odd sector size", [](MemDevice& d) { d.bytes[11] = 0; d.bytes[12] = 1; }, FatError::Corrupt},
        {"no FAT sectors", [](MemDevice& d) { d.bytes[22] = 0; }, FatError::Corrupt},
        {"bigger than the disk", [](MemDevice& d) { d.bytes[19] = 0xFF; d.bytes[20] = 0xFF; }, FatError::Corrupt},
        {"FAT too small", [](MemDevice& d) { d.bytes[13] = 1; d.bytes[22] = 1; }, FatError::Corrupt},
        {"system area fills the volume", [](MemDevice& d) { d.bytes[14] = 0xFF; d.bytes[15] = 0x0F; }, FatError::Corrupt},
        {"garbage", [](MemDevice& d) { for (size_t i = 0; i < 512; ++i) d.bytes[i] = uint8_t(i * 37 + 11); }, FatError::NoFilesystem},
        {"blank", [](MemDevice& d) { std::fill(d.bytes.begin(), d.bytes.end(), 0); }, FatError::NoFilesystem},
    };
    for (const auto& c : cases) {
        MemDevice dev = damaged_base();
        c.damage(dev);
        std::vector<uint8_t> before = dev.bytes;
        FatError e;
        std::string why;
        auto v = Volume::mount(dev, e, &why);
        if (c.mount != FatError::None) {
            EXPECT_FALSE(v) << c.what;
            EXPECT_EQ(e, c.mount) << c.what;
            if (e == FatError::Corrupt) {
                EXPECT_FALSE(why.empty()) << c.what;
            }
            continue;
        }
        ASSERT_TRUE(v) << c.what << ": " << why;
        std::vector<uint8_t> data;
        EXPECT_EQ(v->read_file("FILE.BIN", data), FatError::Corrupt) << c.what;
        EXPECT_FALSE(v->detail().empty()) << c.what;
        // Changing the damaged file is refused too, and nothing is written
        // (a file merely longer than its chain may still be deleted).
        if (!c.deletable) {
            EXPECT_NE(v->remove("FILE.BIN"), FatError::None) << c.what;
        }
        FileRef f;
        if (v->open("FILE.BIN", f) == FatError::None) {
            uint32_t put = 0;
            EXPECT_NE(v->write(f, 0, "x", 1, put), FatError::None) << c.what;
        }
        if (!c.deletable) {
            EXPECT_EQ(dev.bytes, before) << c.what;
        }
    }
}

// Every operation that makes a name answers "." and ".." with its own
// error, and a directory it cannot read with the device's, whichever it
// meets first along the path.
TEST(FatDamaged, NewNamesGiveTheirOperationsErrorForDotsAndTheDevicesForAnUnreadablePath) {
    enum class Op { Mkdir, Create, WriteFile, RenameTo };
    struct Case {
        Op op;
        const char* name;
        bool root_unreadable;
        FatError want;
    } const cases[] = {
        {Op::Mkdir, ".", false, FatError::Exists},
        {Op::Mkdir, "SUB\\..", false, FatError::Exists},
        {Op::Create, ".", false, FatError::AccessDenied},
        {Op::Create, "SUB\\.", false, FatError::AccessDenied},
        {Op::WriteFile, "..", false, FatError::AccessDenied},
        {Op::RenameTo, "SUB\\..", false, FatError::AccessDenied},
        // The root's own dots are known without reading it.
        {Op::Mkdir, "..", true, FatError::Exists},
        {Op::Create, ".", true, FatError::AccessDenied},
        {Op::WriteFile, ".", true, FatError::AccessDenied},
        // A name in the root, or any name below it, needs the root read.
        {Op::Mkdir, "NEW", true, FatError::DeviceError},
        {Op::Mkdir, "SUB\\..", true, FatError::DeviceError},
        {Op::Create, "SUB\\.", true, FatError::DeviceError},
        {Op::WriteFile, "NEW", true, FatError::DeviceError},
    };
    for (const Case& c : cases) {
        MemDevice dev = damaged_base();
        auto v = mount_ok(dev);
        ASSERT_TRUE(v);
        FileRef f;
        FatError renamed_from = FatError::None;
        if (c.op == Op::RenameTo) renamed_from = v->create("SUB\\MOVED", 0, f);
        ASSERT_EQ(renamed_from, FatError::None);
        if (c.root_unreadable) dev.bad = 19;
        FatError got = FatError::None;
        switch (c.op) {
        case Op::Mkdir: got = v->mkdir(c.name); break;
        case Op::Create: got = v->create(c.name, 0, f); break;
        case Op::WriteFile: got = v->write_file(c.name, {1, 2}, Stamp{}); break;
        case Op::RenameTo: got = v->rename("SUB\\MOVED", c.name); break;
        }
        EXPECT_EQ(got, c.want) << int(c.op) << " " << c.name << (c.root_unreadable ? " (root unreadable)" : "");
        dev.bad = UINT32_MAX;
        EXPECT_EQ(v->check(), FatError::None) << c.name;
    }
}

TEST(FatDamaged, DirectoryChainLoopAndTruncatedDevice) {
    MemDevice dev = damaged_base();
    // SUB is at cluster 5: make it point to itself.
    set_fat12(dev, 5, 5);
    auto v = mount_ok(dev);
    ASSERT_TRUE(v);
    std::vector<DirEntry> list;
    EXPECT_EQ(v->list("SUB", "*.*", list), FatError::Corrupt);
    FileRef f;
    EXPECT_EQ(v->create("SUB\\NEW", 0, f), FatError::Corrupt);

    // The volume claims more sectors than the device has.
    MemDevice whole = damaged_base();
    MemDevice cut(1000);
    std::memcpy(cut.bytes.data(), whole.bytes.data(), cut.bytes.size());
    FatError e;
    EXPECT_FALSE(Volume::mount(cut, e));
    EXPECT_EQ(e, FatError::Corrupt);
    MemDevice empty(0);
    EXPECT_FALSE(Volume::mount(empty, e));
    EXPECT_EQ(e, FatError::DeviceError);
}

TEST(FatCheck, SoundVolumesPassAndEachKindOfDamageIsNamed) {
    struct Case {
        const char* what;
        std::function<void(MemDevice&)> damage;
        const char* detail;  // part of the message; null: the volume is sound
    };
    auto sub_entry = [](MemDevice& d, const char* raw, uint8_t attr, uint16_t cluster, uint32_t size) {
        // SUB's only cluster (5) holds ".", "..", then this entry.
        uint8_t* p = d.bytes.data() + size_t(33 + 5 - 2) * 512 + 64;
        std::memcpy(p, raw, 11);
        p[11] = attr;
        p[26] = uint8_t(cluster);
        p[27] = uint8_t(cluster >> 8);
        for (int i = 0; i < 4; ++i) p[28 + i] = uint8_t(size >> (8 * i));
    };
    const Case cases[] = {
        {"as written", [](MemDevice&) {}, nullptr},
        {"a lost chain", [](MemDevice& d) { set_fat12(d, 100, 0xFFF); }, nullptr},
        {"a FAT copy behind copy 1", [](MemDevice& d) { d.bytes[10 * 512 + 300] ^= 0x5A; }, nullptr},
        {"chain loops", [](MemDevice& d) { set_fat12(d, 4, 2); }, "\\FILE.BIN: cluster chain loops"},
        {"chain hits a free cluster", [](MemDevice& d) { set_fat12(d, 3, 0); }, "\\FILE.BIN: cluster chain broken"},
        {"size shorter than the chain", [](MemDevice& d) { d.bytes[ROOT + 28] = 100; d.bytes[ROOT + 29] = 0; },
         "\\FILE.BIN holds 3 clusters for its size of 100 bytes"},
        {"entry points outside", [](MemDevice& d) { d.bytes[ROOT + 26] = 0xF0; d.bytes[ROOT + 27] = 0x0F; },
         "file \\FILE.BIN points outside"},
        {"two entries share clusters",
         [](MemDevice& d) { d.bytes[ROOT + 32 + 26] = 3; },  // SUB starts inside FILE.BIN's chain
         "directory \\SUB shares cluster 3"},
        {"a directory inside itself",
         [&](MemDevice& d) { sub_entry(d, "LOOP       ", 0x10, 5, 0); }, "directory \\SUB\\LOOP shares cluster 5"},
        {"a file deeper down with a bad size",
         [&](MemDevice& d) { sub_entry(d, "DEEP    TXT", 0x20, 0, 10); }, "\\SUB\\DEEP.TXT holds 0 clusters"},
    };
    for (const auto& c : cases) {
        MemDevice dev = damaged_base();
        c.damage(dev);
        const std::vector<uint8_t> before = dev.bytes;
        auto v = mount_ok(dev);
        ASSERT_TRUE(v) << c.what;
        FatError e = v->check();
        if (!c.detail) {
            EXPECT_EQ(e, FatError::None) << c.what << ": " << v->detail();
        } else {
            EXPECT_EQ(e, FatError::Corrupt) << c.what;
            EXPECT_NE(v->detail().find(c.detail), std::string::npos) << c.what << ": " << v->detail();
        }
        EXPECT_EQ(dev.bytes, before) << c.what << ": check wrote to the volume";
    }
    // A FAT16 volume with a tree written by the module is sound.
    MemDevice big(65535);
    format(big, fixed_opts());
    auto v = mount_ok(big);
    ASSERT_TRUE(v);
    ASSERT_EQ(v->mkdir("A"), FatError::None);
    ASSERT_EQ(v->mkdir("A\\B"), FatError::None);
    for (int i = 0; i < 40; ++i)
        ASSERT_EQ(v->write_file("A\\B\\F" + std::to_string(i), pattern_bytes(size_t(i) * 1000, unsigned(i)), Stamp{}),
                  FatError::None);
    EXPECT_EQ(v->check(), FatError::None) << v->detail();
}

// --- Copies between volumes (COPY's streamed path) -----------------------------

namespace {

// Leaves the volume's free space in holes: `files` files of `bytes` each,
// then every other one removed.
void scatter(Volume& v, int files, size_t bytes) {
    for (int i = 0; i < files; ++i)
        ASSERT_EQ(v.write_file("S" + std::to_string(i), pattern_bytes(bytes, unsigned(i)), Stamp{}), FatError::None);
    for (int i = 0; i < files; i += 2) ASSERT_EQ(v.remove("S" + std::to_string(i)), FatError::None);
}

std::string as_text(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

}  // namespace

TEST(FatCopy, CopiesCrossFragmentedChainsAndEndOnClusterBoundaries) {
    // FAT16 with 2 KB clusters to FAT12 with 4 KB clusters, both with their
    // free space in holes, so that the runs of the two chains never line up.
    MemDevice src_dev(65535), dst_dev(20400);
    ASSERT_EQ(format(src_dev, fixed_opts()), FatError::None);
    ASSERT_EQ(format(dst_dev, fixed_opts()), FatError::None);
    auto src = mount_ok(src_dev);
    auto dst = mount_ok(dst_dev);
    ASSERT_TRUE(src && dst);
    ASSERT_EQ(src->fat_bits(), 16);
    ASSERT_EQ(dst->fat_bits(), 12);
    scatter(*src, 300, 3000);
    scatter(*dst, 200, 5000);
    const uint32_t cs = src->cluster_bytes(), cd = dst->cluster_bytes();
    struct Case {
        const char* name;
        uint32_t size;
    } cases[] = {
        {"EMPTY.BIN", 0},
        {"ONE.BIN", 1},
        {"SRCCL.BIN", cs},            // ends on a source cluster boundary
        {"DSTCL.BIN", 3 * cd},        // ends on a destination cluster boundary
        {"SHORT.BIN", 3 * cd - 1},
        {"OVER.BIN", 3 * cd + 1},
        {"SECTOR.BIN", 7 * 512},      // whole sectors, inside a cluster
        {"BIG.BIN", 300000},          // across many holes of both volumes
        {"HUGE.BIN", 40 * cd},        // beyond the holes, exactly on a boundary
    };
    const Stamp when = stamp(1990, 2, 3, 4, 5, 6);
    for (unsigned i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        ASSERT_EQ(src->write_file(c.name, pattern_bytes(c.size, 40 + i), Stamp{}), FatError::None) << c.name;
        bool source_failed = true;
        ASSERT_EQ(dst->copy_from(*src, c.name, c.name, when, ATTR_ARCHIVE, &source_failed), FatError::None)
            << c.name;
        EXPECT_FALSE(source_failed);
    }
    // A copy inside one volume, and over an existing file of that name.
    ASSERT_EQ(src->mkdir("SUB"), FatError::None);
    ASSERT_EQ(src->copy_from(*src, "BIG.BIN", "SUB\\BIG.BIN", when, ATTR_ARCHIVE), FatError::None);
    ASSERT_EQ(dst->copy_from(*src, "OVER.BIN", "BIG.BIN", when, ATTR_ARCHIVE), FatError::None);
    EXPECT_EQ(src->check(), FatError::None) << src->detail();
    EXPECT_EQ(dst->check(), FatError::None) << dst->detail();

    harness::TempDir tmp;
    const auto si = (tmp.path() / "src.img").string(), di = (tmp.path() / "dst.img").string();
    src_dev.save(si);
    dst_dev.save(di);
    for (const auto& img : {si, di}) {
        HostRun fsck = host_short_names("fsck.fat -n " + img);
        EXPECT_EQ(fsck.status, 0) << img << "\n" << fsck.out;
    }
    // The large files really are spread over several runs of clusters.
    for (const auto& where : {si + " ::/BIG.BIN", si + " ::/SUB/BIG.BIN", di + " ::/HUGE.BIN"}) {
        HostRun fat = host_short_names("mshowfat -i " + where);
        EXPECT_GE(std::count(fat.out.begin(), fat.out.end(), '<'), 2) << where << ": " << fat.out;
    }
    for (unsigned i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const std::string want = as_text(c.name == std::string("BIG.BIN") ? pattern_bytes(3 * cd + 1, 40 + 5)
                                                                          : pattern_bytes(c.size, 40 + i));
        HostRun t = host_short_names("mtype -i " + di + " ::/" + c.name);
        EXPECT_EQ(t.out.size(), want.size()) << c.name;
        EXPECT_TRUE(t.out == want) << c.name;
    }
    HostRun inner = host_short_names("mtype -i " + si + " ::/SUB/BIG.BIN");
    EXPECT_TRUE(inner.out == as_text(pattern_bytes(300000, 40 + 7)));
    HostRun dir = host_short_names("mdir -i " + di + " ::/");
    EXPECT_NE(dir.out.find("HUGE     BIN    163840 1990-02-03   4:05"), std::string::npos) << dir.out;
}

TEST(FatCopy, DataMovesInRunsOfClustersNotClusterByCluster) {
    MemDevice src_dev(65535), dst_dev(65535);
    ASSERT_EQ(format(src_dev, fixed_opts()), FatError::None);
    ASSERT_EQ(format(dst_dev, fixed_opts()), FatError::None);
    auto src = mount_ok(src_dev);
    auto dst = mount_ok(dst_dev);
    ASSERT_TRUE(src && dst);
    const auto data = pattern_bytes(1 << 20, 9);  // 512 clusters of 2 KB, one run
    ASSERT_EQ(src->write_file("ONE.MB", data, Stamp{}), FatError::None);
    src_dev.reads = dst_dev.reads = dst_dev.writes = 0;
    ASSERT_EQ(dst->copy_from(*src, "ONE.MB", "ONE.MB", Stamp{}, ATTR_ARCHIVE), FatError::None);
    // Pieces of at most 256 KB: 4 data reads and 4 data writes, plus the
    // directory and FAT sectors (both copies of the FAT, the entry).
    EXPECT_LE(src_dev.reads, 4 + 6);
    EXPECT_LE(dst_dev.writes, 4 + 6);
    std::vector<uint8_t> back;
    ASSERT_EQ(dst->read_file("ONE.MB", back), FatError::None);
    EXPECT_TRUE(back == data);
}

TEST(FatCopy, AStreamedReadHandsOutTheFileInBoundedPiecesInOrder) {
    MemDevice dev(65535);
    ASSERT_EQ(format(dev, fixed_opts()), FatError::None);
    auto v = mount_ok(dev);
    ASSERT_TRUE(v);
    scatter(*v, 100, 5000);
    const uint32_t cb = v->cluster_bytes();
    struct Case {
        const char* name;
        uint32_t size;
    } cases[] = {
        {"EMPTY.BIN", 0}, {"ONE.BIN", 1}, {"CLUSTER.BIN", cb}, {"HOLES.BIN", 400000},
        {"RUN.BIN", (1u << 20) + 3},  // past the holes: pieces of 256 KB and a short last one
    };
    for (unsigned i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const auto want = pattern_bytes(c.size, 60 + i);
        ASSERT_EQ(v->write_file(c.name, want, Stamp{}), FatError::None) << c.name;
        std::vector<uint8_t> got;
        size_t pieces = 0;
        DirEntry e;
        ASSERT_EQ(v->read_file(
                      c.name,
                      [&](uint32_t offset, const uint8_t* data, uint32_t n) {
                          EXPECT_EQ(offset, got.size()) << c.name;
                          EXPECT_GT(n, 0u) << c.name;
                          EXPECT_LE(n, 256u << 10) << c.name;
                          got.insert(got.end(), data, data + n);
                          ++pieces;
                          return FatError::None;
                      },
                      &e),
                  FatError::None)
            << c.name;
        EXPECT_EQ(e.size, c.size) << c.name;
        EXPECT_TRUE(got == want) << c.name;
        if (c.size > 300000) {
            EXPECT_GE(pieces, 4u) << c.name;
        }
    }
    // An error of the sink ends the read with that error.
    int calls = 0;
    EXPECT_EQ(v->read_file("RUN.BIN",
                           [&](uint32_t, const uint8_t*, uint32_t) {
                               ++calls;
                               return FatError::DiskFull;
                           }),
              FatError::DiskFull);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(v->read_file("NONE.BIN", [](uint32_t, const uint8_t*, uint32_t) { return FatError::None; }),
              FatError::NotFound);
}

TEST(FatCache, TheFatIsReadInOneGoAndASectorCopyOneCannotGiveComesFromCopyTwo) {
    MemDevice dev(65535);
    ASSERT_EQ(format(dev, fixed_opts()), FatError::None);
    {
        auto v = mount_ok(dev);
        ASSERT_TRUE(v);
        ASSERT_EQ(v->write_file("BIG.BIN", pattern_bytes(3u << 20, 3), Stamp{}), FatError::None);
    }
    uint8_t boot[512] = {};
    ASSERT_EQ(dev.read(0, 1, boot), 0);
    const uint32_t reserved = boot[14] | boot[15] << 8, spf = boot[22] | boot[23] << 8;
    ASSERT_GT(spf, 8u);
    dev.reads = 0;
    auto v = mount_ok(dev);
    ASSERT_TRUE(v);
    const int mounted = dev.reads;
    uint32_t free_n = 0;
    ASSERT_EQ(v->free_clusters(free_n), FatError::None);
    EXPECT_EQ(dev.reads - mounted, 1) << "the whole FAT in one read";
    EXPECT_EQ(free_n, v->cluster_count() - ((3u << 20) + v->cluster_bytes() - 1) / v->cluster_bytes());
    const uint32_t whole = free_n;
    // Sector 3 of copy 1 unreadable: the rest still comes in runs, that
    // sector from copy 2, and the count is the same.
    dev.bad = reserved + 3;
    dev.reads = 0;
    v = mount_ok(dev);
    ASSERT_TRUE(v);
    ASSERT_EQ(v->free_clusters(free_n), FatError::None);
    EXPECT_EQ(free_n, whole);
    EXPECT_LE(dev.reads, 8);
    std::vector<uint8_t> back;
    ASSERT_EQ(v->read_file("BIG.BIN", back), FatError::None);
    EXPECT_TRUE(back == pattern_bytes(3u << 20, 3));
    EXPECT_EQ(v->check(), FatError::None) << v->detail();
}

// --- The index of a directory searched again and again -----------------------

namespace {

// One change of many files in one directory, as COPY, put and DOS make
// them: created, replaced (held and not), removed, renamed, a directory
// made and removed, attributes set.  `r` picks the change and the name.
FatError some_change(Volume& v, std::mt19937& r, int step) {
    const std::string dir = (r() % 3) ? "MANY\\" : "";
    const std::string name = dir + "F" + std::to_string(r() % 150) + ".DAT";
    switch (r() % 9) {
    case 0: return v.remove(name);
    case 1: return v.rename(name, dir + "R" + std::to_string(r() % 150) + ".DAT");
    case 2: return v.set_attr(name, (r() % 2) ? ATTR_READONLY : ATTR_ARCHIVE);
    case 3: {
        const std::string sub = dir + "D" + std::to_string(r() % 5);
        FatError e = v.mkdir(sub);
        return e == FatError::Exists ? v.rmdir(sub) : e;
    }
    case 4: {
        v.hold_entries();
        FatError e = FatError::None;
        for (int i = 0; i < 12 && e == FatError::None; ++i)
            e = v.write_file(dir + "H" + std::to_string(r() % 60) + ".DAT", pattern_bytes(r() % 3000, unsigned(step + i)),
                             Stamp{});
        FatError se = v.settle();
        return e != FatError::None ? e : se;
    }
    default: return v.write_file(name, pattern_bytes(r() % 5000, unsigned(step)), Stamp{});
    }
}

// Every name the directories hold, as a fresh mount of the device finds
// them: name, attributes, first cluster, size.
std::string what_is_found(MemDevice& d) {
    auto v = mount_ok(d);
    std::string out;
    for (const std::string dir : {"", "MANY"}) {
        std::vector<DirEntry> all;
        EXPECT_EQ(v->list(dir, "", all), FatError::None);
        for (const DirEntry& e : all) {
            if (e.is_label()) continue;
            DirEntry again;
            EXPECT_EQ(v->stat(dir.empty() ? e.name : dir + "\\" + e.name, again), FatError::None) << e.name;
            out += dir + "\\" + e.name + " " + std::to_string(e.attr) + " " + std::to_string(again.first_cluster) + " " +
                   std::to_string(again.size) + "\n";
        }
    }
    return out;
}

}  // namespace

TEST(FatDirIndex, AVolumeKeptForManyChangesWritesWhatAFreshVolumeForEachWould) {
    // One Volume for 400 changes (its directories indexed from their third
    // search on) against a new Volume for each change (never indexed): the
    // two devices stay equal byte for byte, so every look-up and every
    // free slot the index gave was the directory's own.
    MemDevice kept_dev(65535), fresh_dev(65535);
    ASSERT_EQ(format(kept_dev, fixed_opts()), FatError::None);
    auto kept = mount_ok(kept_dev);
    ASSERT_TRUE(kept);
    ASSERT_EQ(kept->mkdir("MANY"), FatError::None);
    ASSERT_EQ(kept->set_label("INDEXED"), FatError::None);
    // An end mark in the middle of MANY, the entries after it out of sight
    // until the slot is taken (as a damaged or foreign image may have it).
    for (int i = 0; i < 12; ++i)
        ASSERT_EQ(kept->write_file("MANY\\F" + std::to_string(i) + ".DAT", pattern_bytes(100, 1), Stamp{}), FatError::None);
    FileRef third;
    ASSERT_EQ(kept->open("MANY\\F2.DAT", third), FatError::None);
    kept.reset();
    kept_dev.sector(third.entry_lba)[third.entry_offset] = 0x00;
    kept = mount_ok(kept_dev);
    ASSERT_TRUE(kept);
    fresh_dev.bytes = kept_dev.bytes;
    std::mt19937 a(2027), b(2027);
    for (int step = 0; step < 400; ++step) {
        const FatError ek = some_change(*kept, a, step);
        auto fresh = mount_ok(fresh_dev);
        ASSERT_TRUE(fresh);
        const FatError ef = some_change(*fresh, b, step);
        ASSERT_EQ(ek, ef) << "step " << step;
        // The system area at every step, the whole device every 20th.
        const size_t part = step % 20 == 19 ? kept_dev.bytes.size() : size_t(kept->cluster_count() / 256 + 64) * 512 * 3;
        ASSERT_TRUE(std::equal(kept_dev.bytes.begin(), kept_dev.bytes.begin() + long(part), fresh_dev.bytes.begin()))
            << "step " << step;
    }
    // The subdirectory grew over several clusters on the way.
    std::vector<DirEntry> many;
    ASSERT_EQ(kept->list("MANY", "", many), FatError::None);
    EXPECT_GT(many.size() * 32, 2 * kept->cluster_bytes());
    EXPECT_EQ(kept->check(), FatError::None) << kept->detail();
    harness::TempDir tmp;
    const auto img = (tmp.path() / "kept.img").string();
    kept_dev.save(img);
    // Sound, but for the cluster of the file whose entry became the end
    // mark.
    HostRun fsck = host_short_names("fsck.fat -n " + img);
    EXPECT_TRUE(fsck.status == 0 || fsck.out.find("Reclaimed 1 unused cluster") != std::string::npos) << fsck.out;
}

TEST(FatDirIndex, AfterWritesThatStopHalfWayTheVolumeFindsWhatTheDirectoryHolds) {
    // A kill in the middle of a group of held files (the device takes no
    // more writes from some point on): the Volume that made them goes on
    // finding, creating and removing as a fresh mount of the device does.
    for (int cut = 1; cut < 40; cut += 3) {
        MemDevice dev(65535);
        ASSERT_EQ(format(dev, fixed_opts()), FatError::None);
        auto v = mount_ok(dev);
        ASSERT_TRUE(v);
        ASSERT_EQ(v->mkdir("MANY"), FatError::None);
        for (int i = 0; i < 30; ++i)
            ASSERT_EQ(v->write_file("MANY\\OLD" + std::to_string(i), pattern_bytes(700, unsigned(i)), Stamp{}),
                      FatError::None);
        dev.fail_after = dev.writes + cut;
        v->hold_entries();
        for (int i = 0; i < 70; ++i) v->write_file("MANY\\NEW" + std::to_string(i), pattern_bytes(900, 7), Stamp{});
        v->settle();
        dev.fail_after = INT32_MAX;
        std::mt19937 r{unsigned(cut)};
        for (int step = 0; step < 60; ++step) {
            some_change(*v, r, step);
            // What this Volume finds is what is on the device.
            for (int i = 0; i < 70; i += 7) {
                const std::string name = "MANY\\NEW" + std::to_string(i);
                DirEntry here, there;
                const FatError e1 = v->stat(name, here);
                const FatError e2 = mount_ok(dev)->stat(name, there);
                ASSERT_EQ(e1, e2) << "cut " << cut << " step " << step << " " << name;
                if (e1 == FatError::None) {
                    EXPECT_EQ(here.first_cluster, there.first_cluster) << name;
                    EXPECT_EQ(here.size, there.size) << name;
                }
            }
        }
        const std::string seen = what_is_found(dev);
        EXPECT_NE(seen.find("OLD29"), std::string::npos) << "cut " << cut;
        EXPECT_EQ(v->check(), FatError::None) << "cut " << cut << ": " << v->detail();
    }
}

TEST(FatCopy, AFullVolumeEndsTheCopiesWithTheVolumeConsistent) {
    MemDevice src_dev(20400), dst_dev(720);  // onto a 360 KB diskette
    ASSERT_EQ(format(src_dev, fixed_opts()), FatError::None);
    ASSERT_EQ(format(dst_dev, diskette_opts()), FatError::None);
    auto src = mount_ok(src_dev);
    auto dst = mount_ok(dst_dev);
    ASSERT_TRUE(src && dst);
    ASSERT_EQ(dst->write_file("KEEP.BIN", pattern_bytes(200000, 1), Stamp{}), FatError::None);
    ASSERT_EQ(dst->write_file("OLD.BIN", pattern_bytes(50000, 2), Stamp{}), FatError::None);
    // Files in the order a wildcard copy takes them: two fit, the third
    // does not; a file over OLD.BIN too big to fit even in its place.
    const uint32_t sizes[] = {40000, 30000, 100000};
    for (unsigned i = 0; i < 3; ++i)
        ASSERT_EQ(src->write_file("F" + std::to_string(i), pattern_bytes(sizes[i], 10 + i), Stamp{}), FatError::None);
    ASSERT_EQ(src->write_file("OLD.BIN", pattern_bytes(150000, 3), Stamp{}), FatError::None);
    EXPECT_EQ(dst->copy_from(*src, "F0", "F0", Stamp{}, ATTR_ARCHIVE), FatError::None);
    EXPECT_EQ(dst->copy_from(*src, "F1", "F1", Stamp{}, ATTR_ARCHIVE), FatError::None);
    bool source_failed = true;
    EXPECT_EQ(dst->copy_from(*src, "F2", "F2", Stamp{}, ATTR_ARCHIVE, &source_failed), FatError::DiskFull);
    EXPECT_FALSE(source_failed);
    EXPECT_EQ(dst->copy_from(*src, "OLD.BIN", "OLD.BIN", Stamp{}, ATTR_ARCHIVE), FatError::DiskFull);
    EXPECT_EQ(dst->check(), FatError::None) << dst->detail();
    uint32_t free_n = 0;
    ASSERT_EQ(dst->free_clusters(free_n), FatError::None);

    harness::TempDir tmp;
    const auto di = (tmp.path() / "dst.img").string();
    dst_dev.save(di);
    HostRun fsck = host_short_names("fsck.fat -n " + di);
    EXPECT_EQ(fsck.status, 0) << fsck.out;
    HostRun dir = host_short_names("mdir -b -i " + di + " ::/");
    EXPECT_EQ(dir.out.find("F2"), std::string::npos) << "no part of the failed copy: " << dir.out;
    EXPECT_TRUE(host_short_names("mtype -i " + di + " ::/F0").out == as_text(pattern_bytes(40000, 10)));
    EXPECT_TRUE(host_short_names("mtype -i " + di + " ::/F1").out == as_text(pattern_bytes(30000, 11)));
    EXPECT_TRUE(host_short_names("mtype -i " + di + " ::/OLD.BIN").out == as_text(pattern_bytes(50000, 2)))
        << "a file too big for the place of the one it replaces leaves that one whole";
    EXPECT_TRUE(host_short_names("mtype -i " + di + " ::/KEEP.BIN").out == as_text(pattern_bytes(200000, 1)));
    // What fits only in the old file's place replaces it.
    const uint32_t fits = uint32_t(free_n) * dst->cluster_bytes() + 50000 - 1000;
    ASSERT_EQ(src->write_file("NEW.BIN", pattern_bytes(fits, 4), Stamp{}), FatError::None);
    EXPECT_EQ(dst->copy_from(*src, "NEW.BIN", "OLD.BIN", Stamp{}, ATTR_ARCHIVE), FatError::None);
    dst_dev.save(di);
    EXPECT_EQ(host_short_names("fsck.fat -n " + di).status, 0);
    EXPECT_TRUE(host_short_names("mtype -i " + di + " ::/OLD.BIN").out == as_text(pattern_bytes(fits, 4)));
}

TEST(FatCopy, HeldEntriesReachTheVolumeTogetherInTheWriteOrder) {
    MemDevice src_dev(20400), dst_dev(2880);
    ASSERT_EQ(format(src_dev, fixed_opts()), FatError::None);
    ASSERT_EQ(format(dst_dev, diskette_opts()), FatError::None);
    auto src = mount_ok(src_dev);
    auto dst = mount_ok(dst_dev);
    ASSERT_TRUE(src && dst);
    const int n = 40;
    for (int i = 0; i < n; ++i)
        ASSERT_EQ(src->write_file("F" + std::to_string(i), pattern_bytes(1000 + 37 * size_t(i), unsigned(i)), Stamp{}),
                  FatError::None);
    ASSERT_EQ(src->write_file("HUGE", pattern_bytes(2000000, 7), Stamp{}), FatError::None);
    harness::TempDir tmp;
    const auto di = (tmp.path() / "dst.img").string();
    dst->hold_entries();
    dst_dev.writes = 0;
    for (int i = 0; i < n; ++i)
        ASSERT_EQ(dst->copy_from(*src, "F" + std::to_string(i), "F" + std::to_string(i), Stamp{}, ATTR_ARCHIVE),
                  FatError::None);
    EXPECT_EQ(dst_dev.writes, n) << "only the files' data before settle";
    // Killed now, the volume is what it was: sound, without the files.
    dst_dev.save(di);
    EXPECT_EQ(host_short_names("fsck.fat -n " + di).status, 0);
    EXPECT_EQ(host_short_names("mdir -b -i " + di + " ::/").out.find("F1"), std::string::npos);
    // A file that does not fit fails alone; the held ones stay held.
    EXPECT_EQ(dst->copy_from(*src, "HUGE", "HUGE", Stamp{}, ATTR_ARCHIVE), FatError::DiskFull);
    ASSERT_EQ(dst->settle(), FatError::None);
    EXPECT_LE(dst_dev.writes, n + 2 + 3) << "FAT copy 1, copy 2, the directory sectors";
    dst_dev.save(di);
    HostRun fsck = host_short_names("fsck.fat -n " + di);
    EXPECT_EQ(fsck.status, 0) << fsck.out;
    for (int i = 0; i < n; i += 13)
        EXPECT_TRUE(host_short_names("mtype -i " + di + " ::/F" + std::to_string(i)).out ==
                    as_text(pattern_bytes(1000 + 37 * size_t(i), unsigned(i))))
            << i;
    EXPECT_EQ(host_short_names("mdir -b -i " + di + " ::/").out.find("HUGE"), std::string::npos);
}
