// What the file commands say about a damaged or full diskette: a file on a
// damaged chain is "Damaged volume" to TYPE, COPY and DEL alike, a full root
// directory is named as such, and a wildcard COPY names each damaged entry
// or unreadable file, skips it and copies the rest.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "harness.h"

namespace fs = std::filesystem;
using harness::host_short_names;
using harness::insert_diskette;
using harness::shell_arg;

namespace {

// A 1.44 MB image as bytes, with the root directory and FAT12 at their
// places (root at sector 19, FATs at sectors 1 and 10).
struct Image {
    fs::path path;
    std::vector<char> b;
    explicit Image(fs::path p) : path(std::move(p)) {
        std::ifstream f(path, std::ios::binary);
        b.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    void save() const {
        std::ofstream f(path, std::ios::binary);
        f.write(b.data(), std::streamsize(b.size()));
    }
    // The root entry whose 11-byte name is `raw`.
    char* entry(const char* raw) {
        for (size_t o = 19 * 512; o < 33 * 512; o += 32)
            if (std::memcmp(&b[o], raw, 11) == 0) return &b[o];
        return nullptr;
    }
    void free_cluster(unsigned c) {
        for (size_t fat : {size_t(1) * 512, size_t(10) * 512}) {
            char* p = &b[fat + c + c / 2];
            if (c & 1) {
                p[0] = char(p[0] & 0x0F);
                p[1] = 0;
            } else {
                p[0] = 0;
                p[1] = char(p[1] & 0xF0);
            }
        }
    }
};

// A machine with diskette B: holding GOOD1.TXT, GOOD2.TXT, BROKEN.TXT (its
// first cluster marked free in the FAT), and two root entries damaged in
// place: one with a blank name, one named "..".
struct DamagedDiskette {
    harness::TempMachine tm{[](pc::NewOptions& o) {
        o.fda = pc::FD_1440K;
        o.fdb = pc::FD_1440K;
    }};
    fs::path src = tm.dir() / "shelf" / "blank-1440k-1.img";
    fs::path dst = tm.dir() / "shelf" / "blank-1440k-2.img";
    DamagedDiskette() {
        fs::path t = tm.dir() / "t.txt";
        for (const char* n : {"GOOD1.TXT", "GOOD2.TXT", "BROKEN.TXT", "BLANK.TXT", "DOTDOT.TXT"}) {
            std::ofstream(t) << "contents of " << n << "\r\n";
            host_short_names("mcopy -i " + shell_arg(src) + " " + shell_arg(t) + " ::" + n);
        }
        Image img(src);
        char* broken = img.entry("BROKEN  TXT");
        char* blank = img.entry("BLANK   TXT");
        char* dotdot = img.entry("DOTDOT  TXT");
        EXPECT_TRUE(broken && blank && dotdot);
        if (!broken || !blank || !dotdot) return;
        img.free_cluster(unsigned(uint8_t(broken[26]) | uint8_t(broken[27]) << 8));
        std::memset(blank, ' ', 11);
        std::memcpy(dotdot, "..         ", 11);
        img.save();
        insert_diskette(tm.dir(), "B:", "shelf/blank-1440k-1.img");
    }
};

TEST(FileConditions, AFileOnADamagedChainIsADamagedVolumeToEveryCommand) {
    DamagedDiskette d;
    struct Case {
        const char* line;
        const char* message;
    } cases[] = {
        {"type b:\\broken.txt", "Cannot read B:\\BROKEN.TXT: Damaged volume"},
        {"copy b:\\broken.txt a:\\", "Cannot read B:\\BROKEN.TXT: Damaged volume"},
        {"del b:\\broken.txt", "Damaged volume"},
        // A name that is not there is still the plain message.
        {"type b:\\absent.txt", "Invalid filename or file not found"},
    };
    for (const auto& c : cases) {
        auto r = harness::run_keys(d.tm.dir(), c.line, "");
        EXPECT_TRUE(r.shows(c.message)) << c.line << "\n" << r.screen();
        EXPECT_FALSE(r.shows("Invalid filename or file not found") && std::string(c.message) != "Invalid filename or file not found")
            << c.line << "\n" << r.screen();
    }
    // DEL refused the damaged file whole: its entry is still there.
    EXPECT_NE(host_short_names("mdir -b -i " + shell_arg(d.src) + " ::").out.find("BROKEN.TXT"), std::string::npos);
}

TEST(FileConditions, AWildcardCopySkipsDamagedEntriesAndUnreadableFilesAndCopiesTheRest) {
    DamagedDiskette d;
    // The target in A: (a blank diskette), the damaged one in B:.
    insert_diskette(d.tm.dir(), "A:", "shelf/blank-1440k-2.img");
    auto r = harness::run_keys(d.tm.dir(), "copy b:*.* a:\\", "");
    EXPECT_TRUE(r.shows("B:\\\"\" - damaged directory entry, skipped")) << r.screen();
    EXPECT_TRUE(r.shows("B:\\\"..\" - damaged directory entry, skipped")) << r.screen();
    EXPECT_TRUE(r.shows("Cannot read B:\\BROKEN.TXT: Damaged volume")) << r.screen();
    EXPECT_TRUE(r.shows("2 File(s) copied")) << r.screen();
    EXPECT_FALSE(r.shows("Access denied")) << r.screen();
    EXPECT_EQ(host_short_names("mtype -i " + shell_arg(d.dst) + " ::GOOD2.TXT").out, "contents of GOOD2.TXT\r\n");
    EXPECT_EQ(host_short_names("mdir -b -i " + shell_arg(d.dst) + " ::").out.find("BROKEN"), std::string::npos);
    EXPECT_EQ(host_short_names("fsck.fat -n " + shell_arg(d.dst)).status, 0);
}

TEST(FileConditions, AFullRootDirectoryIsNamedNotCalledAFullDisk) {
    harness::TempMachine tm([](pc::NewOptions& o) {
        o.fda = pc::FD_1440K;
        o.fdb = pc::FD_720K;
    });
    // A 720 KB diskette's root holds 112 entries: fill them with tiny files.
    fs::path b = tm.dir() / "shelf" / "blank-720k-1.img";
    fs::path dir = tm.dir() / "many";
    fs::create_directory(dir);
    std::string names;
    for (int i = 0; i < 112; ++i) {
        fs::path f = dir / ("F" + std::to_string(i) + ".TXT");
        std::ofstream(f) << i;
        names += " " + shell_arg(f);
    }
    ASSERT_EQ(host_short_names("mcopy -i " + shell_arg(b) + names + " ::").status, 0);
    insert_diskette(tm.dir(), "B:", "shelf/blank-720k-1.img");
    auto r = harness::run_keys(tm.dir(), "copy a:\\autoexec.bat b:\\", "");
    EXPECT_TRUE(r.shows("Cannot create B:\\AUTOEXEC.BAT: the root directory is full")) << r.screen();
    EXPECT_FALSE(r.shows("Insufficient disk space")) << r.screen();
    EXPECT_TRUE(r.shows("0 File(s) copied")) << r.screen();
    EXPECT_EQ(host_short_names("fsck.fat -n " + shell_arg(b)).status, 0);
    EXPECT_EQ(host_short_names("mtype -i " + shell_arg(b) + " ::F111.TXT").out, "111");
}

}  // namespace
