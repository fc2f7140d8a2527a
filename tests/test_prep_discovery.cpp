// DOS drive letters of partition tables made with sfdisk, as VOLPREP and
// SYSLOAD find them and show them in their pick list.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"
#include "prep_rig.h"

namespace {

namespace fs = std::filesystem;
using harness::RunResult;
using harness::TempMachine;

// Geometry of the built-in types the cases use.
struct Geometry {
    int type;
    uint32_t heads, spt;
};
constexpr Geometry T2{2, 4, 17}, T34{34, 16, 17};

std::string logical_drives(int n, const char* line = ",1M,4\n") {
    std::string s;
    for (int i = 0; i < n; ++i) s += line;
    return s;
}

// "C  D  E": the pick list's letters for `n` drives.
std::string letters(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) {
        if (i) s += "  ";
        s += char('C' + i);
    }
    return s;
}

struct Disk {
    Geometry g;
    std::string script;  // sfdisk input
    bool fit = true;     // CHS fields rewritten for the BIOS geometry
};

std::unique_ptr<TempMachine> machine(const std::vector<Disk>& disks) {
    auto tm = std::make_unique<TempMachine>([&](pc::NewOptions& o) {
        o.hd0 = disks[0].g.type;
        if (disks.size() > 1) o.hd1 = disks[1].g.type;
    });
    for (size_t i = 0; i < disks.size(); ++i) {
        const fs::path img = tm->dir() / ("hd" + std::to_string(i) + ".img");
        preprig::Host h = preprig::sfdisk(img, "label: dos\n" + disks[i].script);
        EXPECT_EQ(h.status, 0) << h.out;
        if (disks[i].fit) preprig::fit_chs(img, disks[i].g.heads, disks[i].g.spt);
    }
    return tm;
}

TEST(Discovery, LettersOfSfdiskTables) {
    struct Case {
        const char* what;
        std::vector<Disk> disks;
        int count;  // letters found
    } cases[] = {
        {"DOS partitions in entries 2 and 4, 0x06 in entry 1, one logical drive",
         {{T2, ",2M,6\n,2M,4\n,8M,5\n,2M,24\n,2M,1\n"}}, 3},
        {"one primary and a chain of three logical drives, whatever their types",
         {{T2, ",4M,4\n,,5\n,2M,4\n,2M,6\n,2M,83\n"}}, 4},
        {"types 0x11 and 0x14 count, 0x06 and 0x0B do not",
         {{T2, ",2M,11\n,2M,14\n,2M,6\n,2M,b\n"}}, 2},
        {"two disks, one primary and one logical drive each",
         {{T2, ",4M,4\n,,5\n,2M,1\n"}, {T2, ",4M,4\n,,5\n,2M,1\n"}}, 4},
        {"two disks, one primary and three logical drives each",
         {{T2, ",4M,4\n,,5\n" + logical_drives(3)}, {T2, ",4M,24\n,,5\n" + logical_drives(3)}}, 8},
        {"a second disk with logical drives only", {{T2, ",4M,4\n"}, {T2, ",,5\n" + logical_drives(2)}}, 3},
        {"a table written for 255 heads: its extended boot record cannot be read, no letter",
         {{T2, ",4M,4\n,,5\n,2M,4\n,2M,4\n", false}}, 1},
        {"the second disk's chain unreadable, the first disk's kept",
         {{T2, ",4M,4\n,,5\n,2M,4\n"}, {T2, ",4M,4\n,,5\n,2M,4\n", false}}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto tm = machine(c.disks);
        RunResult r = harness::run_keys(tm->dir(), "VOLPREP", "Enter");
        ASSERT_TRUE(r.error.empty()) << r.error;
        ASSERT_EQ(r.text(15, 23, 21), "Available Partitions:") << r.screen();
        const std::string want = letters(c.count);
        EXPECT_EQ(r.text(16, 23, int(want.size()) + 3), want + "   ") << r.screen();
        r = harness::run_keys(tm->dir(), "VOLPREP", "Enter,End,Enter");
        EXPECT_EQ(r.text(7, 47, 3), std::string("<") + char('C' + c.count - 1) + ">");
    }
}

TEST(Discovery, SeventeenLettersOrMoreStartTheListAtColumnFive) {
    struct Case {
        int logical;
        int count;
    } cases[] = {{15, 16}, {16, 17}, {25, 24}};  // 1 primary + logical drives; at most C to Z
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logical);
        auto tm = machine({{T34, ",1M,4\n,,5\n" + logical_drives(c.logical)}});
        RunResult r = harness::run_keys(tm->dir(), "SYSLOAD", "Enter,End");
        ASSERT_TRUE(r.error.empty()) << r.error;
        const int base = c.count > 16 ? 1 : 19;
        EXPECT_EQ(r.text(15, base + 4, 21), "Available Partitions:") << r.screen();
        const std::string want = letters(c.count);
        EXPECT_EQ(r.text(16, base + 4, int(want.size())), want);
        EXPECT_EQ(r.ch(16, base + 4 + int(want.size()) + 2), ' ');  // no letter after the last
        // End: the bar on the last letter, three cells with it in the middle.
        EXPECT_TRUE(r.attrs_are(16, base + 3 * c.count, 3, 0x70));
        EXPECT_EQ(r.ch(16, base + 3 * c.count + 1), 'C' + c.count - 1);
        r = harness::run_keys(tm->dir(), "SYSLOAD", "Enter,End,Enter");
        EXPECT_EQ(r.text(7, 47, 3), std::string("<") + char('C' + c.count - 1) + ">");
    }
}

// The letters of the preparation programs are those DOS gives: formatting
// the last letter of two disks formats the second disk's logical drive.
TEST(Discovery, LettersAgreeWithDos) {
    auto tm = machine({{T2, ",4M,4\n,,5\n,2M,1\n"}, {T2, ",4M,4\n,,5\n,2M,1\n"}});
    const auto starts = preprig::sfdisk_starts(tm->dir() / "hd1.img");
    ASSERT_EQ(starts.size(), 3u);
    // C: disk 1 primary, D: disk 2 primary, E: disk 1 logical, F: disk 2 logical.
    RunResult r = harness::run_keys(tm->dir(), "VOLPREP",
                                    "Enter,End,Enter,Down,Enter,End,Enter,Down,Enter,End,Enter,"
                                    "Down,Enter,\"y\",Enter,Space");
    ASSERT_TRUE(r.error.empty()) << r.error;
    EXPECT_EQ(r.commands, std::vector<std::string>{"FORMAT   F:    "});
    preprig::Host h = preprig::mtools("minfo", tm->dir() / "hd1.img", starts[2], "::");
    EXPECT_EQ(h.status, 0) << h.out;
    for (uint32_t lba : preprig::sfdisk_starts(tm->dir() / "hd0.img"))
        EXPECT_NE(preprig::mtools("minfo", tm->dir() / "hd0.img", lba, "::").status, 0) << lba;
    EXPECT_NE(preprig::mtools("minfo", tm->dir() / "hd1.img", starts[0], "::").status, 0);
}

}  // namespace
