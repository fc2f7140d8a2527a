// The FAT module's write order: every changing call is cut after each of its
// sector writes (as a process killed at that moment leaves the image), and
// every cut must be a volume that fsck.fat accepts with nothing worse than
// lost clusters, with the files that existed before unchanged.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "memory_disk.h"
#include "pc/events.h"
#include "pc/fat.h"

using namespace pc::fat;

namespace {

// An image in memory that keeps every sector written, in order.
class CutDevice : public harness::MemoryDisk {
public:
    using MemoryDisk::MemoryDisk;
    int write(uint32_t lba, uint32_t count, const uint8_t* buf) override {
        if (int st = MemoryDisk::write(lba, count, buf)) return st;
        if (logging)
            for (uint32_t i = 0; i < count; ++i)
                log.push_back({lba + i, std::vector<uint8_t>(buf + size_t(i) * 512, buf + size_t(i + 1) * 512)});
        return 0;
    }
    int reserve(uint32_t lba, uint32_t count) override {
        if (host_full && uint64_t(lba) + count > full_from) throw pc::HostDiskFull("cut.img");
        reserved += count;
        return uint64_t(lba) + count > sector_count() ? 0x04 : 0;
    }
    struct Write {
        uint32_t lba;
        std::vector<uint8_t> data;
    };
    std::vector<Write> log;
    bool logging = false;
    bool host_full = false;  // reserve() as on a full host file system,
    uint32_t full_from = 0;  // for sectors from this one on
    uint64_t reserved = 0;
};

std::vector<uint8_t> bytes_of(size_t n, unsigned seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t((i * 29 + seed * 101 + (i >> 8)) & 0xFF);
    return v;
}

std::string fsck(const std::vector<uint8_t>& image, int& status) {
    harness::TempDir tmp;
    auto img = tmp.path() / "cut.img";
    harness::write_bytes(img, image);
    harness::HostRun r = harness::host("fsck.fat -n " + img.string());
    status = r.status;
    return r.out;
}

// The lines of an fsck.fat -n report that are neither its banner and
// summary nor lost clusters.
std::vector<std::string> faults_in(const std::string& report) {
    std::vector<std::string> bad;
    std::istringstream lines(report);
    for (std::string l; std::getline(lines, l);) {
        bool fine = l.empty() || l.rfind("fsck.fat ", 0) == 0 ||
                    l.rfind("Checking we can access the last sector", 0) == 0 ||
                    l.find(" files, ") != std::string::npos || l == "Leaving filesystem unchanged." ||
                    l.rfind("Reclaimed ", 0) == 0;
        if (!fine) bad.push_back(l);
    }
    return bad;
}

struct Base {
    uint32_t sectors;
    bool fixed;
};

// The volume before the operation: a root file, a subdirectory with a file
// in it, and REPLACE.ME which some operations write over.
void make_base(CutDevice& dev, bool fixed) {
    FormatOptions o;
    o.fixed_disk = fixed;
    o.label = "BEFORE";
    ASSERT_EQ(format(dev, o), FatError::None);
    FatError e;
    auto v = Volume::mount(dev, e);
    ASSERT_TRUE(v);
    ASSERT_EQ(v->write_file("KEEP.TXT", bytes_of(3000, 1), Stamp{}), FatError::None);
    ASSERT_EQ(v->mkdir("SUB"), FatError::None);
    ASSERT_EQ(v->write_file("SUB\\INNER.BIN", bytes_of(9000, 2), Stamp{}), FatError::None);
    ASSERT_EQ(v->write_file("REPLACE.ME", bytes_of(5000, 3), Stamp{}), FatError::None);
}

void expect_file(CutDevice& dev, const std::string& path, const std::vector<uint8_t>& want, const std::string& at) {
    FatError e;
    auto v = Volume::mount(dev, e);
    ASSERT_TRUE(v) << at;
    std::vector<uint8_t> got;
    ASSERT_EQ(v->read_file(path, got), FatError::None) << path << " " << at;
    EXPECT_TRUE(got == want) << path << " " << at;
}

struct OrderCase {
    const char* what;
    bool fixed;
    std::function<void(Volume&)> op;
    // REPLACE.ME after a cut: its old contents, or (once complete) these.
    std::vector<uint8_t> replaced;
    bool fills_disk = false;  // a file taking most of the free space first
};

void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.what; }

class FatWriteOrder : public testing::TestWithParam<OrderCase> {};

TEST_P(FatWriteOrder, EveryCutLeavesOldFilesAndNothingWorseThanLostClusters) {
    const OrderCase& c = GetParam();
    CutDevice dev(c.fixed ? 20400 : 1440);
    make_base(dev, c.fixed);
    if (c.fills_disk) {
        FatError e;
        auto v = Volume::mount(dev, e);
        ASSERT_TRUE(v);
        uint32_t free_n = 0;
        ASSERT_EQ(v->free_clusters(free_n), FatError::None);
        // Room for 2 more clusters than REPLACE.ME's new contents need,
        // not for both old and new.
        uint32_t cb = v->cluster_bytes();
        uint32_t take = free_n - uint32_t((c.replaced.size() + cb - 1) / cb) + 2;
        ASSERT_EQ(v->write_file("FILL.BIN", std::vector<uint8_t>(size_t(take) * cb, 0xAA), Stamp{}), FatError::None);
    }
    const std::vector<uint8_t> base = dev.bytes;
    const std::vector<uint8_t> old_replace = bytes_of(5000, 3);
    {
        dev.logging = true;
        FatError e;
        auto v = Volume::mount(dev, e);
        ASSERT_TRUE(v);
        c.op(*v);
        dev.logging = false;
    }
    ASSERT_FALSE(dev.log.empty());
    const std::vector<uint8_t> done = dev.bytes;
    for (size_t k = 0; k <= dev.log.size(); ++k) {
        std::string at = std::string(c.what) + ", cut after " + std::to_string(k) + " of " +
                         std::to_string(dev.log.size()) + " sector writes";
        dev.bytes = base;
        for (size_t i = 0; i < k; ++i)
            std::memcpy(dev.bytes.data() + size_t(dev.log[i].lba) * 512, dev.log[i].data.data(), 512);
        // The next mount in a run settles FAT copies a cut left apart.
        ASSERT_EQ(settle_fats(dev), FatError::None) << at;
        int status = 0;
        std::string report = fsck(dev.bytes, status);
        auto faults = faults_in(report);
        EXPECT_TRUE(faults.empty()) << at << ":\n" << report;
        expect_file(dev, "KEEP.TXT", bytes_of(3000, 1), at);
        expect_file(dev, "SUB\\INNER.BIN", bytes_of(9000, 2), at);
        if (!c.replaced.empty()) {
            // Without room for both, the old file is emptied before its
            // clusters are reused.
            FatError e;
            auto v = Volume::mount(dev, e);
            std::vector<uint8_t> got;
            ASSERT_EQ(v->read_file("REPLACE.ME", got), FatError::None) << at;
            EXPECT_TRUE(got == old_replace || got == c.replaced || (c.fills_disk && got.empty()))
                << at << ": REPLACE.ME holds neither its old nor its new contents (" << got.size() << " bytes)";
        }
    }
    dev.bytes = done;
    if (!c.replaced.empty()) expect_file(dev, "REPLACE.ME", c.replaced, std::string(c.what) + ", complete");
}

const std::vector<uint8_t> kNew = bytes_of(7000, 9);

INSTANTIATE_TEST_SUITE_P(
    Operations, FatWriteOrder,
    testing::Values(
        OrderCase{"a new file in the root", false,
                  [](Volume& v) { ASSERT_EQ(v.write_file("NEW.BIN", bytes_of(6000, 5), Stamp{}), FatError::None); },
                  {}},
        OrderCase{"a file replaced by a longer one", false,
                  [](Volume& v) { ASSERT_EQ(v.write_file("REPLACE.ME", kNew, Stamp{}), FatError::None); }, kNew},
        OrderCase{"a file replaced on a disk without room for both", false,
                  [](Volume& v) { ASSERT_EQ(v.write_file("REPLACE.ME", kNew, Stamp{}), FatError::None); }, kNew,
                  true},
        OrderCase{"files filling a subdirectory until it grows", false,
                  [](Volume& v) {
                      for (int i = 0; i < 32; ++i)
                          ASSERT_EQ(v.write_file("SUB\\F" + std::to_string(i), bytes_of(10, unsigned(i)), Stamp{}),
                                    FatError::None);
                  },
                  {}},
        OrderCase{"a file created and written by handle", true,
                  [](Volume& v) {
                      FileRef f;
                      ASSERT_EQ(v.create("HANDLE.BIN", ATTR_ARCHIVE, f), FatError::None);
                      auto d = bytes_of(20000, 7);
                      uint32_t put = 0;
                      ASSERT_EQ(v.write(f, 0, d.data(), uint32_t(d.size()), put), FatError::None);
                  },
                  {}},
        OrderCase{"a file removed, a directory made, a file moved", false,
                  [](Volume& v) {
                      ASSERT_EQ(v.remove("REPLACE.ME"), FatError::None);
                      ASSERT_EQ(v.mkdir("NEWDIR"), FatError::None);
                      ASSERT_EQ(v.write_file("MOVE.ME", bytes_of(800, 4), Stamp{}), FatError::None);
                      ASSERT_EQ(v.rename("MOVE.ME", "NEWDIR\\MOVED"), FatError::None);
                  },
                  {}},
        OrderCase{"a file truncated by a new create", false,
                  [](Volume& v) {
                      FileRef f;
                      ASSERT_EQ(v.create("REPLACE.ME", ATTR_ARCHIVE, f), FatError::None);
                  },
                  {}}),
    [](const testing::TestParamInfo<OrderCase>& i) {
        std::string n = i.param.what;
        for (char& ch : n)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

// FORMAT over a volume: every cut is the old volume (its files readable or
// lost clusters), a disk with no volume at all, or the new empty volume;
// never a boot sector over FATs that do not match it.
struct FormatOrderCase {
    const char* what;
    bool old_fixed;  // the old volume's layout (fixed-disk or diskette)
};

void PrintTo(const FormatOrderCase& c, std::ostream* os) { *os << c.what; }

class FatFormatOrder : public testing::TestWithParam<FormatOrderCase> {};

TEST_P(FatFormatOrder, EveryCutIsTheOldVolumeNoVolumeOrTheNewOne) {
    CutDevice dev(1440);
    make_base(dev, GetParam().old_fixed);
    const std::vector<uint8_t> base = dev.bytes;
    dev.logging = true;
    FormatOptions o;
    o.fixed_disk = false;
    o.label = "AFTER";
    ASSERT_EQ(format(dev, o), FatError::None);
    dev.logging = false;
    EXPECT_GT(dev.reserved, 0u);
    for (size_t k = 0; k <= dev.log.size(); ++k) {
        std::string at = std::string(GetParam().what) + ", cut after " + std::to_string(k) + " of " +
                         std::to_string(dev.log.size());
        dev.bytes = base;
        for (size_t i = 0; i < k; ++i)
            std::memcpy(dev.bytes.data() + size_t(dev.log[i].lba) * 512, dev.log[i].data.data(), 512);
        ASSERT_EQ(settle_fats(dev), FatError::None) << at;
        FatError e;
        auto v = Volume::mount(dev, e);
        if (!v) {
            EXPECT_EQ(e, FatError::NoFilesystem) << at;
            continue;
        }
        int status = 0;
        std::string report = fsck(dev.bytes, status);
        auto faults = faults_in(report);
        // A new label differs from the old one only between the root's
        // label entry and the boot sector, the last two writes.
        if (k + 1 == dev.log.size() && faults.size() == 2 && faults[0].find("label") != std::string::npos)
            faults.clear();
        EXPECT_TRUE(faults.empty()) << at << ":\n" << report;
        std::vector<uint8_t> got;
        FatError r = v->read_file("KEEP.TXT", got);
        EXPECT_TRUE((r == FatError::None && got == bytes_of(3000, 1)) || r == FatError::NotFound) << at;
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, FatFormatOrder,
                         testing::Values(FormatOrderCase{"same layout", false},
                                         FormatOrderCase{"other layout", true}),
                         [](const testing::TestParamInfo<FormatOrderCase>& i) {
                             return std::string(i.param.old_fixed ? "OverAnotherLayout" : "OverTheSameLayout");
                         });

// The seam of a full host disk without mounting one (tests/cli/host_full.sh
// does it on a real one): every changing call reserves before its first
// write, so the refusal leaves every byte as it was.
TEST(FatHostFull, ARefusedReservationLeavesTheVolumeAsItWas) {
    // The files' cases leave the system area reservable (a 720 KB volume's
    // data starts at sector 14), so that their refusal comes at the
    // clusters, after the FAT and the directory were looked at.
    struct Case {
        const char* what;
        uint32_t full_from;
        std::function<void(CutDevice&)> op;
    } cases[] = {
        {"FORMAT", 0,
         [](CutDevice& d) {
             FormatOptions o;
             o.fixed_disk = false;
             format(d, o);
         }},
        {"a new file", 14,
         [](CutDevice& d) {
             FatError e;
             Volume::mount(d, e)->write_file("NEW.BIN", bytes_of(4000, 1), Stamp{});
         }},
        {"a replaced file", 14,
         [](CutDevice& d) {
             FatError e;
             Volume::mount(d, e)->write_file("REPLACE.ME", bytes_of(9000, 1), Stamp{});
         }},
        {"a directory", 14,
         [](CutDevice& d) {
             FatError e;
             Volume::mount(d, e)->mkdir("NEWDIR");
         }},
    };
    for (const auto& c : cases) {
        CutDevice dev(1440);
        make_base(dev, false);
        const std::vector<uint8_t> before = dev.bytes;
        dev.host_full = true;
        dev.full_from = c.full_from;
        EXPECT_THROW(c.op(dev), pc::HostDiskFull) << c.what;
        EXPECT_TRUE(dev.bytes == before) << c.what << " wrote before it reserved";
    }
}

TEST(FatSettle, CopiesTheFirstFatOverACopyLeftBehind) {
    CutDevice dev(1440);
    make_base(dev, false);
    // Copy 2 of the FAT one update behind: sector 1 of it as it was empty.
    std::vector<uint8_t> behind(512, 0);
    behind[0] = dev.bytes[512];
    behind[1] = behind[2] = 0xFF;
    const uint32_t spf = dev.bytes[22];
    std::memcpy(dev.bytes.data() + size_t(1 + spf) * 512, behind.data(), 512);
    uint32_t repaired = 0;
    ASSERT_EQ(settle_fats(dev, &repaired), FatError::None);
    EXPECT_EQ(repaired, 1u);
    EXPECT_EQ(std::memcmp(dev.bytes.data() + 512, dev.bytes.data() + size_t(1 + spf) * 512, size_t(spf) * 512), 0);
    ASSERT_EQ(settle_fats(dev, &repaired), FatError::None);
    EXPECT_EQ(repaired, 0u);
}

}  // namespace
