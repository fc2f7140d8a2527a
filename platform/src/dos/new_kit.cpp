// The diskette shelf of a new machine: the set-up kit (set-up, system and
// utilities diskettes, each a FAT12 image with its volume label) and blank
// formatted diskettes of every size the machine's drives take.  The set-up
// diskette of drive A:'s size starts in drive A:.
//
// The files that stand for DOS programs and system files are small texts of
// our own that say what they stand for; the machine's command interpreter
// runs its own FORMAT, FDISK and DISKCOPY when those names are run.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "dos/shell/boot_code.h"
#include "pc/block.h"
#include "pc/events.h"
#include "pc/fat.h"
#include "pc/hw/disk_status.h"
#include "pc/machine_files.h"
#include "pc/new_machine.h"

namespace pc {

namespace fs = std::filesystem;

namespace {

struct Size {
    uint32_t sectors;
    uint16_t spt, heads;
    const char* tag;  // used in the image file names
};

const Size* size_of(int type) {
    static const Size sizes[] = {
        {720, 9, 2, "360k"}, {2400, 15, 2, "1200k"}, {1440, 9, 2, "720k"}, {2880, 18, 2, "1440k"}};
    if (type < 1 || type > 4) return nullptr;
    return &sizes[type - 1];
}

// The smaller diskette of a drive's form factor (what the DOS distribution
// comes on): 360 KB for 5.25-inch drives, 720 KB for 3.5-inch ones.
int distribution_type(int drive_type) { return drive_type == 1 || drive_type == 2 ? 1 : 3; }

// The drive whose size the kit takes: A:, or B: when there is no A:, or a
// 1.44 MB drive when there is none at all.
int kit_drive_type(const NewOptions& opt) {
    if (size_of(opt.fda)) return opt.fda;
    if (size_of(opt.fdb)) return opt.fdb;
    return 4;
}

std::string setup_image(const NewOptions& opt) {
    return std::string("shelf/setup-") + size_of(kit_drive_type(opt))->tag + ".img";
}

class MemoryDisk : public BlockDevice {
public:
    explicit MemoryDisk(uint32_t sectors) : data_(size_t(sectors) * SECTOR_SIZE, 0) {}
    uint32_t sector_count() const override { return uint32_t(data_.size() / SECTOR_SIZE); }
    int read(uint32_t lba, uint32_t count, uint8_t* buffer) override {
        if (uint64_t(lba) + count > sector_count()) return hw::BIOS_DISK_NOT_FOUND;
        std::memcpy(buffer, data_.data() + size_t(lba) * SECTOR_SIZE, size_t(count) * SECTOR_SIZE);
        return 0;
    }
    int write(uint32_t lba, uint32_t count, const uint8_t* buffer) override {
        if (uint64_t(lba) + count > sector_count()) return hw::BIOS_DISK_NOT_FOUND;
        std::memcpy(data_.data() + size_t(lba) * SECTOR_SIZE, buffer, size_t(count) * SECTOR_SIZE);
        return 0;
    }
    const std::vector<uint8_t>& bytes() const { return data_; }

private:
    std::vector<uint8_t> data_;
};

struct KitFile {
    std::string path;
    std::string text;
    uint8_t attr = fat::ATTR_ARCHIVE;
};

std::string stand_in(const std::string& name, const std::string& what) {
    return name + ": stand-in of the QEV PC simulation for " + what +
           ".\r\nIt holds no program code; the simulated machine's command interpreter\r\n"
           "provides the behaviour of this name itself.\r\n\x1a";
}

std::vector<KitFile> system_files() {
    return {
        {"IO.SYS", stand_in("IO.SYS", "the DOS 3.30 system file IO.SYS"), 0x07},
        {"MSDOS.SYS", stand_in("MSDOS.SYS", "the DOS 3.30 system file MSDOS.SYS"), 0x07},
        {"COMMAND.COM", stand_in("COMMAND.COM", "the DOS 3.30 command interpreter"), 0x20},
    };
}

std::vector<KitFile> dos_files() {
    return {
        {"ANSI.SYS", stand_in("ANSI.SYS", "the DOS console driver ANSI.SYS")},
        {"RAMDRIVE.SYS", stand_in("RAMDRIVE.SYS", "the DOS RAM disk driver RAMDRIVE.SYS")},
        {"FDISK.COM", stand_in("FDISK.COM", "the DOS program FDISK")},
        {"FORMAT.COM", stand_in("FORMAT.COM", "the DOS program FORMAT")},
        {"DISKCOPY.COM", stand_in("DISKCOPY.COM", "the DOS program DISKCOPY")},
    };
}

// The keystroke files that drive our FDISK: choice 5 goes to the second
// disk, choice 1 creates the primary DOS partition; "Y" takes the whole disk
// and makes it active (FDISK then writes the table and restarts); "N", a
// size of 32 MB (all of a smaller disk), choice 2 for partition 1 and Esc
// make a 32 MB active partition and restart.
std::string fdisk_keys(int unit, bool whole) {
    std::string k = unit == 2 ? "5\r\n" : "";
    k += "1\r\n";
    k += whole ? "Y\r\n" : "N\r\n32\r\n2\r\n1\r\n\x1b";
    return k;
}

// The set-up diskette's start: HWCHECK tells through its exit code what
// needs attention.  16 and above (a power-on finding in bits 4 to 7, or
// 0xFF for a fixed disk that does not answer): the configuration first,
// then the preparation menu.  Below (0, or bits 2 and 3, which may be the
// resume flag of a partitioning restart): the preparation menu, which
// continues the interrupted work by itself.  Then the prompt, from which
// both can be started again.
std::string setup_autoexec() {
    return "echo off\r\n"
           "prompt $p$g\r\n"
           "hwcheck\r\n"
           "if errorlevel 16 goto setup\r\n"
           "prepmenu\r\n"
           "goto prompt\r\n"
           ":setup\r\n"
           "hwsetup\r\n"
           "prepmenu\r\n"
           ":prompt\r\n"
           "echo.\r\n"
           "echo Type HWSETUP or PREPMENU to start the set-up programs again.\r\n";
}

std::vector<KitFile> setup_files() {
    std::vector<KitFile> f = system_files();
    f.push_back({"AUTOEXEC.BAT", setup_autoexec()});
    f.push_back({"SETUP\\CONFIG.ORG", "files = 16\r\nbuffers = 20\r\n"});
    f.push_back({"SETUP\\FDSK1_SG.KEY", fdisk_keys(1, true)});
    f.push_back({"SETUP\\FDSK1_32.KEY", fdisk_keys(1, false)});
    f.push_back({"SETUP\\FDSK2_SG.KEY", fdisk_keys(2, true)});
    f.push_back({"SETUP\\FDSK2_32.KEY", fdisk_keys(2, false)});
    for (auto& d : dos_files()) f.push_back(d);
    f.push_back({"ZIZIZ.EXE", stand_in("ZIZIZ.EXE", "the maker's start-up utility ZIZIZ")});
    const char* programs[] = {"HWSETUP", "PREPMENU", "FLOPGEN", "SLICEHD", "VOLPREP", "SYSLOAD", "HWCHECK"};
    for (const char* p : programs) {
        std::string name = std::string(p) + ".EXE";
        f.push_back({name, stand_in(name, std::string("the set-up program ") + p)});
    }
    return f;
}

// Formats an image of `size` with the kit's boot code, writes the files in
// order (directories made on the way) and the label, and saves it.
// `order` numbers the kit's diskettes: the k-th was formatted k minutes
// after 11:00 on the kit's day (its files are dated 12:00), so each carries
// its own serial number.
void make_image(const fs::path& file, const Size& size, const std::string& label,
                const std::vector<KitFile>& files, int order) {
    MemoryDisk disk(size.sectors);
    fat::FormatOptions opt;
    opt.boot_sector = label.empty() ? boot::plain_boot : boot::kit_boot;
    opt.fixed_disk = false;
    opt.sectors_per_track = size.spt;
    opt.heads = size.heads;
    fat::Stamp stamp{fat::pack_time(12, 0, 0), fat::pack_date(1990, 3, 1)};
    opt.stamp = stamp;
    opt.serial = fat::volume_serial(1990, 3, 1, 11, order, 0, 0);
    auto fail = [&](const std::string& what, fat::FatError e) {
        throw MachineError(file.string() + ": cannot build the diskette (" + what + ": " +
                           fat::message(e) + ")");
    };
    if (auto e = fat::format(disk, opt); e != fat::FatError::None) fail("format", e);
    fat::FatError err;
    auto vol = fat::Volume::mount(disk, err);
    if (!vol) fail("mount", err);
    vol->set_clock([stamp] { return stamp; });
    for (const KitFile& f : files) {
        size_t cut = f.path.rfind('\\');
        if (cut != std::string::npos) {
            std::string dir = f.path.substr(0, cut);
            if (!vol->is_directory(dir))
                if (auto e = vol->mkdir(dir); e != fat::FatError::None) fail(dir, e);
        }
        std::vector<uint8_t> data(f.text.begin(), f.text.end());
        if (auto e = vol->write_file(f.path, data, stamp, f.attr); e != fat::FatError::None)
            fail(f.path, e);
    }
    if (!label.empty())
        if (auto e = vol->set_label(label); e != fat::FatError::None) fail("label", e);
    vol.reset();

    fs::create_directories(file.parent_path());
    fs::path tmp = file;
    tmp += ".tmp";
    replace_file(file, tmp, disk.bytes().data(), disk.bytes().size());
}

}  // namespace

std::string shelf_config_toml(const NewOptions& opt) {
    if (opt.shelf) {
        // The user's own diskette images instead of the kit; none is put in
        // a drive.
        std::string dir = fs::absolute(*opt.shelf).string();
        std::string quoted;
        for (char c : dir) {
            if (c == '"' || c == '\\') quoted.push_back('\\');
            quoted.push_back(c);
        }
        return "\n[shelf]\ndirs = [\"" + quoted + "\"]\n";
    }
    if (!size_of(opt.fda)) return {};
    return "\n[diskette.a]\ninserted = \"" + setup_image(opt) + "\"\n";
}

void create_setup_kit(const fs::path& dir, const NewOptions& opt) {
    if (opt.shelf) return;
    fs::path shelf = dir / "shelf";
    int kit = kit_drive_type(opt);
    int dist = distribution_type(kit);

    make_image(dir / setup_image(opt), *size_of(kit), "DOS330R1SET", setup_files(), 0);

    std::vector<KitFile> sys = system_files();
    for (auto& f : dos_files()) sys.push_back(f);
    make_image(shelf / (std::string("system-") + size_of(dist)->tag + ".img"), *size_of(dist),
               "DOS330R1SYS", sys, 1);
    make_image(shelf / (std::string("utilities1-") + size_of(dist)->tag + ".img"), *size_of(dist),
               "DOS330R1UT1",
               {{"DISKCOPY.COM", stand_in("DISKCOPY.COM", "the DOS program DISKCOPY")},
                {"README.TXT", "Additional utilities diskette #1 of the QEV PC set-up kit.\r\n"}},
               2);

    // Two blank diskettes of each size the drives take: the drive's own
    // size and, in a high-density drive, the double-density one.
    std::vector<int> blanks;
    for (int t : {opt.fda, opt.fdb}) {
        if (!size_of(t)) continue;
        for (int b : {t, t == 2 ? 1 : t == 4 ? 3 : t})
            if (std::find(blanks.begin(), blanks.end(), b) == blanks.end()) blanks.push_back(b);
    }
    int order = 3;
    for (int b : blanks)
        for (int n = 1; n <= 2; ++n)
            make_image(shelf / ("blank-" + std::string(size_of(b)->tag) + "-" + std::to_string(n) + ".img"),
                       *size_of(b), "", {}, order++);
}

}  // namespace pc
