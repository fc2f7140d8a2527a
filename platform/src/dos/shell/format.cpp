// FORMAT d: [/S] [/V] [/4] [/N:9 /T:80]: a fresh FAT volume on a fixed-disk
// partition or a diskette, optionally with the system files and a label.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>
#include <vector>

#include "dos/shell/boot_code.h"
#include "dos/shell/commands.h"
#include "pc/clock.h"
#include "pc/disks.h"
#include "pc/dos.h"
#include "pc/machine.h"

namespace pc::cmd {

using fat::FatError;

namespace {

struct SystemFile {
    const char* name;
    uint8_t attr;
    std::vector<uint8_t> data;
    fat::Stamp stamp;
};

// Sectors of each diskette size and the drive types that can write it.
struct DisketteSize {
    uint32_t sectors;
    const char* text;
};

DisketteSize native_size(int drive_type) {
    switch (drive_type) {
    case FD_360K: return {720, "360 KB"};
    case FD_1200K: return {2400, "1.2 MB"};
    case FD_720K: return {1440, "720 KB"};
    case FD_1440K: return {2880, "1.44 MB"};
    default: return {0, ""};
    }
}

// Reads IO.SYS, MSDOS.SYS, COMMAND.COM and the boot sector of the diskette
// in drive A:.
bool read_system(Shell& sh, std::vector<SystemFile>& files, uint8_t boot[512]) {
    files = {{"IO.SYS", 0x07, {}, {}}, {"MSDOS.SYS", 0x07, {}, {}}, {"COMMAND.COM", 0x20, {}, {}}};
    Drives& drives = sh.machine().dos().drives();
    BlockDevice* a = drives.device(0);
    if (!a || a->read(0, 1, boot) != 0) {
        sh.print("Cannot read the system diskette in drive A:\r\n");
        return false;
    }
    auto vol = mount(sh, 0);
    if (!vol) return false;
    for (auto& f : files) {
        fat::DirEntry e;
        if (vol->stat(f.name, e) != FatError::None || vol->read_file(f.name, f.data) != FatError::None) {
            sh.printf("No system files on the diskette in drive A: (%s missing)\r\n", f.name);
            return false;
        }
        f.stamp = e.stamp;
    }
    return true;
}

// The serial number of a format at this moment, as DOS derives it from the
// date and time, made distinct from every other volume of this machine (its
// drives and the diskettes on its shelf): a headless clock stands still
// between runs, so two formats can fall on one moment.  The volume being
// formatted (`target`) does not count.
uint32_t fresh_serial(Machine& m, int target) {
    CivilTime t = m.clock().now();
    uint32_t serial = fat::volume_serial(t.year, t.month, t.day, t.hour, t.minute, t.second,
                                         int(t.micro / 10000));
    std::set<uint32_t> taken;
    Drives& drives = m.dos().drives();
    uint8_t boot[SECTOR_SIZE];
    for (int k = 0; k < drives.count(); ++k) {
        if (k == target) continue;
        BlockDevice* dev = drives.device(k);
        if (dev && dev->sector_count() > 0 && dev->read(0, 1, boot) == 0) taken.insert(fat::volume_serial_of(boot));
    }
    const std::set<uint32_t> shelf = m.disks().shelf_serials(drives.is_diskette(target) ? target : -1);
    taken.insert(shelf.begin(), shelf.end());
    while (serial == 0 || taken.count(serial)) ++serial;
    return serial;
}

bool same_boot_code(const uint8_t* sector, const unsigned char* edition) {
    return std::memcmp(sector + boot::CODE_START, edition + boot::CODE_START, 510 - boot::CODE_START) == 0;
}

// Our boot sectors come in a diskette and a fixed-disk edition: the one for
// the target's kind replaces the other (the system comes from a diskette,
// but the fixed disk's own message must not ask to remove a diskette).
// Boot code that is not ours is kept as it came.
void boot_code_for(uint8_t sector[512], bool fixed) {
    const unsigned char* from[2] = {boot::kit_boot, boot::plain_boot};
    const unsigned char* to[2] = {boot::kit_fixed_boot, boot::plain_fixed_boot};
    for (int i = 0; i < 2; ++i) {
        const unsigned char* have = fixed ? from[i] : to[i];
        const unsigned char* want = fixed ? to[i] : from[i];
        if (same_boot_code(sector, have)) std::memcpy(sector, want, 512);
    }
}

// What a FORMAT command line asks for, checked against the drive.
struct FormatRequest {
    int drive = 0;
    char letter = 'A';
    bool diskette = false;
    bool system = false;  // /S
    bool named = false;   // /V
    uint32_t want = 0;    // sectors of the diskette size to lay out (diskettes)
    const char* want_text = "";
};

// The system diskette's boot code where it starts before the fields the new
// volume needs (boot code of DOS 3.30 begins at 1Eh, where a volume above
// 32 MB keeps its 32-bit counts): a copy would lose bytes of its code, so
// the volume gets our boot sector without the system instead, and FORMAT
// says so.
void keep_boot_code_whole(Shell& sh, const FormatRequest& rq, uint32_t total, uint32_t hidden, uint8_t boot[512]) {
    const uint32_t code = fat::boot_code_start(boot);
    if (!rq.system || code >= fat::parameter_block_end(total, hidden)) return;
    const char* why = code < 0x1E        ? "overlaps the parameter block"
                      : total >= 65536 ? "has no room for a volume over 32 MB"
                                       : "has no room for this volume's position";
    sh.printf("\r\nBoot code of A: %s; %c: will not start DOS\r\n", why, rq.letter);
    std::memcpy(boot, rq.diskette ? boot::plain_boot : boot::plain_fixed_boot, 512);
}

// The command line: one drive "d:" and only FORMAT's switches, /N:9 with
// /T:80.  Prints why and returns false otherwise.
bool check_format_line(Shell& sh, const Arguments& a) {
    if (a.words.empty()) {
        sh.print("Required parameter missing\r\n");
        return false;
    }
    const std::string& target = a.words[0];
    if (a.words.size() > 1 || target.size() != 2 || target[1] != ':' ||
        !std::isalpha(static_cast<unsigned char>(target[0]))) {
        sh.print("Invalid parameter\r\n");
        return false;
    }
    for (const auto& s : a.switches)
        if (s != "/S" && s != "/V" && s != "/4" && s != "/N:9" && s != "/T:80") {
            sh.printf("Invalid switch - %s\r\n", s.c_str());
            return false;
        }
    if (a.has("/N:9") != a.has("/T:80")) {
        sh.print("/N:9 and /T:80 must be given together\r\n");
        return false;
    }
    return true;
}

// The diskette size to lay out: the drive's own, or 360 KB (/4) in a 5 1/4"
// drive, or 720 KB (/N:9 /T:80) in a 3 1/2" one.  Prints why and returns
// false when the drive cannot.
bool diskette_size(Shell& sh, const Arguments& a, FormatRequest& rq) {
    int type = sh.machine().disks().diskette_drive_type(rq.drive);
    DisketteSize native = native_size(type);
    if (native.sectors == 0) {
        sh.print(INVALID_DRIVE);
        return false;
    }
    rq.want = native.sectors, rq.want_text = native.text;
    if (a.has("/4")) {
        if (type != FD_1200K && type != FD_360K) {
            sh.printf("/4 is not possible in drive %c:\r\n", rq.letter);
            return false;
        }
        rq.want = 720, rq.want_text = "360 KB";
    }
    if (a.has("/N:9")) {
        if (type != FD_1440K && type != FD_720K) {
            sh.printf("/N:9 /T:80 is not possible in drive %c:\r\n", rq.letter);
            return false;
        }
        rq.want = 1440, rq.want_text = "720 KB";
    }
    return true;
}

// Reads the arguments and the size to lay out; prints why and returns false
// when they do not fit the drive.  Nothing is read or written yet.
bool parse_format(Shell& sh, const Arguments& a, FormatRequest& rq) {
    Drives& drives = sh.machine().dos().drives();
    if (!check_format_line(sh, a)) return false;
    rq.system = a.has("/S"), rq.named = a.has("/V");
    int d = std::toupper(static_cast<unsigned char>(a.words[0][0])) - 'A';
    rq.drive = d;
    rq.letter = char('A' + d);
    if (!drives.valid(d)) {
        sh.print(INVALID_DRIVE);
        return false;
    }
    rq.diskette = drives.is_diskette(d);
    if (rq.diskette) return diskette_size(sh, a, rq);
    if (a.has("/4") || a.has("/N:9")) {
        sh.print("Invalid parameter for a fixed disk\r\n");
        return false;
    }
    return true;
}

// The layout of the new volume on `dev`: the boot sector of the target's
// kind, the geometry, a fresh serial number and room for the system files.
// Prints why and returns false when the diskette is not of the size asked.
bool plan_format(Shell& sh, const FormatRequest& rq, BlockDevice& dev, uint8_t boot[512],
                 const std::vector<SystemFile>& sys, fat::FormatOptions& opt) {
    Machine& m = sh.machine();
    Drives& drives = m.dos().drives();
    int d = rq.drive;
    boot_code_for(boot, !rq.diskette);
    opt.boot_sector = boot;
    opt.fixed_disk = !rq.diskette;
    opt.stamp = drives.now();
    opt.serial = fresh_serial(m, d);
    for (const auto& f : sys) opt.files_after.push_back(uint32_t(f.data.size()));
    if (rq.diskette) {
        if (dev.sector_count() != rq.want) {
            sh.printf("\r\nThe diskette in drive %c: is not a %s diskette\r\nFormat terminated\r\n",
                      rq.letter, rq.want_text);
            return false;
        }
        DiskGeometry g = m.disks().diskette_geometry(d);
        opt.sectors_per_track = uint16_t(g.sectors);
        opt.heads = uint16_t(g.heads);
    } else {
        const DosPartition* part = drives.partition(d);
        int unit = drives.fixed_unit(d);
        DiskGeometry g = m.disks().bios_geometry(unit);
        opt.hidden_sectors = part ? part->hidden_sectors : 0;
        opt.sectors_per_track = uint16_t(g.sectors);
        opt.heads = uint16_t(g.heads);
    }
    keep_boot_code_whole(sh, rq, dev.sector_count(), opt.hidden_sectors, boot);
    return true;
}

// "\rHead: %3u Cylinder: %4u" for each of thousands of tracks in turn: the
// text stands from one track to the next; a head below 1000 on the same
// cylinder rewrites the head's three characters only, anything else the
// fields from the head on.
class ProgressLine {
public:
    std::string_view of(uint32_t head, uint32_t cylinder) {
        if (head < 1000 && head_length_ == 3 && cylinder == cylinder_) {
            char* p = text_ + 7;
            p[0] = head >= 100 ? char('0' + head / 100) : ' ';
            p[1] = head >= 10 ? char('0' + head / 10 % 10) : ' ';
            p[2] = char('0' + head % 10);
        } else {
            head_length_ = put(head, 3, text_ + 7);
            cylinder_ = cylinder;
            char* p = text_ + 7 + head_length_;
            std::memcpy(p, " Cylinder: ", 11);
            p += 11;
            p += put(cylinder, 4, p);
            length_ = size_t(p - text_);
        }
        return {text_, length_};
    }

private:
    // `v` right-aligned in at least `width` characters; their count.
    static size_t put(uint32_t v, size_t width, char* out) {
        char digits[10];
        size_t n = 0;
        do digits[n++] = char('0' + v % 10);
        while ((v /= 10) != 0);
        const size_t pad = n < width ? width - n : 0;
        std::memset(out, ' ', pad);
        for (size_t k = 0; k < n; ++k) out[pad + k] = digits[n - 1 - k];
        return pad + n;
    }
    char text_[40] = "\rHead: ";  // 7 + 10 (a head of 32 bits) + 11 + 10
    size_t length_ = 0, head_length_ = 0;
    uint32_t cylinder_ = 0;
};

// A fixed disk's partition verified track after track, as DOS's FORMAT
// does, its head and cylinder counting on the screen (each track takes its
// turns under the head: device time): the sectors of a track that does not
// read go into `opt.bad_sectors`.  False when the partition's first track
// does not read (nothing can be made of the disk).
bool verify_tracks(Shell& sh, BlockDevice& dev, fat::FormatOptions& opt) {
    const uint32_t spt = opt.sectors_per_track, heads = opt.heads, total = dev.sector_count();
    if (spt == 0 || heads == 0) return true;
    sh.print("\r\n");
    ProgressLine line;
    // The track of the partition's first sector, then track after track
    // (the first may begin inside its track).
    const uint32_t first = opt.hidden_sectors / spt;
    uint32_t head = first % heads, cylinder = first / heads, into = opt.hidden_sectors % spt;
    for (uint32_t i = 0; i < total;) {
        const uint32_t n = std::min(spt - into, total - i);
        sh.print(line.of(head, cylinder));
        if (dev.verify(i, n) != 0) {
            if (i == 0) return false;
            for (uint32_t k = 0; k < n; ++k) opt.bad_sectors.push_back(i + k);
        }
        i += n;
        into = 0;
        if (++head == heads) head = 0, ++cylinder;
    }
    sh.print("\r\n");
    return true;
}

// After the volume is made: the system files (/S) and the label (/V), then
// the figures of the new volume.  Returns the command's status.
int finish_format(Shell& sh, const FormatRequest& rq, std::vector<SystemFile>& sys,
                  const fat::FormatResult& res) {
    uint64_t system_bytes = 0;
    int status = 0;
    if (rq.system || rq.named) {
        auto vol = mount(sh, rq.drive);
        if (!vol) return 1;
        if (rq.system) {
            for (auto& f : sys) {
                FatError err = vol->write_file(f.name, f.data, f.stamp, f.attr);
                if (err != FatError::None) {
                    sh.printf("Cannot write %s: %s\r\n", f.name, fat::message(err));
                    status = 1;
                    break;
                }
                uint64_t cb = vol->cluster_bytes();
                system_bytes += (f.data.size() + cb - 1) / cb * cb;
            }
            if (status == 0) sh.print("System transferred\r\n");
        }
        if (rq.named) {
            std::string label;
            for (;;) {
                sh.print("\r\nVolume label (11 characters, ENTER for none)? ");
                if (!sh.read_line(label, 11)) break;
                if (label.empty()) break;
                FatError err = vol->set_label(label);
                if (err == FatError::None) break;
                sh.print("Invalid characters in volume label\r\n");
            }
        }
    }
    sh.printf("\r\n%12llu bytes total disk space\r\n",
              (unsigned long long)res.clusters * res.sectors_per_cluster * 512);
    if (system_bytes) sh.printf("%12llu bytes used by system\r\n", (unsigned long long)system_bytes);
    if (res.bytes_bad) sh.printf("%12llu bytes in bad sectors\r\n", (unsigned long long)res.bytes_bad);
    sh.printf("%12llu bytes available on disk\r\n\r\n",
              (unsigned long long)(res.bytes_available - system_bytes));
    return status;
}

}  // namespace

int format(Shell& sh, const CommandLine&, const Arguments& a) {
    Machine& m = sh.machine();
    Drives& drives = m.dos().drives();
    FormatRequest rq;
    if (!parse_format(sh, a, rq)) return 1;
    char letter = rq.letter;

    // The system comes from drive A: before anything is formatted, so that
    // A: itself can be the target.
    std::vector<SystemFile> sys;
    uint8_t boot[512];
    std::memcpy(boot, boot::plain_boot, 512);
    if (rq.system && !read_system(sh, sys, boot)) return 1;

    if (rq.diskette) {
        sh.printf("Insert new diskette for drive %c:\r\nand press ENTER when ready...", letter);
        if (!wait_enter(sh)) return 1;
    } else {
        sh.printf("\r\nAll data on fixed disk drive %c: will be lost!\r\n", letter);
        if (!ask_yes_no(sh, "Proceed with Format (Y/N)? ")) return 1;
    }

    BlockDevice* dev = drives.device(rq.drive);
    if (!dev) {
        if (rq.diskette)
            sh.printf("\r\nNot ready: no diskette in drive %c:\r\nFormat terminated\r\n", letter);
        else
            sh.printf("\r\nDrive %c: cannot be formatted\r\nFormat terminated\r\n", letter);
        return 1;
    }
    fat::FormatOptions opt;
    if (!plan_format(sh, rq, *dev, boot, sys, opt)) return 1;

    if (rq.diskette) {
        sh.print("\r\nFormatting...");
    } else if (!verify_tracks(sh, *dev, opt)) {
        sh.print("\r\nInvalid media or Track 0 bad - disk unusable\r\nFormat terminated\r\n");
        return 1;
    }
    fat::FormatResult res;
    FatError err = fat::format(*dev, opt, &res);
    m.note_activity();
    if (err != FatError::None) {
        if (err == FatError::WriteProtected)
            sh.printf("\r\nThe diskette in drive %c: is write protected\r\n", letter);
        else if (err == FatError::DeviceError)
            sh.print("\r\nThe system area of the disk cannot be written (does the disk need a "
                     "physical format?)\r\n");
        else
            sh.printf("\r\n%s\r\n", fat::message(err));
        sh.print("Format terminated\r\n");
        return 1;
    }
    sh.print("Format complete\r\n");
    return finish_format(sh, rq, sys, res);
}

namespace {

// DISKCOPY [s: [t:]]: the source and target drives (the current drive for
// none given, the source again for one); both must be diskette drives.
// Prints why and returns false otherwise.
bool diskcopy_drives(Shell& sh, const Arguments& a, int& source, int& target) {
    Machine& m = sh.machine();
    Drives& drives = m.dos().drives();
    std::vector<int> ds;
    for (const auto& w : a.words) {
        if (w.size() != 2 || w[1] != ':' || !std::isalpha(static_cast<unsigned char>(w[0]))) {
            sh.print("Invalid parameter\r\n");
            return false;
        }
        ds.push_back(std::toupper(static_cast<unsigned char>(w[0])) - 'A');
    }
    if (ds.empty()) ds.push_back(drives.current());
    if (ds.size() == 1) ds.push_back(ds[0]);
    if (ds.size() > 2 || !a.switches.empty()) {
        sh.print("Invalid parameter\r\n");
        return false;
    }
    for (int d : ds)
        if (!drives.is_diskette(d) || m.disks().diskette_drive_type(d) == FD_NONE) {
            sh.print(INVALID_DRIVE);
            sh.print("Specified drive does not exist\r\nor is non-removable\r\n");
            return false;
        }
    source = ds[0], target = ds[1];
    return true;
}

// The diskette in `drive` once the operator is ready: null after the
// message when there is none.
BlockDevice* ask_for_diskette(Shell& sh, const char* which, int drive) {
    const char letter = char('A' + drive);
    sh.printf("\r\nInsert %s diskette in drive %c:\r\nPress ENTER when ready...", which, letter);
    if (!wait_enter(sh)) return nullptr;
    BlockDevice* dev = sh.machine().disks().diskette(drive);
    if (!dev) sh.printf("\r\nNot ready: no diskette in drive %c:\r\nCopy process ended\r\n", letter);
    return dev;
}

// The whole source diskette into `image`, in one read.
bool read_source(Shell& sh, int drive, std::vector<uint8_t>& image) {
    Machine& m = sh.machine();
    BlockDevice* dev = ask_for_diskette(sh, "SOURCE", drive);
    if (!dev) return false;
    DiskGeometry g = m.disks().diskette_geometry(drive);
    uint32_t n = dev->sector_count();
    image.assign(size_t(n) * SECTOR_SIZE, 0);
    sh.printf("\r\nCopying %d tracks\r\n%d sectors per track, %d side(s)\r\n", g.cylinders, g.sectors, g.heads);
    if (int st = dev->read(0, n, image.data()); st != 0) {
        sh.printf("\r\nUnrecoverable read error on drive %c: (status %02X)\r\nCopy process ended\r\n",
                  char('A' + drive), st);
        return false;
    }
    m.note_activity();
    return true;
}

// `image` onto a target diskette of the same size, in one write.
bool write_target(Shell& sh, int drive, const std::vector<uint8_t>& image) {
    const char dst = char('A' + drive);
    BlockDevice* out = ask_for_diskette(sh, "TARGET", drive);
    if (!out) return false;
    const uint32_t n = uint32_t(image.size() / SECTOR_SIZE);
    if (out->sector_count() != n) {
        sh.print("\r\nThe target diskette is not of the size of the source diskette\r\n"
                 "Copy process ended\r\n");
        return false;
    }
    if (int st = out->write(0, n, image.data()); st != 0) {
        if (st == 0x03)
            sh.printf("\r\nThe diskette in drive %c: is write protected\r\n", dst);
        else
            sh.printf("\r\nUnrecoverable write error on drive %c: (status %02X)\r\n", dst, st);
        sh.print("Copy process ended\r\n");
        return false;
    }
    sh.machine().note_activity();
    return true;
}

}  // namespace

int diskcopy(Shell& sh, const CommandLine&, const Arguments& a) {
    int source = 0, target = 0;
    if (!diskcopy_drives(sh, a, source, target)) return 1;
    std::vector<uint8_t> image;
    if (!read_source(sh, source, image) || !write_target(sh, target, image)) return 1;
    sh.print("\r\nCopy complete\r\n");
    return 0;
}

}  // namespace pc::cmd
