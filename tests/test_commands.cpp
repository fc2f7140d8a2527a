// The interpreter's commands as an operator runs them, headless: FORMAT,
// DISKCOPY, MD, COPY, DEL, DIR, the prompt and "<" redirection.  Volumes are
// checked with the real tools (fsck.fat, mtools).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "harness.h"
#include "pc/api.h"
#include "pc/clock.h"
#include "pc/dos.h"
#include "pc/drives.h"
#include "pc/fat.h"
#include "pc/headless.h"
#include "pc/machine.h"
#include "pc/shell.h"

namespace fs = std::filesystem;
using harness::HostRun;
using harness::read_bytes;
using harness::host;
using harness::insert_diskette;
using harness::shell_arg;

namespace {

// A machine (A: 1.2 MB, B: 1.44 MB) whose first fixed disk was partitioned
// by one of the set-up kit's keystroke files.
struct PartitionedMachine {
    harness::TempMachine tm;
    fs::path image;
    // Both stay zero if sfdisk's dump shows no partition, and the constructor then reports a test
    // failure.
    uint64_t start = 0, count = 0;  // the partition, in sectors
    std::string vol;                // mtools image argument of the partition

    explicit PartitionedMachine(int type, const char* key = "fdsk1_sg")
        : tm([type](pc::NewOptions& o) {
              o.fda = pc::FD_1200K;
              o.fdb = pc::FD_1440K;
              o.hd0 = type;
          }) {
        image = tm.dir() / "hd0.img";
        auto r = harness::run_keys(tm.dir(), std::string("fdisk <a:\\setup\\") + key + ".key", "");
        EXPECT_TRUE(r.restarted) << r.screen();
        HostRun d = host("sfdisk -d " + shell_arg(image));
        std::smatch m;
        if (std::regex_search(d.out, m, std::regex(R"(start= *(\d+), size= *(\d+))"))) {
            start = std::stoull(m[1]);
            count = std::stoull(m[2]);
        }
        EXPECT_NE(count, 0u) << d.out;
        vol = shell_arg(image.string() + "@@" + std::to_string(start * 512));
    }
    void format() {
        auto r = harness::run_keys(tm.dir(), "FORMAT C:", "\"Y\",Enter");
        EXPECT_TRUE(r.shows("Format complete")) << r.screen();
    }
    HostRun fsck() {
        fs::path part = tm.dir() / "part.img";
        host("dd if=" + shell_arg(image) + " of=" + shell_arg(part) + " bs=512 skip=" + std::to_string(start) +
             " count=" + std::to_string(count) + " status=none");
        HostRun h = host("fsck.fat -n " + shell_arg(part));
        fs::remove(part);
        return h;
    }
};

// Each case goes through partitioning, a declined FORMAT and an accepted one on the same disk, and
// is then judged by the host tools. The declined run comes first because it needs a disk that
// FORMAT has not yet touched.
TEST(Format, FixedDiskPartitionsPassFsckAndMtools) {
    struct Case {
        int type;
        const char* key;
        const char* fat;  // minfo's "disk type"
    } cases[] = {
        {1, "fdsk1_sg", "FAT12"},   // 10 MB
        {2, "fdsk1_32", "FAT16"},   // 20 MB
        {17, "fdsk1_sg", "FAT16"},  // 40 MB in one volume, above 32 MB
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        // A new machine for each case, already partitioned when the constructor returns. The
        // snapshot taken next therefore includes the partition table and shows just what the
        // declined FORMAT does.
        PartitionedMachine pm(c.type, c.key);
        // N leaves the disk as it was.
        auto before = read_bytes(pm.image);
        auto no = harness::run_keys(pm.tm.dir(), "FORMAT C:", "\"n\",Enter");
        EXPECT_TRUE(no.shows("Proceed with Format (Y/N)?")) << no.screen();
        EXPECT_FALSE(no.shows("Formatting"));
        EXPECT_TRUE(read_bytes(pm.image) == before);

        // VOLPREP's form of the line, switches glued to the drive.
        auto r = harness::run_keys(pm.tm.dir(), "FORMAT   C:/V  ", "\"Y\",Enter,\"data disk\",Enter");
        // The keys after the confirmation answer the label question that /V adds. The label is
        // typed in lower case and looked for below as DATA DISK, so the test also covers the
        // change to capitals.
        EXPECT_TRUE(r.shows("Format complete")) << r.screen();
        // A fixed disk must not bring up the question about formatting another, for which this key
        // script has no answer.
        EXPECT_FALSE(r.shows("another")) << r.screen();
        HostRun fsck = pm.fsck();
        EXPECT_EQ(fsck.status, 0) << fsck.out;
        // minfo decodes the parameter block of the new volume, so this checks which FAT width
        // FORMAT chose for the partition's size.
        HostRun info = host("minfo -i " + pm.vol + " ::");
        EXPECT_EQ(info.status, 0) << info.out;
        EXPECT_NE(info.out.find(c.fat), std::string::npos) << info.out;
        HostRun dir = host("mdir -i " + pm.vol + " ::");
        EXPECT_NE(dir.out.find("DATA DISK"), std::string::npos) << dir.out;
        // The boot sector starts with a short jump, as SYSLOAD checks.
        auto disk = read_bytes(pm.image);
        // The volume's boot sector lies at the partition's start, not at byte 0 of the image,
        // which holds the partition table. 0xEB is the short jump, the byte after it the distance,
        // and 0x90 a NOP filling the third byte.
        EXPECT_EQ(disk[pm.start * 512], 0xEB);
        EXPECT_EQ(disk[pm.start * 512 + 2], 0x90);
    }
}

// FORMAT of a fixed disk verifies the partition track after track, the
// head and cylinder counting as it goes, each track taking its turns under
// the head (on a disk formatted at 1:1 the controller misses every next
// sector: some 17 turns a track); a track that does not read (a defect the
// physical format did not flag) becomes bad clusters, which the figures
// count, the FATs mark and the tools accept.
TEST(Format, AFixedDiskIsVerifiedTrackByTrackAndUnreadableTracksBecomeBadClusters) {
    PartitionedMachine pm(2, "fdsk1_32");  // 615 x 4 x 17, the partition from track 1 to the end
    pm.tm.set_toml("disk.hd0", "defects = [[5, 2]]");
    auto r = harness::run_keys(pm.tm.dir(), "FORMAT C:", "\"Y\",Enter");
    ASSERT_TRUE(r.shows("Format complete")) << r.screen();
    EXPECT_TRUE(r.shows("Head:   3 Cylinder:  614\nFormat complete")) << r.screen();

    auto disk = read_bytes(pm.image);
    const uint8_t* boot = disk.data() + pm.start * 512;
    const uint32_t rsv = boot[14] | boot[15] << 8, fats = boot[16], spf = boot[22] | boot[23] << 8;
    const uint32_t spc = boot[13], data = rsv + fats * spf + (boot[17] | boot[18] << 8) * 32 / 512;
    // Track (5, 2): disk sectors (5 * 4 + 2) * 17 on, 17 of them.
    const uint32_t first = (5 * 4 + 2) * 17 - uint32_t(pm.start) - data;
    const uint32_t lo = 2 + first / spc, hi = 2 + (first + 16) / spc;
    for (uint32_t fat = 0; fat < fats; ++fat) {
        const uint8_t* f = boot + size_t(rsv + fat * spf) * 512;
        for (uint32_t cl = lo - 2; cl <= hi + 2; ++cl)
            EXPECT_EQ(f[cl * 2] | f[cl * 2 + 1] << 8, cl >= lo && cl <= hi ? 0xFFF7 : 0) << fat << " " << cl;
    }
    char bad[64];
    std::snprintf(bad, sizeof bad, "%12u bytes in bad sectors", (hi - lo + 1) * spc * 512);
    EXPECT_TRUE(r.shows(bad)) << r.screen();
    HostRun fsck = pm.fsck();
    EXPECT_EQ(fsck.status, 0) << fsck.out;
    // mdir counts the bad clusters out of the free space as FORMAT does
    // (mdir groups the digits in threes).
    std::string mdir = host("mdir -i " + pm.vol + " ::").out;
    mdir.erase(std::remove(mdir.begin(), mdir.end(), ' '), mdir.end());
    std::smatch avail;
    const std::string screen = r.lines();
    ASSERT_TRUE(std::regex_search(screen, avail, std::regex(R"( *(\d+) bytes available on disk)"))) << screen;
    EXPECT_NE(mdir.find(avail[1].str() + "bytesfree"), std::string::npos) << mdir << screen;

    // The verify's device time, on the machine's clock.
    harness::BoundMachine bm(pm.tm.dir(), pc::parse_keys("\"Y\",Enter"));
    const int64_t before = bm.machine().clock().advanced_total();
    bm.machine().dos().run_command("FORMAT C:");
    const double turns = double(bm.machine().clock().advanced_total() - before) / 16667 / (615 * 4 - 1);
    EXPECT_GT(turns, 15) << "turns a track";
    EXPECT_LT(turns, 19) << "turns a track";

    // The partition's first track does not read: nothing can be made of it,
    // and nothing is written.
    PartitionedMachine unusable(2, "fdsk1_32");
    unusable.tm.set_toml("disk.hd0", "defects = [[0, 1]]");
    const auto image = read_bytes(unusable.image);
    auto t = harness::run_keys(unusable.tm.dir(), "FORMAT C:", "\"Y\",Enter");
    EXPECT_TRUE(t.shows("Invalid media or Track 0 bad - disk unusable\nFormat terminated")) << t.screen();
    EXPECT_TRUE(read_bytes(unusable.image) == image);
}

TEST(Format, TheProgressIsEachTracksHeadAndCylinderInTurn) {
    // What FORMAT writes, redirected to a file: every track of the
    // partition (track 1 to the end of a 615 x 4 x 17 disk) has its line,
    // as "\rHead: %3u Cylinder: %4u" makes it, in order.
    PartitionedMachine pm(2, "fdsk1_32");
    auto r = harness::run_keys(pm.tm.dir(), "FORMAT C: > A:\\LOG.TXT", "\"Y\",Enter");
    HostRun log = host("mtype -i " + shell_arg(pm.tm.dir() / "shelf/setup-1200k.img") + " ::LOG.TXT");
    ASSERT_EQ(log.status, 0) << log.out << r.screen();
    std::string want = "(Y/N)? Y\r\n\r\n";
    for (uint64_t t = pm.start / 17; t < (pm.start + pm.count + 16) / 17; ++t) {
        char line[40];
        std::snprintf(line, sizeof line, "\rHead: %3u Cylinder: %4u", unsigned(t % 4), unsigned(t / 4));
        want += line;
    }
    want += "\r\nFormat complete\r\n";
    const size_t at = log.out.find("(Y/N)? ");
    ASSERT_NE(at, std::string::npos) << log.out;
    EXPECT_EQ(log.out.substr(at, want.size()), want);
}

// Root directory entry `i` of a FAT12 diskette image (BPB read from it).
std::string root_entry(const std::vector<uint8_t>& img, int i, uint8_t* attr = nullptr,
                       uint16_t* cluster = nullptr) {
    // The fields are little-endian 16-bit values, apart from the one-byte FAT count. The root
    // directory follows the reserved sectors and the FATs: with 1 reserved sector and 2 FATs of 9
    // sectors it starts at sector 19, byte 9728, and entry 1 is at byte 9760. Sectors of 512 bytes
    // are assumed, and neither i nor the image size is checked.
    unsigned reserved = img[14] | img[15] << 8, fats = img[16], fat_size = img[22] | img[23] << 8;
    size_t at = (reserved + fats * fat_size) * 512 + 32 * size_t(i);
    if (attr) *attr = img[at + 11];
    // Bytes 26 and 27 of an entry hold the file's first cluster. A caller that passes no pointer
    // keeps whatever its variable held before.
    if (cluster) *cluster = uint16_t(img[at + 26] | img[at + 27] << 8);
    // Name and extension are 8 and 3 characters padded with spaces and stored without a dot, so
    // IO.SYS comes back as "IO      SYS".
    return std::string(reinterpret_cast<const char*>(&img[at]), 11);
}

TEST(Format, SystemDisketteFromTheDisketteInA) {
    // A user's own system diskette: a large IO.SYS and boot code of its own.
    harness::TempMachine tm([](pc::NewOptions& o) {
        o.fda = pc::FD_1200K;
        o.fdb = pc::FD_1440K;
    });
    fs::path src = tm.dir() / "shelf" / "mysystem.img";
    fs::path big = tm.dir() / "IO.SYS";
    {
        std::ofstream f(big, std::ios::binary);
        for (int i = 0; i < 30000; ++i) f.put(char('A' + i % 26));
    }
    ASSERT_EQ(host("mkfs.fat -C " + shell_arg(src) + " 1200 -n MYSYS").status, 0);
    ASSERT_EQ(host("mcopy -m -i " + shell_arg(src) + " " + shell_arg(big) + " ::IO.SYS").status, 0);
    ASSERT_EQ(host("mcopy -i " + shell_arg(src) + " " + shell_arg(big) + " ::MSDOS.SYS").status, 0);
    ASSERT_EQ(host("mcopy -i " + shell_arg(src) + " " + shell_arg(big) + " ::COMMAND.COM").status, 0);
    auto source = read_bytes(src);

    // FORMAT reads A: before it first waits, so the diskette goes in first.
    insert_diskette(tm.dir(), "A:", "shelf/mysystem.img");
    auto r = harness::run_script(tm.dir(), "format b: /s/v",
                                 "insert B: shelf/blank-1440k-1.img\n"
                                 "Enter\n\"kit copy\"\nEnter\n");
    EXPECT_TRUE(r.shows("System transferred")) << r.screen();
    fs::path out = tm.dir() / "shelf" / "blank-1440k-1.img";
    EXPECT_EQ(host("fsck.fat -n " + shell_arg(out)).status, 0);
    auto img = read_bytes(out);
    uint8_t attr = 0;
    uint16_t cluster = 0;
    EXPECT_EQ(root_entry(img, 0, &attr, &cluster), "IO      SYS");
    EXPECT_EQ(attr & 0x07, 0x07);
    EXPECT_EQ(root_entry(img, 1, &attr), "MSDOS   SYS");
    EXPECT_EQ(attr & 0x07, 0x07);
    EXPECT_EQ(root_entry(img, 2), "COMMAND COM");
    EXPECT_EQ(cluster, 2);
    // IO.SYS contiguous: mshowfat gives one run of clusters.
    HostRun fat = host("mshowfat -i " + shell_arg(out) + " ::IO.SYS");
    EXPECT_TRUE(std::regex_search(fat.out, std::regex(R"(^::/IO.SYS <2-\d+>\s*$)"))) << fat.out;
    // Same contents and stamp as the source.
    HostRun a = host("mdir -a -i " + shell_arg(src) + " ::IO.SYS");
    HostRun b = host("mdir -a -i " + shell_arg(out) + " ::IO.SYS");
    std::regex line(R"(IO\s+SYS\s+30000\s+\S+\s+\S+)");
    std::smatch ma, mb;
    ASSERT_TRUE(std::regex_search(a.out, ma, line)) << a.out;
    ASSERT_TRUE(std::regex_search(b.out, mb, line)) << b.out;
    EXPECT_EQ(ma.str(), mb.str());
    EXPECT_EQ(host("mtype -i " + shell_arg(out) + " ::IO.SYS | cmp - " + shell_arg(big)).status, 0);
    EXPECT_NE(host("mdir -i " + shell_arg(out) + " ::").out.find("KIT COPY"), std::string::npos);
    // The boot code is the source's, under the new parameter block.
    EXPECT_EQ(img[0], 0xEB);
    size_t code = size_t(source[1]) + 2;
    EXPECT_TRUE(std::equal(source.begin() + long(code), source.begin() + 510, img.begin() + long(code)));
    EXPECT_EQ(img[19] | img[20] << 8, 2880);  // the new volume's own BPB
}

// A system diskette in A: whose boot code begins at 1Eh, right after the
// parameter block DOS 3.30 reads, and keeps its drive number in 1FDh; the
// code bytes are a pattern no boot sector of ours holds.
fs::path dos330_style_diskette(const fs::path& dir) {
    fs::path img = dir / "shelf" / "oldsys.img";
    fs::path file = dir / "sysfile";
    std::ofstream(file) << "system file\r\n";
    EXPECT_EQ(host("mkfs.fat -C " + shell_arg(img) + " 1200").status, 0);
    for (const char* n : {"IO.SYS", "MSDOS.SYS", "COMMAND.COM"})
        EXPECT_EQ(host("mcopy -i " + shell_arg(img) + " " + shell_arg(file) + " ::" + n).status, 0);
    std::fstream f(img, std::ios::in | std::ios::out | std::ios::binary);
    uint8_t boot[512];
    f.read(reinterpret_cast<char*>(boot), 512);
    boot[0] = 0xEB, boot[1] = 0x1C, boot[2] = 0x90;
    for (int i = 0x1E; i < 0x1FD; ++i) boot[i] = uint8_t(0xA0 + i % 7);
    boot[0x1FD] = 0x00;
    f.seekp(0);
    f.write(reinterpret_cast<const char*>(boot), 512);
    return img;
}

TEST(Format, ForeignBootCodeIsCopiedWholeOrNotAtAll) {
    // Above 32 MB the volume needs bytes 1Eh-23h for its 32-bit counts, where
    // that code begins: FORMAT /S says so and writes the boot sector a plain
    // FORMAT writes.  At 20 MB and on a diskette the code is kept whole, with
    // the target's drive number in 1FDh.
    struct Case {
        const char* what;
        int type;        // fixed disk type; 0: the 1.44 MB diskette in B:
        const char* key;
        bool replaced;
        uint8_t drive;   // byte 1FDh of the new boot sector where the code is kept
    } cases[] = {
        {"C: over 32 MB", 17, "fdsk1_sg", true, 0},
        {"C: of 20 MB", 2, "fdsk1_32", false, 0x80},
        {"a 1.44 MB diskette", 0, nullptr, false, 0x00},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<PartitionedMachine> pm;
        std::optional<harness::TempMachine> floppy;
        fs::path dir, target;
        uint64_t at = 0;
        std::string line;
        if (c.type) {
            pm.emplace(c.type, c.key);
            dir = pm->tm.dir(), target = pm->image, at = pm->start * 512, line = "FORMAT C: /S";
        } else {
            floppy.emplace([](pc::NewOptions& o) {
                o.fda = pc::FD_1200K;
                o.fdb = pc::FD_1440K;
            });
            dir = floppy->dir(), target = dir / "shelf" / "blank-1440k-1.img", line = "FORMAT B: /S";
        }
        const std::string keys = c.type ? "\"Y\"\nEnter\n" : "insert B: shelf/blank-1440k-1.img\nEnter\n";
        // The target's boot sector as a plain FORMAT writes it...
        harness::run_script(dir, c.type ? "FORMAT C:" : "FORMAT B:", keys);
        auto plain = read_bytes(target);
        std::vector<uint8_t> before(plain.begin() + long(at), plain.begin() + long(at) + 512);
        ASSERT_EQ(before[0], 0xEB);
        // ...and after FORMAT /S from the diskette in A:.
        auto source = read_bytes(dos330_style_diskette(dir));
        insert_diskette(dir, "A:", "shelf/oldsys.img");
        auto r = harness::run_script(dir, line, keys);
        EXPECT_TRUE(r.shows("System transferred")) << r.screen();
        EXPECT_EQ(r.shows("Boot code of A: has no room for a volume over 32 MB; C: will not start DOS"),
                  c.replaced)
            << r.screen();
        auto disk = read_bytes(target);
        std::vector<uint8_t> after(disk.begin() + long(at), disk.begin() + long(at) + 512);
        EXPECT_EQ(after[510], 0x55);
        EXPECT_EQ(after[511], 0xAA);
        if (c.replaced) {
            // The same sector but for the serial number (bytes 39-42).
            for (int i = 0; i < 512; ++i) {
                if (i < 39 || i > 42) {
                    EXPECT_EQ(after[size_t(i)], before[size_t(i)]) << "byte " << i;
                }
            }
            EXPECT_EQ(after[19] | after[20] << 8, 0);  // the count is in the 32-bit field
            EXPECT_EQ(uint32_t(after[32] | after[33] << 8 | after[34] << 16 | uint32_t(after[35]) << 24),
                      pm->count);
        } else {
            EXPECT_TRUE(std::equal(source.begin(), source.begin() + 3, after.begin()));
            EXPECT_TRUE(std::equal(source.begin() + 0x1E, source.begin() + 0x1FD, after.begin() + 0x1E));
            EXPECT_EQ(after[0x1FD], c.drive);
            EXPECT_TRUE(std::equal(before.begin() + 11, before.begin() + 30, after.begin() + 11));
        }
        // Either way the volume is sound and holds the system files.
        HostRun dir_list = host("mdir -a -i " + shell_arg(target.string() + "@@" + std::to_string(at)) + " ::");
        EXPECT_NE(dir_list.out.find("IO       SYS"), std::string::npos) << dir_list.out;
    }
}

TEST(Format, DisketteSizesBySwitch) {
    struct Case {
        int fda;
        const char* line;
        const char* image;
        bool ok;
        int sectors;
    } cases[] = {
        {2, "format a: /s/4", "blank-360k-1.img", true, 720},
        {4, "format A: /s/N:9 /T:80", "blank-720k-1.img", true, 1440},
        {2, "format a:", "blank-1200k-1.img", true, 2400},
        {2, "format a: /4", "blank-1200k-1.img", false, 0},   // not a 360 KB diskette
        {4, "format a:", "blank-720k-1.img", false, 0},       // 1.44 MB wanted
        {3, "format a: /4", "blank-720k-1.img", false, 0},    // /4 in a 3.5-inch drive
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        harness::TempMachine tm([&](pc::NewOptions& o) { o.fda = pc::DisketteDriveType(c.fda); });
        fs::path img = tm.dir() / "shelf" / c.image;
        auto before = read_bytes(img);
        auto r = harness::run_script(tm.dir(), c.line,
                                     std::string("insert A: shelf/") + c.image + "\nEnter\n");
        if (c.ok) {
            EXPECT_TRUE(r.shows("Format complete")) << r.screen();
            auto after = read_bytes(img);
            EXPECT_EQ(after[19] | after[20] << 8, c.sectors);
            EXPECT_EQ(host("fsck.fat -n " + shell_arg(img)).status, 0);
        } else {
            EXPECT_FALSE(r.shows("Format complete")) << r.screen();
            EXPECT_TRUE(read_bytes(img) == before);
        }
    }
}

TEST(Format, NoDisketteAndBadArguments) {
    harness::TempMachine tm([](pc::NewOptions& o) {
        o.fda = pc::FD_1200K;
        o.fdb = pc::FD_1440K;
    });
    auto r = harness::run_script(tm.dir(), "format b:", "eject B:\nEnter\n");
    EXPECT_TRUE(r.shows("Format terminated") || r.shows("Invalid drive")) << r.screen();
    struct Case {
        const char* line;
        const char* message;
    } cases[] = {
        {"format", "Required parameter missing"},
        {"format a: /q", "Invalid switch - /Q"},
        {"format q:", "Invalid drive specification"},
        {"format c:", "Invalid drive specification"},  // no fixed disk partition
        {"format b: /n:9", "must be given together"},
        {"format a: /n:9 /t:80", "/N:9 /T:80 is not possible in drive A:"},  // a 1.2 MB drive
    };
    // /S needs the system files on the diskette in A: and formats nothing
    // without them.
    insert_diskette(tm.dir(), "A:", "shelf/blank-1200k-1.img");
    fs::path b = tm.dir() / "shelf" / "blank-1440k-2.img";
    auto b_before = read_bytes(b);
    auto sys = harness::run_script(tm.dir(), "format b: /s", "insert B: shelf/blank-1440k-2.img\nEnter\n");
    EXPECT_TRUE(sys.shows("No system files on the diskette in drive A:")) << sys.screen();
    EXPECT_TRUE(read_bytes(b) == b_before);
    harness::TempMachine bare([](pc::NewOptions& o) { o.hd0 = 0; });
    for (const auto& c : cases) {
        auto rr = harness::run_keys(bare.dir(), c.line, "");
        EXPECT_TRUE(rr.shows(c.message)) << c.line << "\n" << rr.screen();
    }
}

// One long session on a single volume, where each step builds on the files left by the one before.
// The order matters: the overwrite needs the first copy, and the deletions need the files in
// C:\DOS.
TEST(Commands, MdCopyDelOnAFixedDisk) {
    PartitionedMachine pm(2);
    pm.format();
    auto dir = pm.tm.dir();
    EXPECT_FALSE(harness::run_keys(dir, "md c:\\dos", "").shows("Unable"));
    // SYSLOAD's copy: every visible file of the set-up diskette's root.
    auto r = harness::run_keys(dir, "copy a:\\*.* c:\\dos", "");
    HostRun listing = host("mdir -a -i " + shell_arg(fs::path(dir / "shelf" / "setup-1200k.img")) + " ::");
    // Counted from the list of names instead of written as a number. A further visible file in the
    // root of the set-up diskette has to be added to the list, or the count of 15 no longer
    // matches COPY's.
    int visible = 0;
    for (const char* n : {"COMMAND", "AUTOEXEC", "ANSI", "RAMDRIVE", "FDISK", "FORMAT", "DISKCOPY",
                          "ZIZIZ", "HWSETUP", "PREPMENU", "FLOPGEN", "SLICEHD", "VOLPREP", "SYSLOAD",
                          "HWCHECK"}) {
        EXPECT_NE(listing.out.find(n), std::string::npos) << n;
        ++visible;
    }
    // The seven spaces suit a two-digit count, giving a field nine wide. They also keep a longer
    // number ending in 15 from matching.
    EXPECT_TRUE(r.shows("       " + std::to_string(visible) + " File(s) copied")) << r.screen();
    EXPECT_TRUE(r.shows("A:\\COMMAND.COM")) << r.screen();
    HostRun copied = host("mdir -i " + pm.vol + " ::DOS");
    EXPECT_EQ(copied.out.find("IO       SYS"), std::string::npos) << copied.out;  // hidden: not copied
    // Size, date and time are those of the source file, so COPY must carry the stamp over and not
    // use the time of copying.
    EXPECT_NE(copied.out.find("ANSI     SYS       199 1990-03-01  12:00"), std::string::npos) << copied.out;
    // CONFIG.ORG lies in the diskette's SETUP directory. Finding it here would mean that COPY had
    // gone down into subdirectories.
    EXPECT_EQ(host("mtype -i " + pm.vol + " ::DOS/CONFIG.ORG").status != 0, true);  // not in the root

    // Overwriting keeps the count and the contents.
    r = harness::run_keys(dir, "copy a:\\*.* c:\\dos", "");
    EXPECT_TRUE(r.shows(std::to_string(visible) + " File(s) copied")) << r.screen();
    HostRun again = host("mtype -i " + pm.vol + " ::DOS/FORMAT.COM");
    EXPECT_NE(again.out.find("stand-in"), std::string::npos) << again.out;

    // A file put there by mtools is read by our COPY, and back.
    fs::path note = dir / "note.txt";
    // The unnamed stream is destroyed at the end of this statement, which closes the file, so
    // mcopy finds the whole text.
    std::ofstream(note) << "written by mcopy\r\n";
    ASSERT_EQ(host("mcopy -m -i " + pm.vol + " " + shell_arg(note) + " ::NOTE.TXT").status, 0);
    r = harness::run_keys(dir, "copy c:\\note.txt c:\\dos\\note.bak", "");
    EXPECT_TRUE(r.shows("1 File(s) copied")) << r.screen();
    // The comparison includes the CR and LF, so a copy that changed line ends or added an
    // end-of-file mark would fail.
    EXPECT_EQ(host("mtype -i " + pm.vol + " ::DOS/NOTE.BAK").out, "written by mcopy\r\n");

    // DEL: one file, a wildcard, something that is not there.
    harness::run_keys(dir, "del c:\\dos\\command.com", "");
    harness::run_keys(dir, "DEL C:\\DOS\\*.EXE", "");
    // With -b mdir prints plain paths with a dot in the name, which is why these searches use
    // "ANSI.SYS" and not the padded columns searched for above.
    HostRun left = host("mdir -b -i " + pm.vol + " ::DOS");
    EXPECT_EQ(left.out.find("COMMAND.COM"), std::string::npos) << left.out;
    EXPECT_EQ(left.out.find(".EXE"), std::string::npos) << left.out;
    EXPECT_NE(left.out.find("ANSI.SYS"), std::string::npos) << left.out;
    EXPECT_TRUE(harness::run_keys(dir, "del c:\\dos\\nothere.txt", "").shows("File not found"));
    // *.* asks first; N keeps everything.
    auto ask = harness::run_keys(dir, "del c:\\dos\\*.*", "\"n\",Enter");
    EXPECT_TRUE(ask.shows("Are you sure (Y/N)?")) << ask.screen();
    EXPECT_NE(host("mdir -b -i " + pm.vol + " ::DOS").out.find("ANSI.SYS"), std::string::npos);
    harness::run_keys(dir, "del c:\\dos\\*.*", "\"y\",Enter");
    EXPECT_EQ(host("mdir -b -i " + pm.vol + " ::DOS").out.find("ANSI.SYS"), std::string::npos);
    // After all the creating, overwriting and deleting, the directories and the FAT must still
    // agree; clusters left behind by DEL would show up here.
    EXPECT_EQ(pm.fsck().status, 0);
}

TEST(Commands, CopyErrors) {
    PartitionedMachine pm(2);
    pm.format();
    auto dir = pm.tm.dir();
    struct Case {
        const char* line;
        const char* message;
    } cases[] = {
        {"copy a:\\nothere.txt c:\\", "0 File(s) copied"},
        {"copy a:\\ansi.sys c:\\ b:\\", "Invalid number of parameters"},
        {"copy c:\\x.txt c:\\x.txt", "File not found"},
        {"copy a:\\ansi.sys c:\\toolongname.txt", "Invalid filename"},
        {"copy", "Required parameter missing"},
        {"copy a:\\ansi.sys q:\\", "Invalid drive specification"},
    };
    for (const auto& c : cases) {
        auto r = harness::run_keys(dir, c.line, "");
        EXPECT_TRUE(r.shows(c.message)) << c.line << "\n" << r.screen();
    }
    // A file copied onto itself is refused and stays intact.
    harness::run_keys(dir, "copy a:\\ansi.sys c:\\", "");
    auto self = harness::run_keys(dir, "copy c:\\ansi.sys c:\\", "");
    EXPECT_TRUE(self.shows("cannot be copied onto itself")) << self.screen();
    EXPECT_NE(host("mtype -i " + pm.vol + " ::ANSI.SYS").out.find("ANSI.SYS: stand-in"), std::string::npos);
    EXPECT_EQ(pm.fsck().status, 0);
}

// COPY's joining forms, byte for byte as mtools reads the results: /B
// keeps every byte of large files (streamed in pieces), ASCII (the default
// when joining) stops each file at its Ctrl-Z and ends with one, and a
// wildcard joined to a wildcard pairs the files by name.
TEST(Commands, CopyJoinsFilesByteForByte) {
    harness::TempMachine tm([](pc::NewOptions& o) { o.fda = pc::FD_1440K; });
    fs::path a = tm.dir() / "shelf" / "setup-1440k.img";
    auto put = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
        fs::path f = tm.dir() / name;
        harness::write_bytes(f, bytes);
        ASSERT_EQ(host("mcopy -o -i " + shell_arg(a) + " " + shell_arg(f) + " ::" + name).status, 0);
    };
    auto get = [&](const std::string& name) {
        fs::path f = tm.dir() / ("got-" + name);
        fs::remove(f);
        host("mcopy -n -i " + shell_arg(a) + " ::" + name + " " + shell_arg(f));
        return fs::exists(f) ? read_bytes(f) : std::vector<uint8_t>{};
    };
    auto text = [](const std::string& t) { return std::vector<uint8_t>(t.begin(), t.end()); };
    std::vector<uint8_t> big1(300000), big2(70001);
    for (size_t i = 0; i < big1.size(); ++i) big1[i] = uint8_t(i * 7 + i / 251);
    for (size_t i = 0; i < big2.size(); ++i) big2[i] = uint8_t(i ^ (i >> 8));
    put("BIG1.BIN", big1);
    put("BIG2.BIN", big2);
    put("ONE.LST", text("one\r\n\x1a after the end"));
    put("ONE.REF", text("ref one\r\n"));
    put("TWO.LST", text("two\r\n"));
    put("TWO.REF", text("ref two\r\n"));
    put("THREE.LST", text("three\r\n"));  // no THREE.REF: joined with nothing

    auto r = harness::run_keys(tm.dir(), "copy /b big1.bin+big2.bin big.bin", "");
    EXPECT_TRUE(r.shows("1 File(s) copied")) << r.screen();
    std::vector<uint8_t> joined = big1;
    joined.insert(joined.end(), big2.begin(), big2.end());
    EXPECT_TRUE(get("BIG.BIN") == joined);

    r = harness::run_keys(tm.dir(), "copy *.lst+*.ref *.prn", "");
    EXPECT_TRUE(r.shows("3 File(s) copied")) << r.screen();
    EXPECT_TRUE(r.shows("ONE.LST\nONE.REF\nTWO.LST\nTWO.REF\nTHREE.LST\n")) << r.screen();
    EXPECT_TRUE(get("ONE.PRN") == text("one\r\nref one\r\n\x1a"));
    EXPECT_TRUE(get("TWO.PRN") == text("two\r\nref two\r\n\x1a"));
    EXPECT_TRUE(get("THREE.PRN") == text("three\r\n\x1a"));

    // /A for one file: read to its Ctrl-Z, one added; /B after a name
    // covers it and what follows.
    harness::run_keys(tm.dir(), "copy /a one.lst a.txt", "");
    EXPECT_TRUE(get("A.TXT") == text("one\r\n\x1a"));
    harness::run_keys(tm.dir(), "copy one.lst /b + two.lst b.txt", "");
    EXPECT_TRUE(get("B.TXT") == text("one\r\n\x1a after the endtwo\r\n"));
    EXPECT_EQ(host("fsck.fat -n " + shell_arg(a)).status, 0);
}

TEST(Commands, CopyToAFullDisketteLeavesNoPartialFile) {
    harness::TempMachine tm([](pc::NewOptions& o) {
        o.fda = pc::FD_1440K;
        o.fdb = pc::FD_360K;
    });
    fs::path b = tm.dir() / "shelf" / "blank-360k-1.img";
    fs::path big = tm.dir() / "big.bin";
    {
        std::ofstream f(big, std::ios::binary);
        for (int i = 0; i < 300000; ++i) f.put(char(i));
    }
    ASSERT_EQ(host("mcopy -i " + shell_arg(b) + " " + shell_arg(big) + " ::BIG1.BIN").status, 0);
    ASSERT_EQ(host("mcopy -i " + shell_arg(fs::path(tm.dir() / "shelf" / "setup-1440k.img")) + " " + shell_arg(big) +
                   " ::BIG2.BIN").status,
              0);
    insert_diskette(tm.dir(), "B:", "shelf/blank-360k-1.img");
    auto r = harness::run_keys(tm.dir(), "copy a:\\big2.bin b:\\", "");
    EXPECT_TRUE(r.shows("Insufficient disk space")) << r.screen();
    EXPECT_TRUE(r.shows("0 File(s) copied")) << r.screen();
    EXPECT_EQ(host("mdir -b -i " + shell_arg(b) + " ::").out.find("BIG2"), std::string::npos);
    EXPECT_EQ(host("fsck.fat -n " + shell_arg(b)).status, 0);
}

TEST(Diskcopy, SameSizeCopiesDifferentSizeRefused) {
    harness::TempMachine tm([](pc::NewOptions& o) { o.fda = pc::FD_1200K; });
    fs::path setup = tm.dir() / "shelf" / "setup-1200k.img";
    fs::path same = tm.dir() / "shelf" / "blank-1200k-1.img";
    fs::path small = tm.dir() / "shelf" / "blank-360k-1.img";
    auto small_before = read_bytes(small);
    auto r = harness::run_script(tm.dir(), "diskcopy a: a:",
                                 "Enter\ninsert A: shelf/blank-1200k-1.img\nEnter\n");
    EXPECT_TRUE(r.shows("Insert SOURCE diskette in drive A:")) << r.screen();
    EXPECT_TRUE(r.shows("Copy complete")) << r.screen();
    EXPECT_FALSE(r.shows("another")) << r.screen();
    EXPECT_TRUE(read_bytes(same) == read_bytes(setup));

    r = harness::run_script(tm.dir(), "diskcopy a: a:",
                            "insert A: shelf/setup-1200k.img\nEnter\ninsert A: shelf/blank-360k-1.img\nEnter\n");
    EXPECT_TRUE(r.shows("not of the size of the source")) << r.screen();
    EXPECT_TRUE(read_bytes(small) == small_before);

    EXPECT_TRUE(harness::run_keys(tm.dir(), "diskcopy c: a:", "").shows("Invalid drive"));

    // A write-protected target (an image without write permission) is
    // named and stays as it was.
    fs::path other = tm.dir() / "shelf" / "blank-1200k-2.img";
    auto other_before = read_bytes(other);
    fs::permissions(other, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    r = harness::run_script(tm.dir(), "diskcopy a: a:",
                            "insert A: shelf/setup-1200k.img\nEnter\ninsert A: shelf/blank-1200k-2.img\nEnter\n");
    EXPECT_TRUE(r.shows("The diskette in drive A: is write protected")) << r.screen();
    EXPECT_TRUE(r.shows("Copy process ended")) << r.screen();
    EXPECT_FALSE(r.shows("Copy complete")) << r.screen();
    EXPECT_TRUE(read_bytes(other) == other_before);
}

// A pipe's temporary files go once the next command has read them, a
// device is never a file on the disk, and a diskette a pipe cannot write
// to stops the line before anything runs.
TEST(Interpreter, PipesAndDevicesLeaveNothingOnTheDisk) {
    harness::TempMachine tm([](pc::NewOptions& o) { o.fda = pc::FD_1440K; });
    fs::path a = tm.dir() / "shelf" / "setup-1440k.img";
    auto root = [&a] { return host("mdir -b -i " + shell_arg(a) + " ::").out; };
    const std::string before = root();
    for (const char* line : {"echo y| pause", "dir | pause | pause", "echo x> nul", "echo x> con",
                             "type nul", "echo x>setup\\nul.txt"}) {
        SCOPED_TRACE(line);
        auto r = harness::run_keys(tm.dir(), line, "");
        EXPECT_FALSE(r.shows("Intermediate") || r.shows("error")) << r.screen();
        EXPECT_EQ(root(), before);
    }
    EXPECT_EQ(host("fsck.fat -n " + shell_arg(a)).status, 0);
    auto image = read_bytes(a);
    fs::permissions(a, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    auto r = harness::run_keys(tm.dir(), "echo y| pause", "");
    EXPECT_TRUE(r.shows("Intermediate file error during pipe")) << r.screen();
    EXPECT_FALSE(r.shows("Strike a key")) << r.screen();
    EXPECT_TRUE(read_bytes(a) == image);
}

TEST(Interpreter, ProgramsCommandsAndUnknownNames) {
    harness::TempMachine tm;
    struct Case {
        const char* line;
        const char* shown;  // empty: nothing in particular
        bool bad;           // "Bad command or file name"
    } cases[] = {
        {"nosuchprog now", "", true},
        {"zz.exe /x", "", true},
        {"ansi.sys", "", true},
        {"ver", "3.30", false},
        {"VeR", "3.30", false},
        {"type a:\\setup\\config.org", "files = 16", false},
        {"dir a:\\setup", "FDSK1_SG KEY", false},
        {"q:", "Invalid drive specification", false},
        {"echo hello there", "hello there", false},
    };
    for (const auto& c : cases) {
        auto r = harness::run_keys(tm.dir(), c.line, "");
        SCOPED_TRACE(c.line);
        EXPECT_EQ(r.shows("Bad command or file name"), c.bad) << r.screen();
        if (*c.shown) {
            EXPECT_TRUE(r.shows(c.shown)) << r.screen();
        }
    }
    // A program of the machine, by name in any case, with path or extension.
    for (const char* line : {"hwcheck", "HwCheck", "A:\\HWCHECK.EXE"}) {
        auto r = harness::run_keys(tm.dir(), line, "");
        EXPECT_FALSE(r.shows("Bad command")) << line << "\n" << r.screen();
    }
}

TEST(Interpreter, PromptShowsTheDriveAndFollowsChanges) {
    harness::TempMachine tm([](pc::NewOptions& o) {
        o.fda = pc::FD_1200K;
        o.fdb = pc::FD_1440K;
    });
    auto r = harness::run_keys(tm.dir(), "command", "\"b:\",Enter,\"cd\",Enter,\"a:\",Enter,\"exit\",Enter");
    EXPECT_TRUE(r.shows("A:\\>b:")) << r.screen();
    EXPECT_TRUE(r.shows("B:\\>cd")) << r.screen();
    EXPECT_TRUE(r.shows("B:\\>a:")) << r.screen();
    EXPECT_TRUE(r.shows("A:\\>exit")) << r.screen();
    EXPECT_FALSE(r.script_end) << "EXIT ends the prompt";
}

TEST(Interpreter, StandardInputFromAFile) {
    harness::TempMachine tm([](pc::NewOptions& o) { o.fda = pc::FD_1440K; });
    fs::path script = tm.dir() / "cmds.txt";
    std::ofstream(script, std::ios::binary) << "ver\r\nmd a:\\made\r\nexit\r\n";
    fs::path a = tm.dir() / "shelf" / "setup-1440k.img";
    ASSERT_EQ(host("mcopy -i " + shell_arg(a) + " " + shell_arg(script) + " ::CMDS.TXT").status, 0);
    auto r = harness::run_keys(tm.dir(), "command <a:\\cmds.txt", "");
    EXPECT_TRUE(r.shows("3.30")) << r.screen();
    EXPECT_FALSE(r.script_end) << r.screen();
    EXPECT_NE(host("mdir -i " + shell_arg(a) + " ::").out.find("MADE"), std::string::npos);

    // The DOS keyboard functions read the redirected file too.
    std::ofstream(script, std::ios::binary) << "xy\r\nline two\r\n";
    ASSERT_EQ(host("mcopy -o -i " + shell_arg(a) + " " + shell_arg(script) + " ::CMDS.TXT").status, 0);
    harness::BoundMachine bm(tm.dir());
    pc::Regs o;
    o.ax = 0x3D00;
    char name[] = "A:\\CMDS.TXT";
    o.ptr = name;
    pc::int86(0x21, o);
    ASSERT_FALSE(o.carry());
    pc::DosSystem& dos = bm.machine().dos();
    dos.redirect_stdin(o.ax);
    pc::Regs c;
    c.ax = 0x0800;
    pc::int86(0x21, c);
    EXPECT_EQ(c.al(), 'x');
    c.ax = 0x0100;
    pc::int86(0x21, c);
    EXPECT_EQ(c.al(), 'y');
    c.ax = 0x0700;
    pc::int86(0x21, c);
    EXPECT_EQ(c.al(), '\r');
    c.ax = 0x0700;
    pc::int86(0x21, c);
    EXPECT_EQ(c.al(), '\n');
    uint8_t buf[20] = {10};
    pc::Regs l;
    l.ax = 0x0A00;
    l.ptr = buf;
    pc::int86(0x21, l);
    EXPECT_EQ(buf[1], 8);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf + 2), 8), "line two");
    EXPECT_EQ(buf[10], '\r');
    pc::Regs s;
    s.ax = 0x0B00;
    pc::int86(0x21, s);
    EXPECT_EQ(s.al(), 0xFF);
    c.ax = 0x0800;
    pc::int86(0x21, c);
    EXPECT_EQ(c.al(), '\n');  // 0Ah leaves the line feed after the CR
    c.ax = 0x0800;
    pc::int86(0x21, c);
    EXPECT_EQ(c.al(), 0x1A);  // end of the file
    s.ax = 0x0B00;
    pc::int86(0x21, s);
    EXPECT_EQ(s.al(), 0x00);  // nothing left
    dos.redirect_stdin(-1);
}

TEST(Interpreter, DamagedDisketteGetsAMessage) {
    harness::TempMachine tm([](pc::NewOptions& o) { o.fda = pc::FD_1440K; });
    fs::path a = tm.dir() / "shelf" / "setup-1440k.img";
    {
        std::fstream f(a, std::ios::binary | std::ios::in | std::ios::out);
        std::string junk(512, '\x5A');
        f.write(junk.data(), 512);
    }
    for (const char* line : {"dir a:", "copy a:\\*.* b:", "type a:\\autoexec.bat"}) {
        auto r = harness::run_keys(tm.dir(), line, "");
        EXPECT_TRUE(r.error.empty()) << r.error;
        EXPECT_TRUE(r.shows("no DOS volume") || r.shows("damaged") || r.shows("Invalid drive"))
            << line << "\n" << r.screen();
    }
}

}  // namespace

namespace {

TEST(SetupKit, DiskettesOnTheShelfWithTheirLabels) {
    struct Case {
        int fda, fdb;
        const char* setup;                  // in drive A:
        const char* dist;                   // size of the system and utilities diskettes
        std::vector<const char*> blanks;    // sizes of the blank diskettes
    } cases[] = {
        {2, 4, "1200k", "360k", {"1200k", "360k", "1440k", "720k"}},
        {1, 0, "360k", "360k", {"360k"}},
        {3, 0, "720k", "720k", {"720k"}},
        {0, 4, "1440k", "720k", {"1440k", "720k"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.fda) + "/" + std::to_string(c.fdb));
        harness::TempMachine tm([&](pc::NewOptions& o) {
            o.fda = pc::DisketteDriveType(c.fda);
            o.fdb = pc::DisketteDriveType(c.fdb);
        });
        fs::path shelf = tm.dir() / "shelf";
        std::vector<std::pair<std::string, std::string>> labelled = {
            {std::string("setup-") + c.setup, "DOS330R1SET"},
            {std::string("system-") + c.dist, "DOS330R1SYS"},
            {std::string("utilities1-") + c.dist, "DOS330R1UT1"},
        };
        for (const auto& [name, label] : labelled) {
            fs::path img = shelf / (name + ".img");
            ASSERT_TRUE(fs::exists(img)) << img;
            EXPECT_EQ(host("fsck.fat -n " + shell_arg(img)).status, 0);
            EXPECT_NE(host("mdir -i " + shell_arg(img) + " ::").out.find("Volume in drive : is " + label),
                      std::string::npos);
        }
        size_t images = 0;
        for (const auto& e : fs::directory_iterator(shelf)) images += e.path().extension() == ".img";
        EXPECT_EQ(images, 3 + 2 * c.blanks.size());
        for (const char* b : c.blanks)
            for (int n = 1; n <= 2; ++n) {
                fs::path img = shelf / (std::string("blank-") + b + "-" + std::to_string(n) + ".img");
                EXPECT_EQ(host("fsck.fat -n " + shell_arg(img)).status, 0) << img;
            }
        std::string toml = tm.read_file("machine.toml");
        if (c.fda) {
            EXPECT_NE(toml.find(std::string("inserted = \"shelf/setup-") + c.setup + ".img\""),
                      std::string::npos)
                << toml;
        }
        // What the suite reads from the set-up diskette.
        fs::path setup = shelf / (std::string("setup-") + c.setup + ".img");
        HostRun all = host("mdir -a -b -i " + shell_arg(setup) + " ::/ ::/SETUP");
        for (const char* f : {"::/IO.SYS", "::/MSDOS.SYS", "::/COMMAND.COM", "::/AUTOEXEC.BAT",
                              "::/SETUP/CONFIG.ORG", "::/SETUP/FDSK1_SG.KEY", "::/SETUP/FDSK1_32.KEY",
                              "::/SETUP/FDSK2_SG.KEY", "::/SETUP/FDSK2_32.KEY", "::/FORMAT.COM",
                              "::/DISKCOPY.COM", "::/ZIZIZ.EXE"})
            EXPECT_NE(all.out.find(f), std::string::npos) << f << "\n" << all.out;
        HostRun sys = host("mdir -a -b -i " + shell_arg(shelf / (std::string("system-") + c.dist + ".img")) + " ::");
        for (const char* f : {"IO.SYS", "MSDOS.SYS", "COMMAND.COM", "ANSI.SYS", "RAMDRIVE.SYS"})
            EXPECT_NE(sys.out.find(f), std::string::npos) << f;
        // The stand-ins say what they stand for.
        EXPECT_NE(host("mtype -i " + shell_arg(setup) + " ::DISKCOPY.COM").out.find("stand-in"), std::string::npos);
    }
}

TEST(SetupKit, OwnShelfInsteadOfTheKit) {
    harness::TempDir own;
    fs::path mine = own.path() / "dos330.img";
    ASSERT_EQ(host("mkfs.fat -C " + shell_arg(mine) + " 1440 -n MINE").status, 0);
    harness::TempMachine tm([&](pc::NewOptions& o) {
        o.fda = pc::FD_1440K;
        o.shelf = own.path();
    });
    EXPECT_FALSE(fs::exists(tm.dir() / "shelf" / "setup-1440k.img"));
    EXPECT_NE(tm.read_file("machine.toml").find(own.path().string()), std::string::npos);
}

}  // namespace

namespace {

TEST(Interpreter, BatchFilesAndPrompt) {
    harness::TempMachine tm([](pc::NewOptions& o) { o.fda = pc::FD_1440K; });
    fs::path a = tm.dir() / "shelf" / "setup-1440k.img";
    fs::path bat = tm.dir() / "GO.BAT";
    std::ofstream(bat, std::ios::binary) << "@echo off\r\n:start\r\nprompt $n$g\r\nmd a:\\%1\r\n"
                                            "echo done with %1 (100%%)\r\n\x1a";
    ASSERT_EQ(host("mcopy -i " + shell_arg(a) + " " + shell_arg(bat) + " ::GO.BAT").status, 0);
    auto r = harness::run_keys(tm.dir(), "command", "\"go made\",Enter,\"exit\",Enter");
    EXPECT_TRUE(r.shows("done with MADE (100%)") || r.shows("done with made (100%)")) << r.screen();
    EXPECT_TRUE(r.shows("A>exit")) << r.screen();  // the prompt the batch file set
    EXPECT_NE(host("mdir -i " + shell_arg(a) + " ::").out.find("MADE"), std::string::npos);
    // A batch file that names itself goes on in the new run, not after it:
    // the chain never multiplies, and headless it ends at the batch bound.
    fs::path loop = tm.dir() / "LOOP.BAT";
    std::ofstream(loop, std::ios::binary) << "echo round\r\nloop\r\nloop\r\nloop\r\n";
    ASSERT_EQ(host("mcopy -i " + shell_arg(a) + " " + shell_arg(loop) + " ::LOOP.BAT").status, 0);
    auto l = harness::run_keys(tm.dir(), "a:\\loop.bat x", "");
    EXPECT_TRUE(l.shows("Batch job stopped")) << l.screen();
    EXPECT_FALSE(l.shows("Commands nested too deeply")) << l.screen();
    EXPECT_EQ(l.status, 1);  // a batch job that was stopped is not a success
    EXPECT_TRUE(l.error.empty()) << l.error;
    // By its full name too; a name that is neither batch nor program is refused.
    EXPECT_FALSE(harness::run_keys(tm.dir(), "a:\\go.bat again", "").shows("Bad command"));
    EXPECT_TRUE(harness::run_keys(tm.dir(), "a:\\nothere.bat x", "").shows("Bad command or file name"));
}

}  // namespace

namespace {

TEST(Fdisk, OperatorDialogue) {
    harness::TempMachine tm([](pc::NewOptions& o) { o.hd0 = 2; });
    fs::path img = tm.dir() / "hd0.img";
    // Answers that change nothing; each run ends while FDISK waits again.
    auto before = read_bytes(img);
    struct Case {
        const char* keys;
        const char* message;
    } cases[] = {
        {"\"2\",Enter,\"3\",Enter", "There is no such partition."},
        {"\"9\",Enter", "Please choose 1 to 7."},
        {"\"5\",Enter", "There is only one fixed disk."},
        {"\"3\",Enter,\"0\",Enter", "There is no such partition."},
    };
    for (const auto& c : cases) {
        auto r = harness::run_keys(tm.dir(), "fdisk", c.keys);
        EXPECT_TRUE(r.shows(c.message)) << c.keys << "\n" << r.screen();
        EXPECT_TRUE(r.script_end);
    }
    // Esc without a change: FDISK returns, no restart, nothing written.
    auto r = harness::run_keys(tm.dir(), "fdisk", "Esc");
    EXPECT_FALSE(r.restarted);
    EXPECT_FALSE(r.script_end);
    EXPECT_TRUE(read_bytes(img) == before);

    // Create, a refused second create, delete, then leave: the empty table
    // is written and the machine restarts.
    r = harness::run_keys(tm.dir(), "fdisk",
                          "\"1\",Enter,\"n\",Enter,\"10\",Enter,"
                          "\"1\",Enter,"  // refused: there is one already
                          "\"3\",Enter,\"1\",Enter,\"y\",Enter,Esc");
    EXPECT_TRUE(r.shows("The system restarts now...")) << r.screen();
    EXPECT_TRUE(r.restarted);
    HostRun d = host("sfdisk -d " + shell_arg(img));
    EXPECT_EQ(d.out.find("start="), std::string::npos) << d.out;
    auto after = read_bytes(img);
    EXPECT_EQ(after[510], 0x55);
    EXPECT_EQ(after[511], 0xAA);
    // Only sector 0 changed.
    EXPECT_TRUE(std::equal(after.begin() + 512, after.end(), before.begin() + 512));

    // The extended partition and its logical drives: what FDISK refuses,
    // each run ending while FDISK waits again (nothing written).
    const std::string primary = "\"1\",Enter,\"n\",Enter,\"10\",Enter,";
    const std::string extended = primary + "\"6\",Enter,Enter,";
    const std::string drives = extended + "\"7\",Enter,\"5\",Enter,\"7\",Enter,Enter,";
    const struct {
        std::string keys;
        const char* message;
    } refusals[] = {
        {"\"7\",Enter", "There is no extended DOS partition on this disk."},
        {"\"6\",Enter", "The first fixed disk needs its primary DOS partition first."},
        {extended + "\"6\",Enter", "This disk has an extended DOS partition already."},
        {extended + "\"2\",Enter,\"2\",Enter", "The extended DOS partition cannot be made active."},
        {extended + "\"3\",Enter,\"1\",Enter", "Delete the extended DOS partition first."},
        {drives + "\"7\",Enter", "The extended DOS partition has no free space left."},
        {drives + "\"3\",Enter,\"2\",Enter", "Delete which logical drive (D-E)?"},
        {drives + "\"3\",Enter,\"2\",Enter,\"F\",Enter", "There is no such logical drive."},
        {drives + "\"4\",Enter", "E:    DOS, 12-bit FAT"},
        {drives + "\"3\",Enter,\"2\",Enter,\"d\",Enter,\"y\",Enter", "Logical drive D: deleted."},
    };
    for (const auto& c : refusals) {
        auto rr = harness::run_keys(tm.dir(), "fdisk", c.keys);
        EXPECT_TRUE(rr.shows(c.message)) << c.keys << "\n" << rr.screen();
        EXPECT_TRUE(rr.script_end);
    }
    EXPECT_TRUE(read_bytes(img) == after);

    // A 10 MB partition, made active afterwards.
    r = harness::run_keys(tm.dir(), "fdisk", "\"1\",Enter,\"n\",Enter,\"10\",Enter,\"2\",Enter,\"1\",Enter,Esc");
    EXPECT_TRUE(r.shows("Partition 1 is active.")) << r.screen();
    d = host("sfdisk -d " + shell_arg(img));
    // 10 MB = 20480 sectors = 301 cylinders of 68, less the first track.
    EXPECT_NE(d.out.find("size=       20451, type=1, bootable"), std::string::npos) << d.out;
}

}  // namespace

namespace {

// Asks the shell directly which names it would accept, without running any of them. Commands, a
// drive change, programs and batch files count, with or without extension and in any case.
TEST(Interpreter, KnowsWhatItCanRun) {
    harness::TempMachine tm;
    harness::BoundMachine bm(tm.dir());
    // Registered in capitals and without an extension, while the list below asks for it in lower
    // case.
    bm.machine().programs()["HWCHECK"] = [] { return 0; };
    pc::Shell& sh = bm.machine().dos().shell();
    for (const char* yes : {"dir", "A:", "format.com", "A:\\FDISK.COM", "command", "hwcheck",
                            "autoexec", "a:\\autoexec.bat", "prompt", "ziziz"})
        EXPECT_TRUE(sh.can_run(yes)) << yes;
    // A driver file and a directory exist but cannot be run, and a program on A: must not be found
    // when the name asks for drive C:. An empty name is refused too.
    for (const char* no : {"nosuch", "ansi.sys", "a:\\setup", "c:ziziz", ""})
        EXPECT_FALSE(sh.can_run(no)) << no;
}

}  // namespace

namespace {

// The program search as each line runs: a file on the current drive or a
// directory of PATH is found (before the interpreter's own program of that
// name), and what a line before wrote, deleted or put in the drive counts.
TEST(Interpreter, TheProgramSearchSeesTheDisksAsEachLineRuns) {
    harness::TempMachine tm([](pc::NewOptions& o) { o.fda = pc::FD_1440K; });
    const fs::path a = tm.dir() / "shelf" / "setup-1440k.img";
    const fs::path other = tm.dir() / "shelf" / "blank-1440k-1.img";
    const fs::path files = tm.dir() / "files";
    fs::create_directory(files);
    std::ofstream(files / "FORMAT.BAT", std::ios::binary) << "@echo batch format %1\r\n";
    std::ofstream(files / "NOTPROG.EXE", std::ios::binary) << "MZ";
    std::ofstream(files / "ZZ.BAT", std::ios::binary) << "@echo zz from the other diskette\r\n";
    const std::string mcopy = "mcopy -i ";
    ASSERT_EQ(host("mmd -i " + shell_arg(a) + " ::SUB").status, 0);
    ASSERT_EQ(host(mcopy + shell_arg(a) + " " + shell_arg(files / "NOTPROG.EXE") + " ::SUB/NOTPROG.EXE").status, 0);
    ASSERT_EQ(host(mcopy + shell_arg(other) + " " + shell_arg(files / "ZZ.BAT") + " ::ZZ.BAT").status, 0);

    // One line a run (looked up before it runs, and as it runs).
    struct Case {
        const char* line;
        const char* shown;
        bool bad;  // "Bad command or file name"
    } cases[] = {
        {"a:\\sub\\notprog", "Cannot execute A:\\SUB\\NOTPROG.EXE", false},
        {"sub\\notprog.exe", "Cannot execute A:\\SUB\\NOTPROG.EXE", false},
        {"notprog now", "", true},
        {"format", "Required parameter missing", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        auto r = harness::run_keys(tm.dir(), c.line, "");
        EXPECT_EQ(r.shows("Bad command or file name"), c.bad) << r.screen();
        if (*c.shown) {
            EXPECT_TRUE(r.shows(c.shown)) << r.screen();
        }
    }
    ASSERT_EQ(host(mcopy + shell_arg(a) + " " + shell_arg(files / "FORMAT.BAT") + " ::FORMAT.BAT").status, 0);
    // The kit's FORMAT.COM comes before FORMAT.BAT in the same place.
    auto f = harness::run_keys(tm.dir(), "FORMAT d:", "");
    EXPECT_TRUE(f.shows("Invalid drive specification")) << f.screen();
    EXPECT_FALSE(f.shows("batch format")) << f.screen();
    f = harness::run_keys(tm.dir(), "FORMAT.bat d:", "");
    EXPECT_TRUE(f.shows("batch format d:")) << f.screen();

    // At the prompt, line after line: two places of PATH on one drive, a
    // file made and deleted between two searches, another diskette.
    auto r = harness::run_script(tm.dir(), "command",
                                 "\"path a:\\\\none;a:\\\\sub\"\nEnter\n\"notprog\"\nEnter\n"
                                 "\"zz\"\nEnter\n\"echo echo zz made here> zz.bat\"\nEnter\n\"zz\"\nEnter\n"
                                 "\"del zz.bat\"\nEnter\n\"zz\"\nEnter\n"
                                 "insert A: shelf/blank-1440k-1.img\n\"zz\"\nEnter\n\"exit\"\nEnter\n");
    const std::string screen = r.lines();
    size_t at = 0;
    for (const char* want : {"Cannot execute A:\\SUB\\NOTPROG.EXE", "A:\\>zz\nBad command or file name",
                             "zz made here", "A:\\>zz\nBad command or file name", "zz from the other diskette"}) {
        const size_t found = screen.find(want, at);
        ASSERT_NE(found, std::string::npos) << want << "\n" << screen;
        at = found + 1;
    }
}

TEST(Interpreter, WhatItCanRunFollowsTheDisk) {
    harness::TempMachine tm([](pc::NewOptions& o) { o.fda = pc::FD_1440K; });
    harness::BoundMachine bm(tm.dir());
    pc::Machine& m = bm.machine();
    pc::Shell& sh = m.dos().shell();
    EXPECT_FALSE(sh.can_run("zz"));
    EXPECT_FALSE(sh.can_run("zz"));
    pc::fat::FatError err = pc::fat::FatError::None;
    {
        auto vol = m.dos().drives().mount(0, err);
        ASSERT_TRUE(vol);
        const std::string text = "@echo hello\r\n";
        ASSERT_EQ(vol->write_file("ZZ.BAT", std::vector<uint8_t>(text.begin(), text.end()), {}, 0x20),
                  pc::fat::FatError::None);
    }
    EXPECT_TRUE(sh.can_run("zz"));
    pc::Shell::Found found;
    ASSERT_TRUE(sh.find_program("zz", found));
    EXPECT_EQ(found.shown, "A:\\ZZ.BAT");
    {
        auto vol = m.dos().drives().mount(0, err);
        ASSERT_TRUE(vol);
        ASSERT_EQ(vol->remove("ZZ.BAT"), pc::fat::FatError::None);
    }
    EXPECT_FALSE(sh.can_run("zz"));
}

}  // namespace
