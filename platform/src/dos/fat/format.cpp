// A fresh FAT12/FAT16 volume, laid out as DOS 3.30 lays out its volumes.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "dos/fat/layout.h"
#include "pc/byte_order.h"
#include "pc/fat.h"

namespace pc::fat {

namespace {

struct Diskette {
    uint32_t sectors;
    uint8_t media, spc;
    uint16_t root, spf, spt, heads;
};
constexpr Diskette DISKETTES[] = {
    {320, 0xFE, 1, 64, 1, 8, 1},     // 160 KB
    {360, 0xFC, 1, 64, 2, 9, 1},     // 180 KB
    {640, 0xFF, 2, 112, 1, 8, 2},    // 320 KB
    {720, 0xFD, 2, 112, 2, 9, 2},    // 360 KB
    {1440, 0xF9, 2, 112, 3, 9, 2},   // 720 KB
    {2400, 0xF9, 1, 224, 7, 15, 2},  // 1.2 MB
    {2880, 0xF0, 1, 224, 9, 18, 2},  // 1.44 MB
};

// Our boot sector when the caller gives none: jump past the extended
// parameter block to a halt loop.
void default_boot(uint8_t* b) {
    std::memset(b, 0, SECTOR_SIZE);
    b[0] = 0xEB;
    b[1] = 0x3C;
    b[2] = 0x90;
    std::memcpy(b + 3, "QEVPC3.3", 8);
    const uint8_t code[] = {0xFA, 0xF4, 0xEB, 0xFD};  // cli; hlt; jmp $-1
    std::memcpy(b + 0x3E, code, sizeof code);
}

#define TRY_FMT(expr)                        \
    do {                                     \
        FatError e_ = (expr);                \
        if (e_ != FatError::None) return e_; \
    } while (0)

}  // namespace

uint32_t boot_code_start(const uint8_t* b) {
    if (b[0] == 0xEB) return 2u + b[1];
    if (b[0] == 0xE9) return (3u + (b[1] | (b[2] << 8))) & 0xFFFF;
    return 0;
}

uint32_t parameter_block_end(uint32_t total, uint32_t hidden) { return total >= 65536 || hidden > 0xFFFF ? 0x24 : 0x1E; }

uint32_t volume_serial_of(const uint8_t boot[SECTOR_SIZE]) {
    return boot[38] == 0x29 ? get_le32(boot + 39) : 0;
}

uint32_t volume_serial(int year, int month, int day, int hour, int minute, int second, int hundredths) {
    uint32_t low = ((uint32_t(month) << 8 | uint32_t(day)) + (uint32_t(second) << 8 | uint32_t(hundredths))) & 0xFFFF;
    uint32_t high = ((uint32_t(hour) << 8 | uint32_t(minute)) + uint32_t(year)) & 0xFFFF;
    return high << 16 | low;
}

namespace {

FatError dev_error(int st) { return st == 0x03 ? FatError::WriteProtected : FatError::DeviceError; }

// The label checked and the layout of the volume: a diskette's from the
// table of sizes, a fixed disk's worked out from its size.
FatError plan_layout(const FormatOptions& opt, uint32_t total, Geometry& g) {
    if (opt.label.size() > 11) return FatError::BadName;
    for (char c : opt.label)
        if (c != ' ' && !name_char_ok(static_cast<unsigned char>(c))) return FatError::BadName;
    if (!opt.label.empty() && opt.label[0] == ' ') return FatError::BadName;
    g.reserved = 1;
    g.nfats = 2;
    g.total = total;
    if (!opt.fixed_disk) {
        const Diskette* d = nullptr;
        for (const auto& k : DISKETTES)
            if (k.sectors == total) d = &k;
        if (!d) return FatError::NoFilesystem;
        g.media = d->media;
        g.spc = d->spc;
        g.root_entries = d->root;
        g.spf = d->spf;
        g.spt = d->spt;
        g.heads = d->heads;
    } else {
        if (total < (opt.sectors_per_cluster ? 16u : 64u)) return FatError::NoFilesystem;
        g.media = 0xF8;
        g.root_entries = opt.root_entries ? uint16_t((opt.root_entries + 15) / 16 * 16) : 512;
        bool fat12 = opt.sectors_per_cluster ? total / opt.sectors_per_cluster < 4085 : total < 32680;
        if (fat12)
            g.spc = 8;
        else if (total <= 262144)
            g.spc = 4;
        else if (total <= 524288)
            g.spc = 8;
        else if (total <= 1048576)
            g.spc = 16;
        else if (total <= 2097152)
            g.spc = 32;
        else
            g.spc = 64;
        if (opt.sectors_per_cluster) g.spc = opt.sectors_per_cluster;
        int bits = fat12 ? 12 : 16;
        uint32_t root_secs = g.root_entries * 32 / SECTOR_SIZE;
        g.spf = 1;
        for (int i = 0; i < 64; ++i) {
            uint32_t sys = g.reserved + g.nfats * g.spf + root_secs;
            if (sys >= total) return FatError::NoFilesystem;
            uint32_t clusters = (total - sys) / g.spc;
            uint64_t bytes = bits == 12 ? (uint64_t(clusters + 2) * 3 + 1) / 2 : uint64_t(clusters + 2) * 2;
            uint32_t need = uint32_t((bytes + SECTOR_SIZE - 1) / SECTOR_SIZE);
            if (need <= g.spf) break;
            g.spf = need;
        }
        g.spt = opt.sectors_per_track ? opt.sectors_per_track : 17;
        g.heads = opt.heads ? opt.heads : 4;
    }
    return FatError::None;
}

// The BIOS parameter block of layout `g` (bytes 11-29; 30-35 too where the
// code leaves room for them, as it does wherever the volume needs the
// 32-bit counts) over the boot sector's jump and code.
void put_parameter_block(const FormatOptions& opt, const Geometry& g, uint32_t total, uint32_t code,
                         uint8_t* boot) {
    put_le16(boot + 11, SECTOR_SIZE);
    boot[13] = uint8_t(g.spc);
    put_le16(boot + 14, g.reserved);
    boot[16] = uint8_t(g.nfats);
    put_le16(boot + 17, g.root_entries);
    put_le16(boot + 19, total < 65536 ? total : 0);
    boot[21] = g.media;
    put_le16(boot + 22, g.spf);
    put_le16(boot + 24, g.spt);
    put_le16(boot + 26, g.heads);
    put_le16(boot + 28, opt.hidden_sectors & 0xFFFF);
    if (code >= 0x24) {
        put_le16(boot + 30, opt.hidden_sectors >> 16);
        put_le32(boot + 32, total < 65536 ? 0 : total);
    }
}

// The extended parameter block (bytes 36-61, where the code starts at 62
// or later): drive number, signature 29h, the serial (`opt.serial`, else
// derived from the stamp), the label ("NO NAME" for none) and the FAT's
// kind.
void put_extended_block(const FormatOptions& opt, int fat_bits, uint8_t* boot) {
    boot[36] = opt.fixed_disk ? 0x80 : 0x00;
    boot[37] = 0;
    boot[38] = 0x29;
    uint32_t serial = opt.serial;
    if (!serial) {
        const Stamp& st = opt.stamp;
        serial = volume_serial(1980 + (st.date >> 9), (st.date >> 5) & 15, st.date & 31, st.time >> 11,
                               (st.time >> 5) & 63, (st.time & 31) * 2, 0);
    }
    put_le32(boot + 39, serial);
    char label[11];
    std::memset(label, ' ', 11);
    if (opt.label.empty())
        std::memcpy(label, "NO NAME    ", 11);
    else
        for (size_t i = 0; i < opt.label.size() && i < 11; ++i)
            label[i] = char(std::toupper(static_cast<unsigned char>(opt.label[i])));
    std::memcpy(boot + 43, label, 11);
    std::memcpy(boot + 54, fat_bits == 12 ? "FAT12   " : "FAT16   ", 8);
}

// The boot sector with its parameter block for layout `g`, checked the way a
// mount will read it (`check` is what that mount sees).
FatError make_boot_sector(const FormatOptions& opt, const Geometry& g, uint32_t total, uint8_t* boot,
                          Geometry& check) {
    if (opt.boot_sector && boot_code_start(opt.boot_sector) >= parameter_block_end(total, opt.hidden_sectors))
        std::memcpy(boot, opt.boot_sector, SECTOR_SIZE);
    else
        default_boot(boot);
    const uint32_t code = boot_code_start(boot);
    put_parameter_block(opt, g, total, code, boot);
    // Boot code without the extended block reads from the drive in 1FDh.
    constexpr size_t DRIVE_BYTE = 0x1FD;
    if (code < 0x3E && (boot[DRIVE_BYTE] == 0x00 || boot[DRIVE_BYTE] == 0x80))
        boot[DRIVE_BYTE] = opt.fixed_disk ? 0x80 : 0x00;

    // Check the layout the way a mount will, so that format never writes a
    // volume it would itself refuse.
    std::string why;
    boot[510] = 0x55;
    boot[511] = 0xAA;
    FatError e = parse_boot_sector(boot, total, check, why);
    if (e != FatError::None) return FatError::NoFilesystem;
    if (opt.fixed_disk && !opt.sectors_per_cluster && check.bits != (total < 32680 ? 12 : 16))
        return FatError::NoFilesystem;
    if (code >= 0x3E) put_extended_block(opt, check.bits, boot);
    return FatError::None;
}

// The clusters holding the bad sectors of the data area, each once.
std::vector<uint32_t> bad_clusters(const FormatOptions& opt, const Geometry& check) {
    std::vector<uint32_t> out;
    for (uint32_t lba : opt.bad_sectors) {
        if (lba < check.data_lba) continue;
        const uint32_t c = 2 + (lba - check.data_lba) / check.spc;
        if (c < check.clusters + 2) out.push_back(c);
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// Entry `c` of a FAT of `bits` bits.
void put_fat_entry(uint8_t* fat, int bits, uint32_t c, uint32_t v) {
    if (bits == 16) {
        put_le16(fat + size_t(c) * 2, uint16_t(v));
        return;
    }
    uint8_t* p = fat + size_t(c) * 3 / 2;
    if (c & 1) {
        p[0] = uint8_t((p[0] & 0x0F) | ((v << 4) & 0xF0));
        p[1] = uint8_t(v >> 4);
    } else {
        p[0] = uint8_t(v);
        p[1] = uint8_t((p[1] & 0xF0) | ((v >> 8) & 0x0F));
    }
}

// One FAT of the new volume into `fat` (`g.spf` sectors of zeros): the
// media byte and the end marks of clusters 0 and 1, the bad clusters marked.
void fill_fat(uint8_t* fat, const Geometry& g, const Geometry& check, const std::vector<uint32_t>& bad) {
    const uint32_t bad_mark = check.bits == 16 ? 0xFFF7 : 0xFF7;
    fat[0] = g.media;
    fat[1] = 0xFF;
    fat[2] = 0xFF;
    if (check.bits == 16) fat[3] = 0xFF;
    for (uint32_t c : bad) put_fat_entry(fat, check.bits, c, bad_mark);
}

// The new root's first sector into `sector` (zeros): the label entry, if
// any.  The label goes into the root with the rest of the system area, so
// that the boot sector (written last) never names a label the root does not
// hold.
void fill_root_first(uint8_t* sector, const FormatOptions& opt) {
    if (opt.label.empty()) return;
    uint8_t* e = sector;
    std::memset(e, ' ', 11);
    for (size_t i = 0; i < opt.label.size(); ++i)
        e[i] = uint8_t(std::toupper(static_cast<unsigned char>(opt.label[i])));
    e[11] = ATTR_VOLUME;
    // Stamped in the creation, access and modification fields, as every
    // entry the volume module writes.
    put_le16(e + 14, opt.stamp.time);
    put_le16(e + 16, opt.stamp.date);
    put_le16(e + 18, opt.stamp.date);
    put_le16(e + 22, opt.stamp.time);
    put_le16(e + 24, opt.stamp.date);
}

// Writes the system area over what the disk holds, in the order fat.h
// gives, the boot sector (`boot`) last.  The FATs are alike; the rest of the
// root is zeros.
FatError write_system_area(BlockDevice& dev, const FormatOptions& opt, const Geometry& g, const Geometry& check,
                           uint32_t total, const uint8_t* boot, const std::vector<uint32_t>& bad) {
    auto status = [](int st) { return st ? dev_error(st) : FatError::None; };
    uint8_t new_first[SECTOR_SIZE] = {};
    fill_root_first(new_first, opt);
    // What the disk holds now decides the order (see fat.h): the old volume
    // passes through consistent states (files lost, FATs emptied) when the
    // layout is the same, else it stops being recognisable first.
    uint8_t old_boot[SECTOR_SIZE] = {};
    Geometry old;
    std::string old_why;
    bool same = dev.read(0, 1, old_boot) == 0 &&
                parse_boot_sector(old_boot, total, old, old_why) == FatError::None &&
                old.reserved == check.reserved && old.nfats == check.nfats && old.spf == check.spf &&
                old.root_entries == check.root_entries && old.spc == check.spc &&
                old.total == check.total;
    if (same) {
        // The root emptied but for the old label entry (the boot sector
        // still names it), then the FATs, then the new label, then the
        // boot sector: only between the last two writes do the two labels
        // disagree.  One buffer serves the root and then each FAT.
        std::vector<uint8_t> buf(size_t(std::max(check.root_secs, uint32_t(g.spf))) * SECTOR_SIZE);
        uint8_t first[SECTOR_SIZE] = {};
        const size_t root_bytes = size_t(check.root_secs) * SECTOR_SIZE;
        if (dev.read(check.root_lba, check.root_secs, buf.data()) == 0) {
            for (size_t o = 0; o < root_bytes && buf[o] != 0; o += 32)
                if (buf[o] != 0xE5 && (buf[o + 11] & 0x18) == ATTR_VOLUME && buf[o + 11] != 0x0F) {
                    std::memcpy(first, &buf[o], 32);
                    break;
                }
        }
        // The emptied root in one write: the old label's sector, the rest
        // as the new root has it (zeros).
        std::memset(buf.data(), 0, root_bytes);
        std::memcpy(buf.data(), first, SECTOR_SIZE);
        if (int st = dev.write(check.root_lba, check.root_secs, buf.data())) return dev_error(st);
        std::memset(buf.data(), 0, size_t(g.spf) * SECTOR_SIZE);
        fill_fat(buf.data(), g, check, bad);
        for (uint32_t k = 0; k < g.nfats; ++k) TRY_FMT(status(dev.write(g.reserved + k * g.spf, g.spf, buf.data())));
        if (std::memcmp(first, new_first, SECTOR_SIZE) != 0) TRY_FMT(status(dev.write(check.root_lba, 1, new_first)));
    } else {
        if (old_boot[0] == 0xEB || old_boot[0] == 0xE9) {
            uint8_t wiped[SECTOR_SIZE];
            std::memcpy(wiped, old_boot, SECTOR_SIZE);
            wiped[0] = 0;
            if (int st = dev.write(0, 1, wiped)) return dev_error(st);
        }
        // Everything after the boot sector in one write.
        std::vector<uint8_t> area(size_t(check.data_lba - 1) * SECTOR_SIZE, 0);
        for (uint32_t k = 0; k < g.nfats; ++k) fill_fat(&area[size_t(g.reserved - 1 + k * g.spf) * SECTOR_SIZE], g, check, bad);
        std::memcpy(&area[size_t(check.root_lba - 1) * SECTOR_SIZE], new_first, SECTOR_SIZE);
        TRY_FMT(status(dev.write(1, check.data_lba - 1, area.data())));
    }
    TRY_FMT(status(dev.write(0, 1, boot)));
    return FatError::None;
}

}  // namespace

FatError format(BlockDevice& dev, const FormatOptions& opt, FormatResult* result) {
    if (dev.read_only()) return FatError::WriteProtected;
    uint32_t total = dev.sector_count();
    Geometry g;
    TRY_FMT(plan_layout(opt, total, g));
    uint8_t boot[SECTOR_SIZE];
    Geometry check;
    TRY_FMT(make_boot_sector(opt, g, total, boot, check));
    for (uint32_t lba : opt.bad_sectors)
        if (lba < check.data_lba) return FatError::DeviceError;  // the system area cannot hold
    const std::vector<uint32_t> bad = bad_clusters(opt, check);

    // The host's blocks for the system area and the files that follow it
    // (FORMAT /S), before anything is written.
    uint64_t after = 0;
    for (uint32_t n : opt.files_after)
        after += (uint64_t(n) + check.cluster_bytes() - 1) / check.cluster_bytes() * check.spc;
    after = std::min<uint64_t>(after, total - check.data_lba);
    if (int st = dev.reserve(0, check.data_lba + uint32_t(after))) return dev_error(st);

    TRY_FMT(write_system_area(dev, opt, g, check, total, boot, bad));

    if (result) {
        result->fat_bits = check.bits;
        result->total_sectors = total;
        result->sectors_per_cluster = check.spc;
        result->clusters = check.clusters;
        result->bytes_bad = uint64_t(bad.size()) * check.cluster_bytes();
        result->bytes_available = uint64_t(check.clusters - bad.size()) * check.cluster_bytes();
    }
    return FatError::None;
}

FatError settle_fats(BlockDevice& dev, uint32_t* repaired) {
    if (repaired) *repaired = 0;
    if (dev.read_only() || dev.sector_count() == 0) return FatError::None;
    uint8_t boot[SECTOR_SIZE];
    if (dev.read(0, 1, boot) != 0) return FatError::DeviceError;
    Geometry g;
    std::string why;
    if (parse_boot_sector(boot, dev.sector_count(), g, why) != FatError::None) return FatError::None;
    if (g.nfats < 2) return FatError::None;
    // Whole copies at a time (a FAT is at most 256 sectors here).
    std::vector<uint8_t> first(size_t(g.spf) * SECTOR_SIZE), other(first.size());
    if (dev.read(g.reserved, g.spf, first.data()) != 0) return FatError::None;
    for (uint32_t k = 1; k < g.nfats; ++k) {
        uint32_t at = g.reserved + k * g.spf;
        if (dev.read(at, g.spf, other.data()) != 0) continue;
        for (uint32_t i = 0; i < g.spf; ++i) {
            const uint8_t* a = first.data() + size_t(i) * SECTOR_SIZE;
            if (std::memcmp(a, other.data() + size_t(i) * SECTOR_SIZE, SECTOR_SIZE) == 0) continue;
            if (int st = dev.write(at + i, 1, a)) return st == 0x03 ? FatError::WriteProtected : FatError::DeviceError;
            if (repaired) ++*repaired;
        }
    }
    return FatError::None;
}

}  // namespace pc::fat
