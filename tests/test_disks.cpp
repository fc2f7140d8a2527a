// The disk system: fixed disk types and images, the format state, int 13h
// for fixed disks and diskettes, rotation timing, the AT controller, bad
// input and the diskette shelf.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <vector>

#include "harness.h"
#include "pc/api.h"
#include "pc/block.h"
#include "pc/clock.h"
#include "pc/disks.h"
#include "pc/events.h"
#include "pc/machine.h"

namespace hw = pc::hw;

namespace fs = std::filesystem;
using harness::BoundMachine;
using harness::TempMachine;

namespace {

// The machine is looked up afresh at each call, so the same helper serves tests that bind several
// machines one after another.
pc::DiskSystem& disks() { return pc::current_machine().disks(); }

// Registers as the interrupt left them: AH is the status, with 0 for success, and the carry flag
// is expected to be set exactly when AH is not 0.
struct Result {
    int ah;
    int al;
    bool cf;
};

// int 13h with a track address packed as the BIOS takes it.
Result call13(uint8_t fn, int count, int cyl, int head, int sec, int drive, void* buf = nullptr) {
    // The function number, the count and the track address go in as the registers of a real call,
    // so what is tested is the interrupt and not an inner function.
    pc::Regs r;
    r.set_ah(fn);
    r.set_al(uint8_t(count));
    r.set_ch(uint8_t(cyl));
    // CH takes the low eight bits of the cylinder, while bits 8-9 move to the top of CL above the
    // six sector bits. Cylinder 600 (0x258) with sector 17 gives CH 0x58 and CL 0x80 | 0x11 =
    // 0x91. Ten bits are all that fit, so higher cylinders need the controller's ports.
    r.set_cl(uint8_t(((cyl >> 2) & 0xC0) | (sec & 0x3F)));
    r.set_dh(uint8_t(head));
    r.set_dl(uint8_t(drive));
    r.ptr = buf;
    pc::int86(0x13, r);
    return {r.ah(), r.al(), r.carry()};
}

// A format table for `n` sectors with the given order; `bad` positions
// flagged 0x80.
std::vector<uint8_t> format_table(const std::vector<int>& order, const std::vector<int>& bad = {}) {
    // Two bytes stand for a position on the track, the flag first and then the sector number. The
    // table is a full 512 bytes whatever the track holds, and the pairs beyond `order` stay zero.
    std::vector<uint8_t> t(512, 0);
    for (size_t p = 0; p < order.size(); ++p) t[2 * p + 1] = uint8_t(order[p]);
    // `bad` holds positions counted from 0, not sector numbers: {2} on a 1:1 track flags sector 3.
    for (int p : bad) t[size_t(2 * p)] = 0x80;
    return t;
}

// Sector order of an interleave (no search for free positions: the
// factors used here are coprime with the sector count).
std::vector<int> interleave(int n, int factor) {
    // Consecutive sector numbers are laid `factor` positions apart, wrapping at the end of the
    // track. For 17 sectors at factor 3, sectors 1 to 6 take positions 0, 3, 6, 9, 12 and 15, and
    // sector 7 wraps to position 1, so the order starts 1, 7, 13, 2, 8.
    std::vector<int> order(size_t(n), 0);
    int pos = 0;
    for (int s = 1; s <= n; ++s) {
        order[size_t(pos)] = s;
        // With a factor that shares a divisor with `n`, this walk would come back to a taken
        // position, overwrite its number and leave zeros elsewhere.
        pos = (pos + factor) % n;
    }
    return order;
}

// Counts the blocks the file system has really given the file, in units of 512 bytes. Holes do not
// count, so a sparse image shows far less here than its file size.
uint64_t allocated_bytes(const fs::path& p) {
    struct stat st {};
    stat(p.c_str(), &st);
    return uint64_t(st.st_blocks) * 512;
}

// Adds lines to the [disk.hd0] section of machine.toml.
void add_to_hd0(const TempMachine& tm, const std::string& lines) {
    // In TOML a key belongs to the section header above it, so the lines go right behind the image
    // key and not at the end of the file. Lines must end with a newline, and an empty string
    // changes nothing. Call this before the machine is built, since the file is read then.
    std::string toml = tm.read_file("machine.toml");
    const std::string key = "image = \"hd0.img\"\n";
    const size_t at = toml.find(key);
    // A failed ASSERT leaves only this helper; the test that called it goes on with the file
    // unchanged.
    ASSERT_NE(at, std::string::npos);
    toml.insert(at + key.size(), lines);
    tm.write_file("machine.toml", toml);
}

// Makes the file empty first and then stretches it, so it reads as zeros throughout and needs
// hardly any disk space. The stream is closed before the resize so that the file exists by then.
void make_file(const fs::path& p, uint64_t size) {
    std::ofstream(p, std::ios::binary | std::ios::trunc).close();
    fs::resize_file(p, size);
}

}  // namespace

// --- Types and images ---------------------------------------------------------

TEST(DiskTypes, MakerTypesHoldTheSizeTheirNamesGive) {
    // The names give rounded sizes, hence the tolerance of 3 percent. Type 40 with 977 cylinders,
    // 5 heads and 17 sectors holds 42,519,040 bytes, about 40.5 MiB, where 1.2 either side of 40
    // is allowed.
    const std::map<int, int> mib = {{39, 20}, {40, 40}, {45, 42},  {43, 66},
                                    {31, 80}, {34, 130}, {24, 140}, {33, 300}};
    for (auto [type, size] : mib) {
        auto t = pc::builtin_disk_type(type);
        ASSERT_TRUE(t) << type;
        const double got = double(t->geometry.bytes()) / (1 << 20);
        EXPECT_NEAR(got, size, size * 0.03) << "type " << type;
        // Int 13h has ten bits for a cylinder, so a geometry with more than 1,024 of them could
        // not be addressed through it.
        EXPECT_LE(t->geometry.cylinders, 1024) << "type " << type;
        EXPECT_EQ(pc::is_high_capacity(t->geometry), type == 33) << type;
    }
    // Number 15 has no geometry of its own: the value 0xF in a half of the CMOS type byte sends
    // the BIOS to a second byte for the real type, as the cases of BiosTables use it.
    for (int type = 1; type <= 23; ++type) EXPECT_EQ(bool(pc::builtin_disk_type(type)), type != 15) << type;
    EXPECT_FALSE(pc::builtin_disk_type(47));
}

TEST(DiskTypes, ParameterTableHasTheBiosLayout) {
    uint8_t b[16];
    pc::encode_parameter_table(*pc::builtin_disk_type(2), b);
    // Words are stored low byte first: 0x67, 0x02 is 0x0267 = 615 cylinders, and 0x2C, 0x01 is
    // 300, where write precompensation starts. Byte 14 holds the sectors per track.
    const uint8_t type2[16] = {0x67, 0x02, 4, 0, 0, 0x2C, 0x01, 0, 0, 0, 0, 0, 0x67, 0x02, 17, 0};
    EXPECT_EQ(0, std::memcmp(b, type2, 16));
    pc::encode_parameter_table(*pc::builtin_disk_type(9), b);
    EXPECT_EQ(b[2], 15);
    EXPECT_EQ(b[5], 0xFF);  // no write precompensation
    EXPECT_EQ(b[6], 0xFF);
    EXPECT_EQ(b[8], 0x08);  // more than 8 heads
}

TEST(NewMachine, ImageIsExactlyItsGeometryAndSparse) {
    TempMachine tm([](pc::NewOptions& o) { o.hd0 = 2; });
    const fs::path img = tm.dir() / "hd0.img";
    // 615 x 4 x 17 sectors of 512 bytes are 21,411,840 bytes, without a header or trailer. Other
    // tests seek in the file by plain arithmetic and depend on this.
    EXPECT_EQ(fs::file_size(img), 615ull * 4 * 17 * 512);
    EXPECT_LT(allocated_bytes(img), 64u * 1024);
    EXPECT_LT(fs::file_size(tm.dir() / "hd0.fmt"), 64u * 1024);

    BoundMachine bm(tm.dir());
    EXPECT_EQ(disks().fixed_disk_count(), 1);
    EXPECT_EQ(disks().bios_geometry(0), (pc::DiskGeometry{615, 4, 17}));
    // Cylinder 614 with head 3 is the last track of the drive. One cylinder further on there is no
    // track at all, which is an empty result and not an unformatted track.
    auto t = disks().track_state(0, 614, 3);
    ASSERT_TRUE(t);
    EXPECT_TRUE(t->formatted);
    EXPECT_EQ(t->sector_ids, std::vector<uint8_t>({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}));
    EXPECT_FALSE(disks().track_state(0, 615, 0));
    // Vector 41h points at the table of the CMOS type.
    const uint16_t off = pc::peekw(0, 0x104), seg = pc::peekw(0, 0x106);
    // The table is read through the vector as a program of the time would do it: the cylinder word
    // at offset 0, the sectors per track at offset 14, and the count of fixed disks at 40:75.
    EXPECT_EQ(pc::peekw(seg, off), 615);
    EXPECT_EQ(pc::peekb(seg, uint16_t(off + 14)), 17);
    EXPECT_EQ(pc::peekb(0x40, 0x75), 1);
}

TEST(NewMachine, BlankDisksNeedTheirPhysicalFormat) {
    TempMachine tm([](pc::NewOptions& o) {
        o.hd0 = 40;
        o.blank_disks = true;
    });
    BoundMachine bm(tm.dir());
    // The track exists but carries no sectors yet, so this looks at `formatted` and not at whether
    // there is a result.
    EXPECT_FALSE(disks().track_state(0, 0, 0)->formatted);
    uint8_t buf[512];
    for (uint8_t fn : {0x02, 0x04}) {
        Result r = call13(fn, 1, 0, 0, 1, 0x80, buf);
        EXPECT_TRUE(r.cf);
        EXPECT_EQ(r.ah, 0x02) << "function " << int(fn);  // no address mark
    }
    // The block device that DOS uses reports the same status number as the BIOS, here 0x02 for a
    // track without address marks.
    EXPECT_EQ(disks().fixed_disk(0)->read(0, 1, buf), 0x02);
}

// Type 47 is the free type whose geometry has to be given by the user. With only the number, the
// configuration text is refused, before there is a machine directory.
TEST(NewMachine, TypeWithoutGeometryIsRefused) {
    pc::NewOptions o;
    o.hd0 = 47;
    EXPECT_THROW(pc::disk_config_toml(o), pc::MachineError);
}

// --- int 13h, fixed disks -----------------------------------------------------

TEST(Int13Fixed, TransfersGoToTheirPlaceInTheImage) {
    TempMachine tm([](pc::NewOptions& o) { o.hd0 = 2; });
    {
        // The inner scope ends the machine before the image is opened below, so the raw check sees
        // the file as a stopped machine leaves it.
        BoundMachine bm(tm.dir());
        // Cylinder 600 needs bits 8-9 in CL; two sectors run over into the
        // next head.
        std::vector<uint8_t> out(1024);
        for (size_t i = 0; i < out.size(); ++i) out[i] = uint8_t(i * 7 + 1);
        // Sector 17 is the last of its track, so the second sector lands on head 3, sector 1. The
        // block number of the first one is (600 x 4 + 2) x 17 + 16 = 40,850, counted from 0, while
        // BIOS sectors count from 1.
        Result w = call13(0x03, 2, 600, 2, 17, 0x80, out.data());
        EXPECT_FALSE(w.cf);
        EXPECT_EQ(w.al, 2);
        std::vector<uint8_t> in(1024);
        EXPECT_FALSE(call13(0x02, 2, 600, 2, 17, 0x80, in.data()).cf);
        EXPECT_EQ(in, out);
        // A verify moves no data to the caller, which is why no buffer is passed.
        EXPECT_FALSE(call13(0x04, 2, 600, 2, 17, 0x80).cf);
        // The DOS layer's view of the same sectors.
        std::vector<uint8_t> blk(1024);
        EXPECT_EQ(disks().fixed_disk(0)->read((600 * 4 + 2) * 17 + 16, 2, blk.data()), 0);
        EXPECT_EQ(blk, out);
    }
    // Raw image in cylinder/head/sector order.
    std::ifstream f(tm.dir() / "hd0.img", std::ios::binary);
    // Block 40,850 x 512 gives byte 20,915,200 of the image.
    f.seekg(((600 * 4 + 2) * 17 + 16) * 512);
    std::vector<uint8_t> raw(1024);
    f.read(reinterpret_cast<char*>(raw.data()), 1024);
    EXPECT_EQ(raw[0], 1);
    EXPECT_EQ(raw[1023], uint8_t(1023 * 7 + 1));
}

TEST(Int13Fixed, FailureStatuses) {
    TempMachine tm([](pc::NewOptions& o) { o.hd0 = 2; });
    // Defects are listed as cylinder and head, so a defect takes the whole track. The listing has
    // to be in the file before the machine starts.
    add_to_hd0(tm, "defects = [[5, 2]]\n");
    BoundMachine bm(tm.dir());
    uint8_t buf[512];
    // A row gives one call and the AH it must return. The address faults differ in status: a
    // sector number outside the track gives 0x04, a cylinder beyond the drive 0x40, a unit that is
    // not there 0x01.
    struct Case {
        const char* what;
        uint8_t fn;
        int cyl, head, sec, drive;
        int status;
    } cases[] = {
        {"sector beyond the track", 0x02, 0, 0, 18, 0x80, 0x04},
        {"sector 0", 0x04, 0, 0, 0, 0x80, 0x04},
        {"cylinder beyond the drive", 0x02, 615, 0, 1, 0x80, 0x40},
        {"listed defect", 0x04, 5, 2, 1, 0x80, 0x10},
        {"second disk not present", 0x02, 0, 0, 1, 0x81, 0x01},
        {"good sector", 0x02, 5, 1, 1, 0x80, 0x00},
    };
    for (const Case& c : cases) {
        Result r = call13(c.fn, 1, c.cyl, c.head, c.sec, c.drive, buf);
        EXPECT_EQ(r.ah, c.status) << c.what;
        EXPECT_EQ(r.cf, c.status != 0) << c.what;
        // The byte at 40:74 holds the status of the last fixed disk operation. It is compared only
        // for the unit that exists.
        if (c.drive == 0x80) {
            EXPECT_EQ(pc::peekb(0x40, 0x74), c.status) << c.what;
        }
    }
    EXPECT_TRUE(disks().track_state(0, 5, 2)->defect);
    // Test drive ready / recalibrate.
    EXPECT_FALSE(call13(0x10, 0, 0, 0, 0, 0x80).cf);
    EXPECT_TRUE(call13(0x10, 0, 0, 0, 0, 0x81).cf);
    EXPECT_FALSE(call13(0x11, 0x11, 0, 0, 1, 0x80).cf);
}

TEST(DosTransfers, RunsOfSectorsStopAtTheFirstSectorTheBiosCouldNotMove) {
    // The DOS layer moves runs of sectors in one go; each sector still
    // answers as the BIOS would, and the sectors before a failing one move:
    // with the drive's time reckoned and without (where a track's sectors
    // join a run together), and for a write from a host file as for one
    // from memory.
    TempMachine tm([](pc::NewOptions& o) {
        // The disk starts blank so that the formats below decide which tracks can be read;
        // anything not formatted here answers with status 0x02.
        o.hd0 = 2;  // 4 heads, 17 sectors
        o.blank_disks = true;
    });
    add_to_hd0(tm, "defects = [[5, 2]]\n");
    BoundMachine bm(tm.dir());
    const std::vector<int> one_to_one = interleave(17, 1);
    // Five tracks in a row become good 1:1 tracks, among them (5, 2), whose format succeeds
    // although it is a listed defect. The defect shows when the track is read.
    for (auto [c, h] : {std::pair{5, 0}, {5, 1}, {5, 2}, {5, 3}, {6, 0}}) {
        auto table = format_table(one_to_one);
        ASSERT_FALSE(call13(0x05, 17, c, h, 1, 0x80, table.data()).cf);
    }
    auto flagged = format_table(one_to_one, {2});  // sector 3 of (6, 1) bad; (6, 2) stays unformatted
    ASSERT_FALSE(call13(0x05, 17, 6, 1, 1, 0x80, flagged.data()).cf);
    // Turns a BIOS address into the block number DOS uses, from 0, with the sector counted from 1:
    // (5, 1, 15) is (5 x 4 + 1) x 17 + 14 = 371.
    auto lba = [](int c, int h, int s) { return uint32_t((c * 4 + h) * 17 + s - 1); };
    // `written` and `read` are the sectors that move before the failing one. For (5, 1, 15) with 6
    // sectors, three finish the track and three lie on the defect, so 6 are written but 3 are
    // read. For (6, 0, 16), two sectors of that track and two of the next pass before the flagged
    // sector 3, which makes 4.
    struct Case {
        const char* what;
        int c, h, s, count;
        int write_status, written;
        int read_status, read;
    } cases[] = {
        {"across two good tracks", 5, 0, 10, 20, 0x00, 20, 0x00, 20},
        {"into the listed defect (shows only when read)", 5, 1, 15, 6, 0x00, 6, 0x10, 3},
        {"onto a sector flagged bad", 6, 0, 16, 6, 0x0A, 4, 0x0A, 4},
        {"into an unformatted track", 6, 1, 4, 20, 0x02, 14, 0x02, 14},
    };
    pc::BlockDevice* d = disks().fixed_disk(0);
    ASSERT_NE(d, nullptr);
    const std::filesystem::path host = tm.dir() / "host.bin";
    // The mode packs two choices: odd modes run without device time, and modes 2 and 3 write from
    // a host file. Mode 1 is thus an untimed write from memory.
    for (int mode = 0; mode < 4; ++mode) {
        for (const Case& k0 : cases) {
            const bool timed = mode % 2 == 0, from_host = mode >= 2;
            bm.machine().set_device_time(timed);
            // A copy is changed so that the table keeps its plain texts for the next mode. The
            // pointer set below refers to the local string and is good for this pass of the loop
            // only.
            Case k = k0;
            const std::string what = std::string(k0.what) + (timed ? ", timed" : ", untimed") +
                                     (from_host ? ", from a host file" : "");
            k.what = what.c_str();
            std::vector<uint8_t> out(size_t(k.count) * 512);
            // The pattern changes with the mode as well as the case, so data left on the disk by
            // an earlier mode cannot pass for a fresh write.
            for (size_t i = 0; i < out.size(); ++i) out[i] = uint8_t(i * 13 + size_t(k.c * 7 + k.s + mode * 5));
            if (from_host) {
                // The file's first sector is not the run's: the offset counts.
                std::vector<uint8_t> file(512 + out.size(), 0x5A);
                std::copy(out.begin(), out.end(), file.begin() + 512);
                // The stream is a temporary and closes at the end of this statement, so its bytes
                // are in the file before it is opened for reading.
                std::ofstream(host, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), long(file.size()));
                const int fd = ::open(host.c_str(), O_RDONLY);
                ASSERT_GE(fd, 0);
                EXPECT_EQ(d->write_from_host(lba(k.c, k.h, k.s), uint32_t(k.count), fd, 512), k.write_status) << k.what;
                ::close(fd);
            } else {
                EXPECT_EQ(d->write(lba(k.c, k.h, k.s), uint32_t(k.count), out.data()), k.write_status) << k.what;
            }
            // The filler 0xEE marks bytes the read did not touch; they are checked below for
            // everything after the failing sector.
            std::vector<uint8_t> in(out.size(), 0xEE);
            EXPECT_EQ(d->verify(lba(k.c, k.h, k.s), uint32_t(k.count)), k.read_status) << k.what << ": verify";
            EXPECT_EQ(d->read(lba(k.c, k.h, k.s), uint32_t(k.count), in.data()), k.read_status) << k.what;
            // A failing read still has to deliver the sectors in front of the failing one, so the
            // comparison covers this many bytes and not the whole buffer.
            const size_t moved = size_t(k.read) * 512;
            EXPECT_TRUE(std::equal(in.begin(), in.begin() + long(moved), out.begin())) << k.what;
            EXPECT_TRUE(std::all_of(in.begin() + long(moved), in.end(), [](uint8_t b) { return b == 0xEE; }))
                << k.what << ": nothing after the failing sector";
            // The BIOS finds the last sector that was written where it belongs.
            if (k.written > 0 && k.read_status == 0) {
                std::vector<uint8_t> one(512);
                // Finds the last sector written by carrying full tracks into the head: 10 + 20 - 1
                // = 29 becomes sector 12 on head 1. There is no carry into the cylinder, which
                // holds because the one case that gets here ends on cylinder 5.
                int c = k.c, h = k.h, s = k.s + k.written - 1;
                while (s > 17) s -= 17, ++h;
                ASSERT_FALSE(call13(0x02, 1, c, h, s, 0x80, one.data()).cf) << k.what;
                EXPECT_TRUE(std::equal(one.begin(), one.end(), out.end() - 512)) << k.what;
            }
        }
    }
    // A host file that ends before the run does: not copied, the caller
    // writes the sectors itself.
    std::ofstream(host, std::ios::binary | std::ios::trunc).write("short", 5);
    const int fd = ::open(host.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // Two sectors need 1,024 bytes and the file has 5. The answer is a value of its own and not a
    // BIOS status, so the caller can tell that it has to take the other way.
    EXPECT_EQ(d->write_from_host(lba(5, 0, 1), 2, fd, 0), pc::BlockDevice::NOT_COPIED);
    ::close(fd);
}

// A verify of a unit whose BIOS tracks are its physical ones looks at a
// track at a time; it must stop at the sector a read stops at and take the
// turns that read takes sector after sector (none of them held), whatever
// the disk's phase when it starts.
TEST(DosTransfers, AVerifyStopsWhereAReadStopsAndTakesItsTurns) {
    TempMachine tm([](pc::NewOptions& o) {
        o.hd0 = 2;  // 4 heads, 17 sectors
        o.blank_disks = true;
    });
    add_to_hd0(tm, "defects = [[5, 2]]\n");
    BoundMachine bm(tm.dir());
    pc::Machine& m = bm.machine();
    // A format that fails ends only the lambda; the test continues and the later checks show the
    // consequences.
    auto format = [](int c, int h, const std::vector<int>& order, const std::vector<int>& bad = {}) {
        auto table = format_table(order, bad);
        ASSERT_FALSE(call13(0x05, 17, c, h, 1, 0x80, table.data()).cf) << c << "/" << h;
    };
    // Mixed interleaves matter here: the sectors of a 3:1 track pass the head in another order
    // than their numbers, so a verify that looks at whole tracks has to reckon the same waits as a
    // read.
    const std::vector<int> one = interleave(17, 1), three = interleave(17, 3);
    format(5, 0, one);
    format(5, 1, three);
    format(5, 2, one);       // the listed defect
    format(5, 3, three);
    format(6, 0, one, {9});  // sector 10 flagged bad
    format(6, 1, one);       // (6, 2) stays unformatted
    // Cylinders 7 and 8 alternate 1:1 on even heads with 3:1 on odd ones. Cylinder 7 with the head
    // of 8 gives the eight-track case; cylinder 8 also serves to push out the buffers.
    for (int c = 7; c <= 8; ++c)
        for (int h = 0; h < 4; ++h) format(c, h, h % 2 ? three : one);
    auto lba = [](int c, int h, int s) { return uint32_t((c * 4 + h) * 17 + s - 1); };
    pc::BlockDevice* d = m.disks().fixed_disk(0);
    ASSERT_NE(d, nullptr);
    // Sized for the longest case, 8 tracks of 17 sectors or 69,632 bytes.
    std::vector<uint8_t> buf(8 * 17 * 512);
    // Three turns at 3,600 rpm are 50,000 us: the disk stands at `phase`
    // into a turn after each align().
    auto align = [&](int64_t phase) {
        // Goes to the next multiple of 50,000 us after now and then `phase` further, so the step
        // is positive even when the clock already stands on a multiple. From 120,000 with phase
        // 600 it advances 30,600 us.
        const int64_t now = m.clock().now_us();
        m.clock().advance((now / 50000 + 1) * 50000 + phase - now);
    };
    struct Case {
        const char* what;
        int c, h, s, count;
        int status;
    } cases[] = {
        {"a whole track at 1:1", 5, 0, 1, 17, 0x00},
        {"from the middle of a 1:1 track into a 3:1 one", 5, 0, 9, 12, 0x00},
        {"into the listed defect", 5, 1, 10, 12, 0x10},
        {"a track with a sector flagged bad", 6, 0, 1, 17, 0x0A},
        {"into an unformatted track", 6, 1, 5, 20, 0x02},
        {"eight tracks, 1:1 and 3:1 by turns", 7, 0, 1, 8 * 17, 0x00},
        {"one sector", 7, 1, 17, 1, 0x00},
    };
    for (const Case& k : cases) {
        // A turn takes about 16,667 us, so these phases reach from its very start to a few
        // microseconds before its end, where an error in the waiting time would add or lose a
        // whole turn.
        for (int64_t phase : {0, 1, 600, 9000, 16660}) {
            // What DOS holds is pushed out by 64 sectors of cylinder 8.
            ASSERT_EQ(d->read(lba(8, 0, 1), 64, buf.data()), 0);
            align(phase);
            int64_t before = m.clock().advanced_total();
            EXPECT_EQ(d->read(lba(k.c, k.h, k.s), uint32_t(k.count), buf.data()), k.status) << k.what;
            const int64_t read_us = m.clock().advanced_total() - before;
            // The read has moved the clock by an arbitrary time. Aligning again starts the verify
            // at the same angle of the disk, without which the two times could not be compared.
            align(phase);
            before = m.clock().advanced_total();
            EXPECT_EQ(d->verify(lba(k.c, k.h, k.s), uint32_t(k.count)), k.status) << k.what;
            const int64_t verify_us = m.clock().advanced_total() - before;
            EXPECT_GT(verify_us, 0) << k.what;
            // A turn is not a whole number of microseconds, so the two sums may differ by
            // rounding, but by no more than 1 us.
            EXPECT_NEAR(double(verify_us), double(read_us), 1.0) << k.what << " at phase " << phase;
        }
    }
}

TEST(Int13Fixed, FormatSetsOrderBadFlagsAndZeroes) {
    TempMachine tm([](pc::NewOptions& o) { o.hd0 = 2; });
    std::vector<uint8_t> ids;
    {
        BoundMachine bm(tm.dir());
        std::vector<uint8_t> data(512, 0xAB), in(512);
        // Sector 9 gets data first, so that the zeros read after the format can only come from the
        // format.
        ASSERT_FALSE(call13(0x03, 1, 10, 1, 9, 0x80, data.data()).cf);

        // Interleave 3, position 4 bad, position 16 without a sector number.
        std::vector<int> order = interleave(17, 3);
        // Position 4 of a 3:1 track carries sector 8. The table flags positions, while the later
        // read asks for the sector by its number.
        const int bad_sector = order[4];
        // The last position would carry sector 12. With 0 in its place the track has 16 sectors,
        // and sector 12 is gone from it.
        order[16] = 0;
        auto table = format_table(order, {4});
        ASSERT_FALSE(call13(0x05, 17, 10, 1, 1, 0x80, table.data()).cf);

        auto t = disks().track_state(0, 10, 1);
        ASSERT_EQ(t->sector_ids.size(), 16u);
        EXPECT_EQ(t->sector_ids[0], 1);
        EXPECT_EQ(t->sector_ids[1], 7);
        EXPECT_EQ(t->sector_ids[2], 13);
        // `bad` runs parallel to `sector_ids`, by position. The position without a number is the
        // last one, so the positions before it do not shift.
        EXPECT_TRUE(t->bad[4]);
        EXPECT_FALSE(t->bad[3]);

        EXPECT_FALSE(call13(0x02, 1, 10, 1, 9, 0x80, in.data()).cf);
        EXPECT_EQ(in, std::vector<uint8_t>(512, 0));  // a format leaves zeros
        // A flagged sector is found on the track but refused with 0x0A, while the dropped sector
        // 12 below is not found at all and gives 0x04.
        EXPECT_EQ(call13(0x02, 1, 10, 1, bad_sector, 0x80, in.data()).ah, 0x0A);
        EXPECT_EQ(call13(0x04, 1, 10, 1, interleave(17, 3)[16], 0x80).ah, 0x04);
        ids = t->sector_ids;
    }
    // The state survives the machine.
    BoundMachine again(tm.dir());
    // The order is compared with what the first machine held in memory, which proves that the
    // format state was stored and read back.
    EXPECT_EQ(disks().track_state(0, 10, 1)->sector_ids, ids);
}

TEST(Int13Fixed, GetParametersAndDasdType) {
    TempMachine tm([](pc::NewOptions& o) { o.hd0 = 40; });
    BoundMachine bm(tm.dir());
    pc::Regs r;
    r.set_ah(0x08);
    r.set_dl(0x80);
    pc::int86(0x13, r);
    EXPECT_FALSE(r.carry());
    // The call returns the highest cylinder number, not the count: 976 is 0x3D0, with 0xD0 in CH
    // and the bits 0xC0 of CL shifted up to 0x300. DH is likewise the highest head, 4 on a drive
    // with 5.
    EXPECT_EQ(r.ch() | ((r.cl() & 0xC0) << 2), 976);
    EXPECT_EQ(r.cl() & 0x3F, 17);
    EXPECT_EQ(r.dh(), 4);
    EXPECT_EQ(r.dl(), 1);
    // Clears the results of the first call, so that no register of it can pass for an answer of
    // the second.
    r = {};
    r.set_ah(0x15);
    r.set_dl(0x80);
    pc::int86(0x13, r);
    EXPECT_EQ(r.ah(), 3);
    // The size comes back as a sector count with its high word in CX: 977 x 5 x 17 = 83,045 is
    // 0x14465, so CX is 1 and DX is 0x4465.
    EXPECT_EQ((uint32_t(r.cx) << 16) | r.dx, 977u * 5 * 17);
}

// --- Timing -------------------------------------------------------------------

namespace {
// Clock time of 40 reads of a whole 17-sector track formatted at `factor`.
int64_t time_track(int factor) {
    auto table = format_table(interleave(17, factor));
    // EXPECT is used because the function returns a value, and an ASSERT can only leave a void
    // function.
    EXPECT_FALSE(call13(0x05, 17, 100, 1, 1, 0x80, table.data()).cf);
    std::vector<uint8_t> buf(17 * 512);
    pc::Clock& clock = pc::current_machine().clock();
    // The clock is read after the format, so the format's own time does not count. Forty reads
    // make the wait for the first sector weigh little.
    const int64_t start = clock.now_us();
    for (int i = 0; i < 40; ++i) call13(0x02, 17, 100, 1, 1, 0x80, buf.data());
    return clock.now_us() - start;
}
}  // namespace

TEST(Timing, TrackReadsOrderAsTheInterleaveAndOverheadSay) {
    // At 3600 rpm one of 17 sectors passes in about 980 us. An overhead of 0 catches the next
    // sector at 1:1, the default 600 us fits into the one sector that 2:1 leaves between, and 1500
    // us needs the two sectors, about 1960 us, that 3:1 leaves.
    struct Case {
        const char* overhead;  // machine.toml line, empty for the default
        int fastest;
    } cases[] = {{"", 2}, {"sector_overhead_us = 0\n", 1}, {"sector_overhead_us = 1500\n", 3}};
    for (const Case& c : cases) {
        TempMachine tm([](pc::NewOptions& o) { o.hd0 = 2; });
        add_to_hd0(tm, c.overhead);
        BoundMachine bm(tm.dir());
        // The map sorts by time, so its first entry names the fastest factor.
        std::map<int64_t, int> by_time;
        int64_t t[4];
        for (int f = 1; f <= 3; ++f) by_time[t[f] = time_track(f)] = f;
        EXPECT_EQ(by_time.begin()->second, c.fastest) << c.overhead << t[1] << " " << t[2] << " " << t[3];
        if (c.fastest == 2) {
            // Physics at 3600 rpm and 600 us a sector: 1:1 misses every next
            // sector (about 17 turns), 2:1 takes about 2 turns, 3:1 about 3.
            EXPECT_LT(t[2], t[3]);
            EXPECT_LT(t[3], t[1]);
            EXPECT_NEAR(double(t[1]) / 40, 17 * 16667, 2 * 16667);
            EXPECT_NEAR(double(t[2]) / 40, 2 * 16667, 16667);
        }
    }
}

// DOS's transfers take device time as the drives would: a diskette its
// motor's start when it stood, its head steps and its turns (360 rpm: a
// 15-sector track passes in 166.7 ms), a fixed disk its turns under the
// head as through the BIOS; a sector DOS holds in its buffers (read or
// written lately, on the same medium) takes none, a write always does.
TEST(Timing, DosTransfersTakeTheDrivesTimeAndBufferedSectorsNone) {
    TempMachine tm([](pc::NewOptions& o) { o.hd0 = 2; });
    BoundMachine bm(tm.dir());
    pc::Machine& m = bm.machine();
    // The pointer belongs to the diskette now in the drive. The lambdas below hold it by
    // reference, so the case that changes the diskette can replace it for the calls after it.
    pc::BlockDevice* a = m.disks().diskette(0);
    ASSERT_TRUE(a);
    std::vector<uint8_t> buf(34 * 512);
    // Measures the time the transfer itself moves the clock and checks that it succeeded. A clock
    // advance made before the call is not part of the result.
    auto took = [&](const std::function<int()>& transfer) {
        const int64_t before = m.clock().advanced_total();
        EXPECT_EQ(transfer(), 0);
        return double(m.clock().advanced_total() - before) / 1000;  // ms
    };
    auto read_a = [&](uint32_t lba, uint32_t n) { return took([&] { return a->read(lba, n, buf.data()); }); };
    const double rev = 60000.0 / 360;
    // The cases depend on their order, since motor, head position and buffers carry over from one
    // to the next. The upper bounds add one turn, the longest wait for a sector, and 12 ms for the
    // sector itself, which takes 166.7 / 15 = 11.1 ms to pass.
    struct Case {
        const char* what;
        std::function<double()> transfer;
        double at_least, below;  // ms
    } cases[] = {
        {"the first read starts the motor", [&] { return read_a(0, 1); }, 500, 500 + rev + 12},
        {"a sector DOS holds", [&] { return read_a(0, 1); }, 0, 0.001},
        {"a whole track of the same cylinder", [&] { return read_a(15, 15); }, rev, 2 * rev + 1},
        {"40 cylinders in: the steps and the settle", [&] { return read_a(40 * 30, 1); }, 40 * 6 + 15,
         40 * 6 + 15 + rev + 12},
        {"a held sector written: to the disk all the same",
         [&] { return took([&] { return a->write(40 * 30, 1, buf.data()); }); }, 11, rev + 12},
        {"after 3 s without an access the motor has stopped",
         [&] {
             // The wait falls outside the measured time but lets the motor stop. Sector 2 has not
             // been read so far, and the head must come back from cylinder 40, hence the 40 steps
             // in the upper bound.
             m.clock().advance(3'000'000);
             return read_a(2, 1);
         },
         500, 500 + 40 * 6 + 15 + rev + 12},
        {"another diskette: nothing of the last one is held",
         [&] {
             m.disks().eject_diskette(0);
             m.disks().insert_diskette(0, tm.dir() / "shelf" / "setup-1200k.img");
             // Fetches the device of the new diskette. Sector 2 was read a moment ago from the old
             // one, so a time of 0 here would mean that buffers outlive a change of medium.
             a = m.disks().diskette(0);
             return read_a(2, 1);
         },
         11.1, rev + 12},
    };
    for (const Case& c : cases) {
        const double ms = c.transfer();
        EXPECT_GE(ms, c.at_least) << c.what;
        EXPECT_LT(ms, c.below) << c.what;
    }
    // A fixed disk track formatted at 1:1: the controller misses every next
    // sector, some 17 turns of 16.7 ms; read again, none.
    pc::BlockDevice* c = m.disks().fixed_disk(0);
    ASSERT_TRUE(c);
    // Block 170 starts a track nothing has touched yet, cylinder 2 head 2. The bounds are 250 and
    // 300 ms around the expected 17 turns.
    const double track = took([&] { return c->read(17 * 10, 17, buf.data()); });
    EXPECT_GT(track, 15 * 16.667);
    EXPECT_LT(track, 18 * 16.667);
    EXPECT_EQ(took([&] { return c->read(17 * 10, 17, buf.data()); }), 0);
    // A verify goes to the disk whatever DOS holds: the same turns, no data.
    const double verified = took([&] { return c->verify(17 * 10, 17); });
    EXPECT_GT(verified, 15 * 16.667);
    EXPECT_LT(verified, 18 * 16.667);
    // The host's own commands on the files take no device time.
    m.set_device_time(false);
    // These transfers use tracks not read before, so a time of 0 cannot come from the buffers and
    // must come from the switch.
    EXPECT_EQ(took([&] { return c->read(17 * 20, 17, buf.data()); }), 0);
    EXPECT_EQ(took([&] { return c->verify(17 * 30, 17); }), 0);
    EXPECT_EQ(read_a(600, 5), 0);
}

// --- The AT controller ----------------------------------------------------------

namespace {
uint8_t status() { return pc::inp(0x1F7); }
// Loads the controller's task registers and writes the command last, because that write starts the
// command with whatever the other registers hold.
void task(int cmd, int cyl, int head, int count, int sector = 1, int drive = 0) {
    pc::outp(0x1F2, uint8_t(count));
    pc::outp(0x1F3, uint8_t(sector));
    // Both cylinder bytes are sent, 1100 as 0x4C and 0x04, so the ten-bit limit of int 13h does
    // not apply here.
    pc::outp(0x1F4, uint8_t(cyl));
    pc::outp(0x1F5, uint8_t(cyl >> 8));
    // Bit 4 selects the drive and the four bits below it the head, so a head above 15 would change
    // the drive.
    pc::outp(0x1F6, uint8_t(0xA0 | (drive << 4) | head));
    pc::outp(0x1F7, uint8_t(cmd));
}
// The request code travels in the high cylinder register, and the answer comes back in the two
// cylinder registers: 4 and 183 make 1207. A result of -1 stands for a refused command.
int query(int code) {
    pc::outp(0x1F6, 0xA0);
    pc::outp(0x1F4, 0);
    pc::outp(0x1F5, uint8_t(code));
    pc::outp(0x1F7, 0xE0);
    // The error bit is looked at before the answer, because after a refused command the cylinder
    // registers hold no result.
    if (status() & 0x01) return -1;
    return pc::inp(0x1F5) * 256 + pc::inp(0x1F4);
}
void format_hicap_track(int cyl, int head, int n) {
    std::vector<int> order(size_t(n), 0);
    // Turns the order by two positions per head. The added 10 x n keeps the left side of % from
    // going negative, which in C++ would give a negative remainder. Head 3 with 34 sectors starts
    // with (0 - 6 + 340) % 34 + 1 = 29, and sector 1 sits at position 6.
    for (int p = 0; p < n; ++p) order[size_t(p)] = (p - 2 * head + 10 * n) % n + 1;
    auto table = format_table(order);
    task(0x50, cyl, head, n);
    ASSERT_EQ(status() & 0x08, 0x08);  // data request for the table
    // The whole 512-byte table goes out as 256 words, low byte first, though 34 sectors fill just
    // 68 bytes of it. The controller finishes the command after the full block.
    for (int w = 0; w < 256; ++w) pc::outpw(0x1F0, uint16_t(table[2 * w] | (table[2 * w + 1] << 8)));
    // 0x50 means ready and seek complete, with the busy, data request and error bits clear.
    ASSERT_EQ(status(), 0x50);
}
}  // namespace

TEST(Controller, HighCapacityProtocol) {
    TempMachine tm([](pc::NewOptions& o) {
        o.hd0 = 33;
        o.blank_disks = true;
    });
    BoundMachine bm(tm.dir());
    EXPECT_TRUE(disks().high_capacity(0));
    EXPECT_EQ(query(0x31), 1207);
    EXPECT_EQ(query(0x33), 15);
    EXPECT_EQ(query(0x36), 35);
    EXPECT_EQ(query(0x40), -1);  // unknown request
    // The error register tells why the query failed: 0x04 is an aborted command.
    EXPECT_EQ(pc::inp(0x1F1), 0x04);

    // Format a track beyond cylinder 1023: the full cylinder reaches the drive.
    format_hicap_track(1100, 3, 34);
    auto t = disks().track_state(0, 1100, 3);
    ASSERT_TRUE(t->formatted);
    EXPECT_EQ(t->sector_ids.size(), 34u);
    EXPECT_EQ(t->sector_ids[0], 29);  // turned back by 2 x head
    // 1100 cut to ten bits would be cylinder 76. That track must still be blank, or the high bits
    // were lost on the way.
    EXPECT_FALSE(disks().track_state(0, 1100 & 0x3FF, 3)->formatted);

    // Read two sectors back through the data register.
    task(0x20, 1100, 3, 2, 5);
    // Data is requested anew for each sector: 0x58 is 0x50 with the data request bit 0x08. The 256
    // words of a sector have to be taken before the status is meaningful for the next one.
    for (int s = 0; s < 2; ++s) {
        ASSERT_EQ(status(), 0x58) << s;
        uint32_t sum = 0;
        for (int w = 0; w < 256; ++w) sum += pc::inpw(0x1F0);
        EXPECT_EQ(sum, 0u);
    }
    EXPECT_EQ(status(), 0x50);
    task(0x20, 1100, 3, 1, 35);  // no sector 35 on that track
    EXPECT_EQ(status() & 0x01, 0x01);
    // The error register tells the two failures apart: 0x10 for a sector number that is not on a
    // formatted track, and 0x01 below for a track without a format.
    EXPECT_EQ(pc::inp(0x1F1), 0x10);
    task(0x20, 1000, 3, 1, 1);  // unformatted
    EXPECT_EQ(pc::inp(0x1F1), 0x01);

    // Initialize parameters, recalibrate, a drive that does not answer.
    task(0x91, 0, 14, 34);
    EXPECT_EQ(status(), 0x50);
    task(0x10, 0, 0, 0);
    EXPECT_EQ(status(), 0x50);
    task(0x10, 0, 0, 0, 1, 1);
    // The mask picks the ready bit 0x40 and the error bit 0x01. The absent drive must show an
    // error and must not show ready.
    EXPECT_EQ(status() & 0x41, 0x01);

    // Software reset: busy until the BIOS reset ends it.
    pc::outp(0x3F6, 0x04);
    EXPECT_EQ(status(), 0x80);
    // While the controller is held in reset, the BIOS gives up with a timeout, status 0x80.
    // Function 0 then releases it, and the same ready test succeeds.
    EXPECT_EQ(call13(0x10, 0, 0, 0, 0, 0x80).ah, 0x80);
    EXPECT_FALSE(call13(0x00, 0, 0, 0, 0, 0x80).cf);
    EXPECT_EQ(status(), 0x50);
    EXPECT_FALSE(call13(0x10, 0, 0, 0, 0, 0x80).cf);
}

TEST(Controller, OrdinaryDriveRefusesTheConfigurationQuery) {
    TempMachine tm([](pc::NewOptions& o) { o.hd0 = 2; });
    BoundMachine bm(tm.dir());
    EXPECT_EQ(query(0x31), -1);
}

// With no drive configured, nothing answers on the ports and a read gives 0xFF, which differs from
// a controller that reports an error.
TEST(Controller, NoFixedDiskLeavesThePortsFloating) {
    TempMachine tm([](pc::NewOptions& o) { o.hd0 = 0; });
    BoundMachine bm(tm.dir());
    EXPECT_EQ(status(), 0xFF);
    EXPECT_EQ(disks().fixed_disk(0), nullptr);
}

TEST(Controller, AfterTheHighCapacityFormatEveryBiosSectorReads) {
    TempMachine tm([](pc::NewOptions& o) {
        o.hd0 = 33;
        o.blank_disks = true;
    });
    BoundMachine bm(tm.dir());
    pc::BlockDevice* d = disks().fixed_disk(0);
    ASSERT_NE(d, nullptr);
    // The BIOS sees 610 x 16 x 63 = 614,880 sectors. The loop below formats 1206 cylinders x 15
    // heads x 34 = 615,060 physical ones, which is enough with 180 to spare.
    EXPECT_EQ(d->sector_count(), 610u * 16 * 63);
    uint8_t buf[63 * 512];
    EXPECT_NE(d->read(d->sector_count() - 1, 1, buf), 0);
    // As the physical format does it: cylinders below the controller's
    // last one, 34 sectors, head skew.
    for (int c = 1205; c >= 0; --c)
        for (int h = 14; h >= 0; --h) format_hicap_track(c, h, 34);
    // Steps by one BIOS track. The total is a multiple of 63, so the last read ends exactly at the
    // end of the disk.
    for (uint32_t lba = 0; lba < d->sector_count(); lba += 63) ASSERT_EQ(d->read(lba, 63, buf), 0) << lba;
    // Last BIOS sector through int 13h (cylinder 609, head 15, sector 63).
    EXPECT_FALSE(call13(0x02, 1, 609, 15, 63, 0x80, buf).cf);
    // Cylinder 610 is one past the end. This drive answers 0x04, where the ordinary drive in
    // FailureStatuses answers 0x40.
    EXPECT_EQ(call13(0x02, 1, 610, 0, 1, 0x80, buf).ah, 0x04);
    EXPECT_EQ(call13(0x05, 17, 0, 0, 1, 0x80, buf).ah, 0x01);  // not a BIOS track format
    // Formatting the whole disk writes zeros in effect, yet the image of some 300 MB must stay
    // sparse.
    EXPECT_LT(allocated_bytes(tm.dir() / "hd0.img"), 1u << 20);
}

// --- Bad input -------------------------------------------------------------------

namespace {
// Records size and modification time of files by path. Directories enter with an empty value, so
// their coming or going shows but not a change of their own time.
std::map<std::string, std::pair<uintmax_t, fs::file_time_type>> snapshot(const fs::path& dir) {
    std::map<std::string, std::pair<uintmax_t, fs::file_time_type>> s;
    for (auto& e : fs::recursive_directory_iterator(dir)) {
        if (e.is_regular_file()) s[e.path().string()] = {e.file_size(), e.last_write_time()};
        else s[e.path().string()] = {0, {}};
    }
    return s;
}
}  // namespace

TEST(BadInput, UnusableImagesAndStateFilesGiveAClearMessage) {
    struct Case {
        const char* what;
        // Damages a fresh machine directory before the machine is started on it.
        std::function<void(const fs::path&)> spoil;
        const char* message;
    } cases[] = {
        {"image shorter than its geometry", [](const fs::path& d) { fs::resize_file(d / "hd0.img", 1000); },
         "needs 21411840"},
        {"read-only image", [](const fs::path& d) { fs::permissions(d / "hd0.img", fs::perms::owner_read); },
         "read-only"},
        {"read-only format state", [](const fs::path& d) { fs::permissions(d / "hd0.fmt", fs::perms::owner_read); },
         "format state is read-only"},
        {"format state a link to a read-only file",
         [](const fs::path& d) {
             fs::rename(d / "hd0.fmt", d / "kept.fmt");
             fs::permissions(d / "kept.fmt", fs::perms::owner_read);
             // The link's target is relative to the directory of the link, so the state file is
             // still found and only its permission stands in the way.
             fs::create_symlink("kept.fmt", d / "hd0.fmt");
         },
         "format state is read-only"},
        {"missing image", [](const fs::path& d) { fs::remove(d / "hd0.img"); }, "missing"},
        {"truncated state", [](const fs::path& d) { fs::resize_file(d / "hd0.fmt", fs::file_size(d / "hd0.fmt") - 5); },
         "truncated"},
        {"garbage state", [](const fs::path& d) { std::ofstream(d / "hd0.fmt") << "not a state file"; },
         "not a track format state file"},
        {"impossible record",
         [](const fs::path& d) {
             std::fstream f(d / "hd0.fmt", std::ios::in | std::ios::out | std::ios::binary);
             f.seekp(28);  // the count of the first track format
             // One byte is overwritten and the file keeps its length, so a check for truncation
             // alone would not notice this damage.
             f.put(char(200));
         },
         "damaged track format state (track format 0"},
        {"image outside the machine",
         [](const fs::path& d) {
             std::ofstream(d / "machine.toml", std::ios::app) << "\n[disk.hd1]\ntype = 2\nimage = \"../x.img\"\n";
         },
         "inside the machine directory"},
        {"both disks on one image",
         [](const fs::path& d) {
             // The second disk spells the name differently, so comparing the two strings as
             // written would miss that they are one file.
             std::ofstream(d / "machine.toml", std::ios::app) << "\n[disk.hd1]\ntype = 2\nimage = \"./hd0.img\"\n";
         },
         "name the same image"},
        {"unknown key", [](const fs::path& d) { std::ofstream(d / "machine.toml", std::ios::app) << "speed = 3\n"; },
         "unknown key"},
    };
    for (const Case& c : cases) {
        TempMachine tm([](pc::NewOptions& o) { o.hd0 = 2; });
        c.spoil(tm.dir());
        // Taken after the damage is done, so that only changes by the failed start show. It covers
        // the parent directory too, which catches files created beside the machine directory.
        const auto parent_before = snapshot(tm.dir().parent_path());
        try {
            pc::Machine m(tm.dir(), pc::ClockMode::Headless);
            ADD_FAILURE() << c.what << ": no error";
        } catch (const pc::MachineError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.what << ": " << e.what();
            // A message has to fit on one line, whatever the cause.
            EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos) << c.what;
        }
        EXPECT_EQ(snapshot(tm.dir().parent_path()), parent_before) << c.what;
    }
}

// --- Diskettes -----------------------------------------------------------------

TEST(Diskettes, ImageSizeGivesTheGeometry) {
    const std::map<uint64_t, pc::DiskGeometry> sizes = {
        {163840, {40, 1, 8}},  {184320, {40, 1, 9}},  {327680, {40, 2, 8}},  {368640, {40, 2, 9}},
        {737280, {80, 2, 9}}, {1228800, {80, 2, 15}}, {1474560, {80, 2, 18}},
    };
    for (auto [size, g] : sizes) {
        EXPECT_EQ(pc::diskette_geometry_for_size(size), g) << size;
        // Checks the table in the other direction too: the geometry multiplied out must give back
        // the size it was chosen for.
        EXPECT_EQ(g.bytes(), size);
    }
    // The size must match exactly: one byte more than 360 KB is refused, and so is twice
    // 1,474,560.
    for (uint64_t odd : {0ull, 512ull, 368641ull, 2949120ull}) EXPECT_FALSE(pc::diskette_geometry_for_size(odd)) << odd;
}

TEST(Diskettes, DrivesTakeTheMediaTheirTypeCan) {
    // The two drives accept different media, so the same image can be right in one and refused in
    // the other. A 1.44 MB image goes into the 720 KB drive but cannot be read there, which gives
    // status 0x02.
    TempMachine tm([](pc::NewOptions& o) {
        o.fda = pc::FD_1200K;
        o.fdb = pc::FD_720K;
    });
    const std::map<std::string, uint64_t> sizes = {{"d360", 368640}, {"d720", 737280}, {"d1200", 1228800},
                                                   {"d1440", 1474560}, {"odd", 1000000}};
    for (auto& [name, size] : sizes) make_file(tm.dir() / (name + ".img"), size);
    BoundMachine bm(tm.dir());
    struct Case {
        int drive;
        const char* image;
        bool accepted;
        int read_status;  // of cylinder 0, head 1, sector 9
    } cases[] = {
        {0, "d360.img", true, 0x00},  {0, "d1200.img", true, 0x00},  {0, "d1440.img", false, 0},
        {0, "odd.img", false, 0},     {1, "d720.img", true, 0x00},   {1, "d1440.img", true, 0x02},
        {1, "d1200.img", false, 0},   {1, "d360.img", false, 0},
    };
    uint8_t buf[512];
    for (const Case& c : cases) {
        // Empties the drive first, so that `inserted` being false after a refusal speaks for the
        // case at hand and not for an earlier image.
        disks().eject_diskette(c.drive);
        try {
            // A bare file name is looked up in the machine directory, where the files were made.
            disks().insert_diskette(c.drive, c.image);
            EXPECT_TRUE(c.accepted) << c.image;
            EXPECT_EQ(call13(0x02, 1, 0, 1, 9, c.drive, buf).ah, c.read_status) << c.image;
        } catch (const pc::MachineError& e) {
            EXPECT_FALSE(c.accepted) << c.image << ": " << e.what();
            EXPECT_FALSE(disks().inserted(c.drive)) << c.image;
        }
    }
    // Geometry limits of the medium: a 360 KB diskette has 9 sectors.
    disks().insert_diskette(0, "d360.img");
    EXPECT_EQ(call13(0x02, 1, 0, 0, 10, 0, buf).ah, 0x04);
    EXPECT_EQ(call13(0x02, 1, 40, 0, 1, 0, buf).ah, 0x04);
    disks().eject_diskette(0);
    // An empty drive answers with a timeout, 0x80, and the DOS side gets no device at all.
    EXPECT_EQ(call13(0x02, 1, 0, 0, 1, 0, buf).ah, 0x80);
    EXPECT_EQ(disks().diskette(0), nullptr);
}

TEST(Diskettes, AnImageIsTakenAsItsLinkLeadsAndWhatIsNoFileIsRefused) {
    TempMachine tm([](pc::NewOptions& o) { o.fda = pc::FD_1440K; });
    make_file(tm.dir() / "a.img", 1474560);
    make_file(tm.dir() / "ro.img", 1474560);
    // Takes away the write permission while the file stays readable. The link to it must then
    // count as read-only as well, since the target's permission decides.
    fs::permissions(tm.dir() / "ro.img", fs::perms::owner_read | fs::perms::group_read);
    fs::create_directory(tm.dir() / "folder.img");
    fs::create_symlink("a.img", tm.dir() / "to-a.img");
    fs::create_symlink("ro.img", tm.dir() / "to-ro.img");
    fs::create_symlink("gone.img", tm.dir() / "dangling.img");
    BoundMachine bm(tm.dir());
    struct Case {
        const char* image;
        bool accepted;
        bool read_only;
    } cases[] = {
        {"to-a.img", true, false},      {"to-ro.img", true, true},     {"ro.img", true, true},
        {"folder.img", false, false},   {"dangling.img", false, false}, {"missing.img", false, false},
    };
    for (const Case& c : cases) {
        disks().eject_diskette(0);
        try {
            disks().insert_diskette(0, c.image);
            EXPECT_TRUE(c.accepted) << c.image;
            EXPECT_EQ(disks().diskette(0)->read_only(), c.read_only) << c.image;
        } catch (const pc::MachineError& e) {
            EXPECT_FALSE(c.accepted) << c.image << ": " << e.what();
            // A folder, a dangling link and a missing file share one message, so the user need not
            // tell them apart.
            EXPECT_NE(std::string(e.what()).find("no such diskette image"), std::string::npos) << e.what();
            EXPECT_FALSE(disks().inserted(0)) << c.image;
        }
    }
}

TEST(Diskettes, ReadWriteProtectAndChangeLine) {
    TempMachine tm([](pc::NewOptions& o) { o.fda = pc::FD_1440K; });
    make_file(tm.dir() / "a.img", 1474560);
    make_file(tm.dir() / "ro.img", 1474560);
    fs::permissions(tm.dir() / "ro.img", fs::perms::owner_read | fs::perms::group_read);
    BoundMachine bm(tm.dir());
    disks().insert_diskette(0, "a.img");
    EXPECT_EQ(call13(0x16, 0, 0, 0, 0, 0).ah, 0x06);  // changed since last look
    // The first look at the change line has cleared it, so a second one without a new diskette
    // reports no change.
    EXPECT_EQ(call13(0x16, 0, 0, 0, 0, 0).ah, 0x00);
    std::vector<uint8_t> out(1024, 0x5A), in(1024);
    EXPECT_FALSE(call13(0x03, 2, 79, 1, 17, 0, out.data()).cf);  // the last two sectors
    // With 36 sectors per cylinder the block is 79 x 36 + 18 + 16 = 2878, and the two sectors are
    // the last of the 2,880.
    EXPECT_EQ(disks().diskette(0)->read(79 * 36 + 18 + 16, 2, in.data()), 0);
    EXPECT_EQ(in, out);

    disks().insert_diskette(0, "ro.img");
    EXPECT_TRUE(disks().diskette(0)->read_only());
    // A write to the protected diskette fails with 0x03 while reading the same sector still works.
    EXPECT_EQ(call13(0x03, 1, 0, 0, 1, 0, out.data()).ah, 0x03);
    EXPECT_FALSE(call13(0x02, 1, 0, 0, 1, 0, in.data()).cf);

    // Format track: the diskette's own sectors per track only.
    disks().insert_diskette(0, "a.img");
    EXPECT_FALSE(call13(0x05, 18, 79, 1, 1, 0, in.data()).cf);
    EXPECT_EQ(disks().diskette(0)->read(79 * 36 + 18 + 16, 2, in.data()), 0);
    EXPECT_EQ(in, std::vector<uint8_t>(1024, 0));
    EXPECT_EQ(call13(0x05, 9, 0, 0, 1, 0, in.data()).ah, 0x0C);
    // Set media type: only the diskette's format.
    EXPECT_FALSE(call13(0x18, 0, 79, 0, 18, 0).cf);
    EXPECT_EQ(call13(0x18, 0, 79, 0, 9, 0).ah, 0x0C);

    pc::Regs r;
    r.set_ah(0x08);
    r.set_dl(0);
    pc::int86(0x13, r);
    // BL gives the drive type, CH the highest cylinder, CL the sectors per track and DH the
    // highest head.
    EXPECT_EQ(r.bl(), pc::FD_1440K);
    EXPECT_EQ(r.ch(), 79);
    EXPECT_EQ(r.cl(), 18);
    EXPECT_EQ(r.dh(), 1);
}

TEST(Diskettes, InsertedDiskettesStayAcrossRestartsAndTheShelfListsImages) {
    TempMachine tm;
    const fs::path shelf = tm.dir() / "shelf";
    // The name sorts behind the images the shelf already has, so it must come last in the list.
    // The other file lies outside the shelf and is inserted by its full path.
    make_file(shelf / "zz-extra.img", 368640);
    make_file(tm.dir() / "mine.img", 1228800);
    {
        BoundMachine bm(tm.dir());
        auto list = disks().shelf();
        ASSERT_FALSE(list.empty());
        EXPECT_TRUE(std::is_sorted(list.begin(), list.end(),
                                   [](const fs::path& a, const fs::path& b) { return a.filename() < b.filename(); }));
        EXPECT_EQ(list.back(), shelf / "zz-extra.img");
        disks().insert_diskette(0, tm.dir() / "mine.img");
    }
    {
        // A new machine on the same directory stands for a restart. An ejection has to be
        // remembered as well as an insertion, which the third start checks.
        BoundMachine bm(tm.dir());
        EXPECT_EQ(disks().inserted(0), tm.dir() / "mine.img");
        disks().eject_diskette(0);
    }
    {
        BoundMachine bm(tm.dir());
        EXPECT_FALSE(disks().inserted(0));
    }
    // A damaged state file is reported, not ignored.
    tm.write_file("diskettes.toml", "a = [");
    EXPECT_THROW(pc::Machine(tm.dir(), pc::ClockMode::Headless), pc::MachineError);
}

TEST(Int13Fixed, FormatZeroesDataWrittenBeforeTheFirstFormatOfTheRun) {
    // The disk learns where the image holds data at its first track format:
    // sectors written earlier in the run (into a track the image had as a
    // hole) are cleared by it as well, the track's other sectors too.
    TempMachine tm([](pc::NewOptions& o) { o.hd0 = 2; });
    BoundMachine bm(tm.dir());
    std::vector<uint8_t> data(2 * 512, 0xA5), buf(512);
    ASSERT_FALSE(call13(0x03, 2, 7, 1, 3, 0x80, data.data()).cf);
    ASSERT_FALSE(call13(0x02, 1, 7, 1, 4, 0x80, buf.data()).cf);
    EXPECT_EQ(buf[0], 0xA5);
    auto table = format_table(interleave(17, 1));
    ASSERT_FALSE(call13(0x05, 17, 7, 1, 1, 0x80, table.data()).cf);
    for (int s : {3, 4}) {
        ASSERT_FALSE(call13(0x02, 1, 7, 1, s, 0x80, buf.data()).cf);
        EXPECT_EQ(buf, std::vector<uint8_t>(512, 0)) << "sector " << s;
    }
    std::ifstream f(tm.dir() / "hd0.img", std::ios::binary);
    // Sector 3 of cylinder 7, head 1 is block 29 x 17 + 2 = 495, at byte 253,440. The file is read
    // while the machine still runs, so the zeros must have reached it by then.
    f.seekg(std::streamoff((uint64_t(7 * 4 + 1) * 17 + 2) * 512));
    std::vector<char> stored(1024);
    f.read(stored.data(), 1024);
    EXPECT_EQ(std::count(stored.begin(), stored.end(), 0), 1024);
}

TEST(Int13Fixed, FormatZeroesDataTheImageBroughtAlong) {
    TempMachine tm([](pc::NewOptions& o) { o.hd0 = 2; });
    // Cylinder 3 with head 0 is track 12, which starts at byte 104,448 of the image.
    const uint64_t track_off = uint64_t(3 * 4 + 0) * 17 * 512;
    {
        std::fstream f(tm.dir() / "hd0.img", std::ios::in | std::ios::out | std::ios::binary);
        // Five sectors into the track is BIOS sector 6. The scope closes the file before the
        // machine starts.
        f.seekp(std::streamoff(track_off + 5 * 512));
        f << "data written by another tool";
    }
    BoundMachine bm(tm.dir());
    uint8_t buf[512];
    ASSERT_FALSE(call13(0x02, 1, 3, 0, 6, 0x80, buf).cf);
    EXPECT_EQ(buf[0], 'd');
    auto table = format_table(interleave(17, 1));
    ASSERT_FALSE(call13(0x05, 17, 3, 0, 1, 0x80, table.data()).cf);
    ASSERT_FALSE(call13(0x02, 1, 3, 0, 6, 0x80, buf).cf);
    EXPECT_EQ(buf[0], 0);
    std::ifstream f(tm.dir() / "hd0.img", std::ios::binary);
    f.seekg(std::streamoff(track_off + 5 * 512));
    EXPECT_EQ(f.get(), 0);
}

TEST(Int13Fixed, PhysicalFormatRunLeavesEveryTrackFormatted) {
    TempMachine tm([](pc::NewOptions& o) {
        o.hd0 = 2;
        o.blank_disks = true;
    });
    // HWSETUP: Perform Physical Disk Format, Perform Physical Format, Y.
    auto r = harness::run_keys(tm.dir(), "HWSETUP", "Down, Enter, Down, Enter, \"Y\"");
    ASSERT_TRUE(r.error.empty()) << r.error;
    ASSERT_NE(r.screen().find("Format Completed."), std::string::npos) << r.screen();
    // The machine is started anew after the program has ended, so the states come from what the
    // format stored on the host.
    BoundMachine bm(tm.dir());
    // This is the order `interleave(17, 2)` gives: sectors 1 to 9 take the even positions and 10
    // to 17 the odd ones.
    const std::vector<uint8_t> two_to_one = {1, 10, 2, 11, 3, 12, 4, 13, 5, 14, 6, 15, 7, 16, 8, 17, 9};
    for (int c = 0; c < 615; ++c)
        for (int h = 0; h < 4; ++h) ASSERT_EQ(disks().track_state(0, c, h)->sector_ids, two_to_one) << c << "/" << h;
}

TEST(BiosTables, FollowTheCmosTypesAtPowerOn) {
    struct Case {
        const char* what;
        std::string hd0_lines;  // replaces "type = 2" of [disk.hd0]
        // The first disk's type sits in the high half of the CMOS byte and the second's in the low
        // half. 0x10 is type 1 for the first disk; 0xF0 passes on to the byte of its own, set to
        // 47; 0x02 names a second disk only, which gives a count of 2 with an empty first table.
        std::vector<std::pair<int, uint8_t>> cmos;
        pc::DiskGeometry unit0;
        int count;
    } cases[] = {
        {"the drive's own type", "type = 2", {}, {615, 4, 17}, 1},
        {"CMOS names a smaller type", "type = 2", {{hw::CMOS_DISK_TYPES, 0x10}}, {306, 4, 17}, 1},
        {"free type with its geometry", "type = 47\ncylinders = 600\nheads = 4\nsectors = 17",
         {{hw::CMOS_DISK_TYPES, 0xF0}, {hw::CMOS_DISK_1_TYPE, 47}}, {600, 4, 17}, 1},
        {"free type in CMOS, drive of another type", "type = 2",
         {{hw::CMOS_DISK_TYPES, 0xF0}, {hw::CMOS_DISK_1_TYPE, 47}}, {0, 0, 0}, 1},
        {"only a second disk in CMOS", "type = 2", {{hw::CMOS_DISK_TYPES, 0x02}}, {0, 0, 0}, 2},
        {"no disk in CMOS", "type = 2", {{hw::CMOS_DISK_TYPES, 0x00}}, {0, 0, 0}, 0},
    };
    for (const Case& c : cases) {
        TempMachine tm([](pc::NewOptions& o) { o.hd0 = 2; });
        std::string toml = tm.read_file("machine.toml");
        toml.replace(toml.find("type = 2"), 8, c.hd0_lines);
        tm.write_file("machine.toml", toml);
        fs::remove(tm.dir() / "hd0.fmt");  // counts as formatted 1:1 in any geometry
        // CMOS is set before the machine is built, because the tables are made at power on.
        tm.set_cmos(c.cmos);
        BoundMachine bm(tm.dir());
        EXPECT_EQ(disks().bios_geometry(0), c.unit0) << c.what;
        EXPECT_EQ(disks().fixed_disk_count(), c.count) << c.what;
        EXPECT_EQ(pc::peekb(0x40, 0x75), c.count) << c.what;
        // A vector takes four bytes, so 41h lies at 0x41 x 4 = 0x104, offset first and then
        // segment.
        const uint16_t off = pc::peekw(0, 0x104), seg = pc::peekw(0, 0x106);
        EXPECT_EQ(pc::peekw(seg, off), c.unit0.cylinders) << c.what;
        EXPECT_EQ(pc::peekb(seg, uint16_t(off + 14)), c.unit0.sectors) << c.what;
        // An empty table has no last sector to read, and subtracting 1 from its zeros would make
        // no address.
        if (c.unit0.cylinders) {
            // The BIOS addresses the drive with its table: the last sector
            // of the table's geometry reads.
            uint8_t buf[512];
            EXPECT_FALSE(call13(0x02, 1, c.unit0.cylinders - 1, c.unit0.heads - 1, c.unit0.sectors, 0x80, buf).cf)
                << c.what;
        }
    }
}

TEST(BadInput, DamagedFormatStateNeverCrashesTheMachine) {
    TempMachine tm([](pc::NewOptions& o) { o.hd0 = 1; });
    const fs::path fmt = tm.dir() / "hd0.fmt";
    const std::string good = tm.read_file("hd0.fmt");
    // A fixed seed gives the same damage in each run, so a failure can be repeated.
    uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
    int refused = 0, loaded = 0;
    for (int round = 0; round < 200; ++round) {
        std::string bad = good;
        // Changes one to four bytes, as `k` starts between 0 and 3 and counts down to 0. The shift
        // drops the lowest bits of the generator, which repeat after short periods.
        for (int k = int(next() % 4); k >= 0; --k) bad[next() % bad.size()] = char(next() >> 8);
        // One round in ten also cuts the file. The remainder is below the size, so at least one
        // byte goes and the file may end up empty.
        if (round % 10 == 0) bad.resize(next() % bad.size());
        tm.write_file("hd0.fmt", bad);
        try {
            pc::Machine m(tm.dir(), pc::ClockMode::Headless);
            pc::MachineBinding bind(m);
            // Type 1 has 306 cylinders and 4 heads. A state that loads must answer for the whole
            // drive and must not claim more than 17 sectors on a track.
            for (int c = 0; c < 306; ++c)
                for (int h = 0; h < 4; ++h) {
                    auto t = m.disks().track_state(0, c, h);
                    ASSERT_TRUE(t);
                    ASSERT_LE(t->sector_ids.size(), 17u);
                }
            uint8_t buf[17 * 512];
            call13(0x02, 17, 305, 3, 1, 0x80, buf);  // whatever it answers, it answers
            ++loaded;
        } catch (const pc::MachineError& e) {
            // A refusal must name the damaged file, so that the user knows what to replace.
            EXPECT_NE(std::string(e.what()).find("hd0.fmt"), std::string::npos) << e.what();
            ++refused;
        }
    }
    EXPECT_GT(refused, 0);
    EXPECT_EQ(loaded + refused, 200);
}

TEST(Diskettes, DriveTypesAreHardwareNotCmos) {
    TempMachine tm([](pc::NewOptions& o) {
        o.fda = pc::FD_1200K;
        o.fdb = pc::FD_NONE;
    });
    // The high half is drive A: 4 stands for 1.44 MB; the low half is drive B: 3 stands for 720
    // KB. Both contradict the drives given in machine.toml.
    tm.set_cmos(hw::CMOS_DISKETTE_TYPES, 0x43);  // CMOS now claims 1.44 MB and 720 KB drives
    {
        BoundMachine bm(tm.dir());
        EXPECT_EQ(disks().diskette_drive_type(0), pc::FD_1200K);
        EXPECT_EQ(disks().diskette_drive_type(1), pc::FD_NONE);
        EXPECT_TRUE(disks().inserted(0));  // the set-up diskette still fits
    }
    // Without a type in machine.toml the drive is what CMOS says.
    std::string toml = tm.read_file("machine.toml");
    // Removes the nine characters of drive B's type line. With no type given there, the 3 in CMOS
    // decides and the drive becomes a 720 KB one.
    toml.erase(toml.find("type = 0\n"), 9);
    tm.write_file("machine.toml", toml);
    BoundMachine bm(tm.dir());
    EXPECT_EQ(disks().diskette_drive_type(1), pc::FD_720K);
}
