// What SYSLOAD and FLOPGEN leave on the disks: CONFIG.SYS and AUTOEXEC.BAT
// byte for byte, the MS-DOS files in \DOS, the new system diskettes, the
// diskette prompts on the way, and what happens on a target that cannot
// take the files.  Volumes are read back with mtools and fsck.fat.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "harness.h"
#include "prep_rig.h"

namespace {

namespace fs = std::filesystem;
using harness::RunResult;
using harness::TempMachine;
using preprig::Host;

using preprig::commands;

// A machine with a type-2 fixed disk partitioned by sfdisk into a primary
// DOS partition (C:) and an extended one with one logical drive (D:), both
// formatted by the machine's own FORMAT.
struct Prepared {
    std::unique_ptr<TempMachine> tm;
    fs::path img;
    uint32_t c_lba = 0, d_lba = 0;

    explicit Prepared(const std::function<void(pc::NewOptions&)>& adjust = {}) {
        tm = std::make_unique<TempMachine>([&](pc::NewOptions& o) {
            o.hd0 = 2;
            if (adjust) adjust(o);
        });
        img = tm->dir() / "hd0.img";
        Host h = preprig::sfdisk(img, "label: dos\n,4M,4\n,,5\n,,4\n");
        EXPECT_EQ(h.status, 0) << h.out;
        preprig::fit_chs(img, preprig::T2_HEADS, preprig::T2_SPT);
        const auto starts = preprig::sfdisk_starts(img);
        EXPECT_EQ(starts.size(), 3u);
        if (starts.size() == 3) c_lba = starts[0], d_lba = starts[2];
        for (const char* d : {"C:", "D:"}) {
            RunResult r = harness::run_keys(tm->dir(), std::string("FORMAT ") + d, "\"y\",Enter");
            EXPECT_TRUE(r.error.empty()) << r.error;
        }
    }
    const fs::path& dir() const { return tm->dir(); }
    // A file of drive C: or D: (mtype output), and a listing.
    Host type(char drive, const std::string& file) const {
        return preprig::mtools("mtype", img, drive == 'C' ? c_lba : d_lba, "::" + file);
    }
    Host dir_of(char drive, const std::string& path) const {
        return preprig::mtools("mdir", img, drive == 'C' ? c_lba : d_lba, "-b " + path);
    }
    // fsck.fat -n of drive C: (4 MB), taken out of the image.
    Host fsck_c() const {
        const fs::path part = dir() / "c.part";
        preprig::host_line("dd if=" + preprig::shell_arg(img) + " of=" + preprig::shell_arg(part) + " bs=512 skip=" +
                      std::to_string(c_lba) + " count=8192 status=none");
        Host h = preprig::host_line("fsck.fat -n " + preprig::shell_arg(part) + " 2>&1");
        fs::remove(part);
        return h;
    }
};

std::vector<std::string> copy_commands(char d, int copies) {
    const std::string l(1, d);
    std::vector<std::string> c = {"md " + l + ":\\dos"};
    for (int i = 0; i < copies; ++i) c.push_back("copy a:\\*.* " + l + ":\\dos");
    c.push_back("del " + l + ":\\dos\\command.com");
    c.push_back("del " + l + ":\\dos\\autoexec.bat");
    c.push_back("del " + l + ":\\dos\\config.sys");
    return c;
}

// ---------------------------------------------------------------- SYSLOAD

TEST(SysloadFiles, StartupFilesByteForByte) {
    struct Case {
        const char* what;
        const char* keys;
        char drive;
        const char* config;
    } cases[] = {
        {"no options", "End,Up,Enter", 'C', "files = 16\r\nbuffers = 20\r\n"},
        {"ANSI.SYS and 384 KB of base memory",
         "Down,Enter,End,Enter,Down,Enter,Down,Enter,\"384\",Enter,Down,Enter", 'C',
         "device = DOS\\ANSI.SYS\r\ndevice = DOS\\RAMDRIVE.SYS 384\r\nfiles = 16\r\nbuffers = 20\r\n"},
        {"drive D:, ANSI.SYS and 512 KB of extended memory",
         "Enter,Right,Enter,Down,Enter,End,Enter,Down,Enter,End,Enter,\"512\",Enter,Down,Enter", 'D',
         "device = DOS\\ANSI.SYS\r\ndevice = DOS\\RAMDRIVE.SYS 512 /E\r\nfiles = 16\r\nbuffers = 20\r\n"},
        {"the largest RAM disk", "Down,Down,Enter,End,Enter,\"9999\",Enter,Down,Enter", 'C',
         "device = DOS\\RAMDRIVE.SYS 9999 /E\r\nfiles = 16\r\nbuffers = 20\r\n"},
    };
    Prepared p;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RunResult r = harness::run_keys(p.dir(), "SYSLOAD", c.keys);
        ASSERT_TRUE(r.error.empty()) << r.error;
        EXPECT_TRUE(r.script_end);
        EXPECT_EQ(r.commands, copy_commands(c.drive, 1)) << commands(r);
        Host config = p.type(c.drive, "CONFIG.SYS");
        EXPECT_EQ(config.status, 0) << config.out;
        EXPECT_EQ(config.out, c.config);
        Host autoexec = p.type(c.drive, "AUTOEXEC.BAT");
        EXPECT_EQ(autoexec.out,
                  std::string("@echo off\r\nprompt $p$g\r\npath = ") + c.drive + ":\\dos\r\nziziz +\r\n");
        // Back in the menu with the same choices.
        EXPECT_EQ(r.text(7, 47, 3), std::string("<") + c.drive + ">");
        EXPECT_TRUE(r.attrs_are(10, 21, 26, 0x70));
    }
}

TEST(SysloadFiles, DosDirectoryHoldsTheDisketteWithoutItsStartupFiles) {
    Prepared p;
    RunResult r = harness::run_keys(p.dir(), "SYSLOAD", "End,Up,Enter");
    ASSERT_TRUE(r.error.empty()) << r.error;
    Host list = p.dir_of('C', "::DOS");
    EXPECT_EQ(list.status, 0) << list.out;
    for (const char* f : {"ANSI.SYS", "RAMDRIVE.SYS", "FORMAT.COM", "ZIZIZ.EXE", "SYSLOAD.EXE"})
        EXPECT_NE(list.out.find(std::string("::/DOS/") + f), std::string::npos) << f << "\n" << list.out;
    for (const char* f : {"COMMAND.COM", "AUTOEXEC.BAT", "CONFIG.SYS"})
        EXPECT_EQ(list.out.find(std::string("::/DOS/") + f), std::string::npos) << f << "\n" << list.out;
    // Really copied: the same bytes as on the set-up diskette.
    Host on_disk = p.type('C', "DOS/ZIZIZ.EXE");
    Host on_kit = preprig::mtools("mtype", p.dir() / "shelf/setup-1200k.img", 0, "::ZIZIZ.EXE");
    EXPECT_EQ(on_kit.status, 0);
    EXPECT_FALSE(on_kit.out.empty());
    EXPECT_EQ(on_disk.out, on_kit.out);
    Host fsck = p.fsck_c();
    EXPECT_EQ(fsck.status, 0) << fsck.out;
}

// The three places MS-DOS can come from, decided by the diskette in A: when
// the copy starts.
TEST(SysloadFiles, SourceLayoutsAndTheirPrompts) {
    const std::string sys_prompt = "Insert MS-DOS System Disk into drive A, and press ENTER";
    const std::string ut1_prompt = "Insert Additional Utilities Disk #1 into drive A, and press ENTER";
    const std::string set_prompt = "Now Insert System Setup Disk into drive A, and press ENTER";
    const std::string wrong = "*** INCORRECT DISK ***";
    auto expect = [](int row, const std::string& text) {
        return "expect " + std::to_string(row) + " 0 \"" + text + "\"\n";
    };

    {
        SCOPED_TRACE("360 KB diskette: System, Utilities #1 and Setup disks, two copies");
        Prepared p;  // a 1.2 MB drive A:
        std::string s = "insert A: shelf/system-360k.img\nEnd\nUp\nEnter\n" + expect(2, sys_prompt) + "Enter\n" +
                        expect(2, ut1_prompt) + "Enter\n" + expect(0, wrong) +
                        "expect-attr 0 0 22 0xF0\n" + expect(2, ut1_prompt) + "Enter\n" + expect(0, wrong) +
                        "insert A: shelf/utilities1-360k.img\nEnter\n" + expect(2, set_prompt) +
                        "Enter\n" + expect(0, wrong) + "insert A: shelf/setup-1200k.img\nEnter\n";
        RunResult r = harness::run_script(p.dir(), "SYSLOAD", s);
        EXPECT_TRUE(r.error.empty()) << r.error << "\n" << r.screen();
        EXPECT_TRUE(r.script_end);
        EXPECT_EQ(r.commands, copy_commands('C', 2)) << commands(r);
        Host list = p.dir_of('C', "::DOS");
        EXPECT_NE(list.out.find("::/DOS/ANSI.SYS"), std::string::npos) << list.out;   // System Disk
        EXPECT_NE(list.out.find("::/DOS/README.TXT"), std::string::npos) << list.out;  // Utilities #1
        EXPECT_EQ(list.out.find("::/DOS/ZIZIZ.EXE"), std::string::npos) << list.out;   // not the Setup Disk
        EXPECT_EQ(list.out.find("::/DOS/COMMAND.COM"), std::string::npos) << list.out;
    }
    {
        SCOPED_TRACE("720 KB diskette in a 720 KB drive: System and Setup disks, one copy");
        Prepared p([](pc::NewOptions& o) { o.fda = pc::FD_720K; });
        std::string s = "End\nUp\nEnter\n" + expect(2, sys_prompt) + "Enter\n" + expect(0, wrong) +
                        "insert A: shelf/system-720k.img\nEnter\n" + expect(2, set_prompt) +
                        "insert A: shelf/setup-720k.img\nEnter\n";
        RunResult r = harness::run_script(p.dir(), "SYSLOAD", s);
        EXPECT_TRUE(r.error.empty()) << r.error << "\n" << r.screen();
        EXPECT_TRUE(r.script_end);
        EXPECT_EQ(r.commands, copy_commands('C', 1)) << commands(r);
        Host list = p.dir_of('C', "::DOS");
        EXPECT_NE(list.out.find("::/DOS/RAMDRIVE.SYS"), std::string::npos) << list.out;
        EXPECT_EQ(list.out.find("::/DOS/ZIZIZ.EXE"), std::string::npos) << list.out;
    }
    struct Other {
        const char* what;
        int fda;
        const char* diskette;
    } others[] = {
        {"1.2 MB set-up diskette", 2, "shelf/setup-1200k.img"},
        {"720 KB diskette in a 1.44 MB drive", 4, "shelf/blank-720k-1.img"},
        {"1.44 MB diskette", 4, "shelf/setup-1440k.img"},
    };
    for (const Other& o : others) {
        SCOPED_TRACE(o.what);
        Prepared p([&](pc::NewOptions& n) { n.fda = pc::DisketteDriveType(o.fda); });
        RunResult r = harness::run_script(p.dir(), "SYSLOAD",
                                          std::string("insert A: ") + o.diskette + "\nEnd\nUp\nEnter\n");
        EXPECT_TRUE(r.error.empty()) << r.error;
        EXPECT_TRUE(r.script_end);
        EXPECT_EQ(r.commands, copy_commands('C', 1)) << commands(r);
        EXPECT_EQ(r.keys_delivered, 3u);  // no diskette was asked for
        EXPECT_EQ(r.text(3, 6, 6), std::string(6, '\xCD'));  // the menu again
    }
}

TEST(SysloadFiles, FullTargetStopsTheCopyAndKeepsWhatIsThere) {
    Prepared p;
    // Fill drive C: to the last cluster.
    Host free_line = preprig::mtools("mdir", p.img, p.c_lba, "::");
    const size_t at = free_line.out.find("bytes free");
    ASSERT_NE(at, std::string::npos) << free_line.out;
    const size_t start = free_line.out.rfind('\n', at);
    std::string digits;
    for (size_t i = start + 1; i < at; ++i)
        if (isdigit(static_cast<unsigned char>(free_line.out[i]))) digits += free_line.out[i];
    const uint64_t free_bytes = std::stoull(digits);
    ASSERT_GT(free_bytes, 0u);
    const fs::path filler = p.dir() / "filler.bin";
    {
        std::ofstream f(filler, std::ios::binary);
        for (uint64_t i = 0; i < free_bytes; ++i) f.put(char('A' + i % 26));
    }
    Host put = preprig::mtools("mcopy", p.img, p.c_lba, preprig::shell_arg(filler) + " ::FILLER.BIN");
    ASSERT_EQ(put.status, 0) << put.out;
    const Host before = p.type('C', "FILLER.BIN");
    ASSERT_EQ(before.out.size(), free_bytes);

    RunResult r = harness::run_keys(p.dir(), "SYSLOAD", "End,Up,Enter");
    ASSERT_TRUE(r.error.empty()) << r.error;
    EXPECT_EQ(r.text(22, 4, 67), "Cannot write C:\\CONFIG.SYS: the drive is full or write-protected.  ");
    EXPECT_EQ(r.text(23, 4, 54), "No files have been copied.  Press any key to continue.");
    EXPECT_TRUE(r.commands.empty()) << commands(r);

    r = harness::run_keys(p.dir(), "SYSLOAD", "End,Up,Enter,Space");
    EXPECT_TRUE(r.commands.empty()) << commands(r);
    EXPECT_EQ(r.text(10, 23, 17), "Copy System Files");  // back in the menu
    EXPECT_EQ(p.type('C', "FILLER.BIN").out, before.out);
    Host list = p.dir_of('C', "::");
    EXPECT_EQ(list.out.find("CONFIG.SYS"), std::string::npos) << list.out;
    Host fsck = p.fsck_c();
    EXPECT_EQ(fsck.status, 0) << fsck.out;
}

// ---------------------------------------------------------------- FLOPGEN

// The files of a new diskette and their date and time as mdir lists them.
std::string listing(const fs::path& diskette) {
    return preprig::mtools("mdir", diskette, 0, "-a ::").out;
}

std::string line_of(const std::string& list, const std::string& name8, const std::string& ext) {
    std::string key = name8 + std::string(9 - name8.size(), ' ') + ext;
    size_t at = list.find(key);
    if (at == std::string::npos) return {};
    return list.substr(at, list.find('\n', at) - at);
}

TEST(FlopgenFiles, EachSizeMakesASystemDiskette) {
    struct Case {
        const char* what;
        int fda;
        const char* keys;      // to the item, Enter
        const char* format;    // the command line
        const char* blank;     // the diskette put in for FORMAT
        const char* setup;     // the set-up diskette in A: at the start
        const char* note;      // the size note
    } cases[] = {
        {"360 KB", 2, "Down\nDown\nEnter\n", "format A: /s/4", "shelf/blank-360k-1.img", "shelf/setup-1200k.img",
         " Be sure to use a 360 KB diskette for the new diskette. "},
        {"1.2 MB", 2, "Down\nEnter\n", "format A: /s", "shelf/blank-1200k-1.img", "shelf/setup-1200k.img",
         " Be sure to use a 1.2 MB diskette for the new diskette. "},
        {"720 KB", 4, "Down\nDown\nEnter\n", "format A: /s/N:9 /T:80", "shelf/blank-720k-1.img",
         "shelf/setup-1440k.img", " Be sure to use a 720 KB diskette for the new diskette. "},
        {"1.44 MB", 4, "Down\nEnter\n", "format A: /s", "shelf/blank-1440k-1.img", "shelf/setup-1440k.img",
         " Be sure to use a 1.44 MB diskette for the new diskette. "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempMachine tm([&](pc::NewOptions& o) { o.fda = pc::DisketteDriveType(c.fda); });
        std::string s = std::string(c.keys) + "expect 2 0 \"" + c.note + "\"\nexpect-attr 2 0 10 0x70\n" +
                        "insert A: " + c.blank + "\nEnter\n" +
                        "expect 12 16 \"Replace QEV Setup Disk into drive A:\"\n"
                        "expect 13 18 \"and press any key when ready...\"\n"
                        "Space\nexpect 15 26 \"*** INCORRECT DISK ***\"\nexpect-attr 15 26 22 0xF0\n" +
                        "insert A: " + c.setup + "\nSpace\n";
        RunResult r = harness::run_script(tm.dir(), "FLOPGEN", s);
        EXPECT_TRUE(r.error.empty()) << r.error << "\n" << r.screen();
        EXPECT_FALSE(r.script_end);  // FLOPGEN ended after its one operation
        EXPECT_EQ(r.commands, std::vector<std::string>{c.format}) << commands(r);
        EXPECT_EQ(r.cursor_row, 4);
        EXPECT_EQ(r.cursor_col, 0);

        const fs::path disk = tm.dir() / c.blank;
        Host fsck = preprig::host_line("fsck.fat -n " + preprig::shell_arg(disk) + " 2>&1");
        EXPECT_EQ(fsck.status, 0) << fsck.out;
        const std::string list = listing(disk);
        for (auto [n, e] : {std::pair{"IO", "SYS"}, {"MSDOS", "SYS"}, {"COMMAND", "COM"}})
            EXPECT_FALSE(line_of(list, n, e).empty()) << n << "\n" << list;
        // The four files carry the dates and times of their sources.
        const fs::path kit = tm.dir() / c.setup;
        const std::string kit_list = listing(kit);
        const std::string kit_setup = preprig::mtools("mdir", kit, 0, "::SETUP").out;
        struct File {
            const char* n;
            const char* e;
            const char* source;
            std::string source_line;
        } files[] = {{"CONFIG", "SYS", "::SETUP/CONFIG.ORG", line_of(kit_setup, "CONFIG", "ORG")},
                     {"FORMAT", "COM", "::FORMAT.COM", line_of(kit_list, "FORMAT", "COM")},
                     {"DISKCOPY", "COM", "::DISKCOPY.COM", line_of(kit_list, "DISKCOPY", "COM")},
                     {"ZIZIZ", "EXE", "::ZIZIZ.EXE", line_of(kit_list, "ZIZIZ", "EXE")}};
        for (const File& f : files) {
            const std::string got = line_of(list, f.n, f.e);
            ASSERT_FALSE(got.empty()) << f.n << "\n" << list;
            ASSERT_FALSE(f.source_line.empty()) << f.source;
            // Size, date and time: everything after the name.
            EXPECT_EQ(got.substr(12), f.source_line.substr(12)) << f.n;
            const std::string name = std::string("::") + f.n + "." + f.e;
            EXPECT_EQ(preprig::mtools("mtype", disk, 0, name).out, preprig::mtools("mtype", kit, 0, f.source).out);
        }
        EXPECT_EQ(preprig::mtools("mtype", disk, 0, "::AUTOEXEC.BAT").out, "echo off\r\nprompt $p$g\r\nziziz +\r\n");
    }
}

TEST(FlopgenFiles, StartedFromTheSystemDiskItAsksForItBack) {
    TempMachine tm;  // 1.2 MB drive A:
    std::string s =
        "insert A: shelf/system-360k.img\nDown\nDown\nEnter\ninsert A: shelf/blank-360k-1.img\nEnter\n"
        "expect 12 16 \"Replace QEV System Disk into drive A:\"\n"
        "insert A: shelf/setup-1200k.img\nEnter\nexpect 15 26 \"*** INCORRECT DISK ***\"\n"
        "insert A: shelf/system-360k.img\nEnter\n";
    RunResult r = harness::run_script(tm.dir(), "FLOPGEN", s);
    EXPECT_TRUE(r.error.empty()) << r.error << "\n" << r.screen();
    EXPECT_FALSE(r.script_end);
    const std::string list = listing(tm.dir() / "shelf/blank-360k-1.img");
    // The System Disk has FORMAT.COM and DISKCOPY.COM but no SETUP\CONFIG.ORG
    // and no ZIZIZ.EXE: those are left out without a word.
    EXPECT_FALSE(line_of(list, "FORMAT", "COM").empty()) << list;
    EXPECT_FALSE(line_of(list, "DISKCOPY", "COM").empty()) << list;
    EXPECT_TRUE(line_of(list, "CONFIG", "SYS").empty()) << list;
    EXPECT_TRUE(line_of(list, "ZIZIZ", "EXE").empty()) << list;
    EXPECT_FALSE(line_of(list, "AUTOEXEC", "BAT").empty()) << list;
}

TEST(FlopgenFiles, FilesTooLongOrBeyondTheAreaAreLeftOutAndNamed) {
    struct Case {
        const char* name;
        size_t format_size, diskcopy_size, ziziz_size;
        const char* left_out;  // as the screen names them
        bool format_kept, diskcopy_kept, ziziz_kept;
    };
    const Case cases[] = {
        // FORMAT.COM longer than one whole-file save takes (24,576 bytes):
        // left out, never carried over cut short.
        {"a file above 24,576 bytes", 30000, 20000, 0, "A:\\\\FORMAT.COM", false, true, true},
        {"a file of exactly 24,576 bytes is carried whole", 24576, 0, 0, nullptr, true, true, true},
        {"one too long, one beyond the area", 24577, 24000, 20000, "A:\\\\FORMAT.COM, A:\\\\ZIZIZ.EXE", false,
         true, false},
        {"a file no longer fitting in the area", 20000, 20000, 0, "A:\\\\DISKCOPY.COM", true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempMachine tm;
        const fs::path kit = tm.dir() / "shelf/big-setup.img";
        fs::copy_file(tm.dir() / "shelf/setup-1200k.img", kit);
        std::map<std::string, std::string> contents;
        for (auto [f, size] : {std::pair<const char*, size_t>{"FORMAT.COM", c.format_size},
                               {"DISKCOPY.COM", c.diskcopy_size}, {"ZIZIZ.EXE", c.ziziz_size}}) {
            if (size == 0) continue;
            std::string text(size, '\0');
            for (size_t i = 0; i < size; ++i) text[i] = char(f[0] + i % 23);
            contents[f] = text;
            std::ofstream(tm.dir() / f, std::ios::binary) << text;
            Host h = preprig::mtools("mcopy", kit, 0, "-o " + preprig::shell_arg(tm.dir() / f) + " ::" + f);
            ASSERT_EQ(h.status, 0) << h.out;
        }
        std::string s = "insert A: shelf/big-setup.img\nDown\nEnter\ninsert A: shelf/blank-1200k-1.img\nEnter\n";
        if (c.left_out)
            s += std::string("expect 10 5 \"Too large to carry over, left out:\"\nexpect 11 5 \"") + c.left_out +
                 "\"\nSpace\n";
        s += "expect 12 16 \"Replace QEV Setup Disk into drive A:\"\ninsert A: shelf/big-setup.img\nSpace\n";
        RunResult r = harness::run_script(tm.dir(), "FLOPGEN", s);
        EXPECT_TRUE(r.error.empty()) << r.error << "\n" << r.screen();
        EXPECT_FALSE(r.script_end);
        const fs::path disk = tm.dir() / "shelf/blank-1200k-1.img";
        const std::string list = listing(disk);
        const std::pair<const char*, bool> kept[] = {
            {"FORMAT.COM", c.format_kept}, {"DISKCOPY.COM", c.diskcopy_kept}, {"ZIZIZ.EXE", c.ziziz_kept}};
        for (auto [f, want] : kept) {
            std::string name(f);
            std::string base = name.substr(0, name.find('.')), ext = name.substr(name.find('.') + 1);
            EXPECT_EQ(!line_of(list, base, ext).empty(), want) << f << "\n" << list;
            // What is carried over is the whole file.
            if (want && contents.count(f)) {
                EXPECT_EQ(preprig::mtools("mtype", disk, 0, "::" + name).out, contents[f]) << f;
            }
        }
        Host fsck = preprig::host_line("fsck.fat -n " + preprig::shell_arg(disk) + " 2>&1");
        EXPECT_EQ(fsck.status, 0) << fsck.out;
    }
}

TEST(FlopgenFiles, WriteProtectedDisketteIsReportedAndLeftAlone) {
    TempMachine tm([](pc::NewOptions& o) { o.fdb = pc::FD_1440K; });  // 1.2 MB A:, 1.44 MB B:
    const fs::path disk = tm.dir() / "shelf/blank-1440k-1.img";
    const Host before = preprig::host_line("sha1sum < " + preprig::shell_arg(disk));
    fs::permissions(disk, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    // Duplicate; 1.2MB on A; 360KB on A; 1.4MB on B; ...
    std::string s =
        "Down\nDown\nDown\nEnter\ninsert B: shelf/blank-1440k-1.img\nEnter\n"
        "expect 10 5 \"Cannot write B:\\\\AUTOEXEC.BAT on the new diskette.\"\nSpace\n"
        "expect 12 16 \"Replace QEV Setup Disk into drive A:\"\nSpace\n";
    RunResult r = harness::run_script(tm.dir(), "FLOPGEN", s);
    EXPECT_TRUE(r.error.empty()) << r.error << "\n" << r.screen();
    EXPECT_FALSE(r.script_end);
    EXPECT_EQ(r.commands, std::vector<std::string>{"format B: /s"}) << commands(r);
    EXPECT_EQ(preprig::host_line("sha1sum < " + preprig::shell_arg(disk)).out, before.out);
}

}  // namespace
