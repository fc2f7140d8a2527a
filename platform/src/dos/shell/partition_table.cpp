// Partition table editing for FDISK: pure functions on a master boot record
// and the BIOS geometry of the disk.
#include <algorithm>
#include <cstring>

#include "dos/shell/boot_code.h"
#include "pc/byte_order.h"
#include "pc/hw/mbr.h"
#include "pc/shell.h"

namespace pc::fdisk {

using namespace hw;

namespace {
// A FAT of 12 bits holds at most 4084 clusters of 8 sectors on a fixed disk;
// FORMAT switches to 16 bits from this size on.
constexpr uint32_t FAT16_FROM = 32680;

// The boot signature, without which a sector holds no table.
bool signed_sector(const uint8_t* s) { return s[MBR_SIGNATURE] == MBR_SIGNATURE_0 && s[MBR_SIGNATURE + 1] == MBR_SIGNATURE_1; }
void sign(uint8_t* s) {
    s[MBR_SIGNATURE] = MBR_SIGNATURE_0;
    s[MBR_SIGNATURE + 1] = MBR_SIGNATURE_1;
}
}  // namespace

Table read_table(const uint8_t mbr[512]) {
    Table t{};
    if (!signed_sector(mbr)) return t;
    for (int i = 0; i < MBR_ENTRIES; ++i) {
        const uint8_t* e = mbr + MBR_TABLE + MBR_ENTRY_SIZE * i;
        t[i].boot = e[MBR_BOOT];
        t[i].sys = e[MBR_SYSTEM];
        t[i].first = get_le32(e + MBR_FIRST);
        t[i].count = get_le32(e + MBR_COUNT);
    }
    return t;
}

std::array<uint8_t, 3> chs_bytes(uint32_t lba, const Geometry& g) {
    uint32_t spc = g.cylinder_sectors();
    if (spc == 0 || g.sectors == 0) return {0, 0, 0};
    uint32_t cyl = lba / spc;
    uint32_t head = (lba % spc) / g.sectors;
    uint32_t sec = lba % g.sectors + 1;
    if (cyl > 1023) {  // beyond what int 13h can address
        cyl = 1023;
        head = g.heads - 1;
        sec = g.sectors;
    }
    return {uint8_t(head), uint8_t((sec & 0x3F) | ((cyl >> 2) & 0xC0)), uint8_t(cyl & 0xFF)};
}

namespace {
// One table entry: the CHS fields of the sectors `first` to `first + count
// - 1` (whole-disk numbers), `rel` the start as the table counts it.
void put_entry(uint8_t* e, uint8_t boot, uint8_t sys, uint32_t first, uint32_t count, uint32_t rel,
               const Geometry& g) {
    e[MBR_BOOT] = boot;
    const auto s = chs_bytes(first, g);
    const auto l = chs_bytes(first + count - 1, g);
    std::copy(s.begin(), s.end(), e + MBR_START_CHS);
    e[MBR_SYSTEM] = sys;
    std::copy(l.begin(), l.end(), e + MBR_END_CHS);
    put_le32(e + MBR_FIRST, rel);
    put_le32(e + MBR_COUNT, count);
}
}  // namespace

void build_mbr(const Table& t, const Geometry& g, uint8_t out[512]) {
    std::memset(out, 0, 512);
    std::memcpy(out, boot::master_boot, std::min<unsigned>(boot::master_boot_size, MBR_TABLE));
    for (int i = 0; i < MBR_ENTRIES; ++i)
        if (t[i].used())
            put_entry(out + MBR_TABLE + MBR_ENTRY_SIZE * i, t[i].boot, t[i].sys, t[i].first, t[i].count, t[i].first, g);
    sign(out);
}

uint8_t dos_sys_ind(uint32_t sectors) { return sectors < FAT16_FROM ? MBR_SYS_FAT12 : MBR_SYS_FAT16; }

std::pair<uint32_t, uint32_t> cylinder_span(const Entry& e, const Geometry& g) {
    uint32_t spc = std::max<uint32_t>(1, g.cylinder_sectors());
    uint32_t last = e.count ? e.first + e.count - 1 : e.first;
    return {e.first / spc, last / spc};
}

std::pair<uint32_t, uint32_t> largest_free(const Table& t, const Geometry& g) {
    std::vector<bool> taken(g.cylinders, false);
    for (const Entry& e : t) {
        if (!e.used()) continue;
        auto [a, b] = cylinder_span(e, g);
        for (uint32_t c = a; c <= b && c < g.cylinders; ++c) taken[c] = true;
    }
    uint32_t best_start = 0, best_len = 0;
    for (uint32_t c = 0; c < g.cylinders;) {
        if (taken[c]) {
            ++c;
            continue;
        }
        uint32_t start = c;
        while (c < g.cylinders && !taken[c]) ++c;
        if (c - start > best_len) best_start = start, best_len = c - start;
    }
    return {best_start, best_len};
}

uint32_t cylinders_for_mb(uint32_t mb, const Geometry& g) {
    uint64_t spc = std::max<uint32_t>(1, g.cylinder_sectors());
    uint64_t want = uint64_t(mb) * 2048;  // sectors
    return uint32_t(std::max<uint64_t>(1, want / spc));
}

uint32_t mb_of(uint64_t sectors) { return uint32_t((sectors + 1024) / 2048); }

namespace {
// A new entry of `cylinders` cylinders (0 or more than there are: all) in
// the largest free run and the first unused entry; -1 with `error`.
int place_entry(Table& t, const Geometry& g, uint32_t cylinders, uint8_t sys, std::string& error);
}  // namespace

int create_primary(Table& t, const Geometry& g, uint32_t cylinders, std::string& error) {
    for (const Entry& e : t)
        if (e.used() && mbr_is_dos(e.sys)) {
            error = "This disk has a primary DOS partition already.";
            return -1;
        }
    int slot = place_entry(t, g, cylinders, 0, error);
    if (slot >= 0) t[slot].sys = dos_sys_ind(t[slot].count);
    return slot;
}

int extended_entry(const Table& t) {
    for (int i = 0; i < MBR_ENTRIES; ++i)
        if (t[i].used() && t[i].sys == MBR_SYS_EXTENDED) return i;
    return -1;
}

int create_extended(Table& t, const Geometry& g, uint32_t cylinders, bool first_disk, std::string& error) {
    if (extended_entry(t) >= 0) {
        error = "This disk has an extended DOS partition already.";
        return -1;
    }
    if (first_disk && std::none_of(t.begin(), t.end(), [](const Entry& e) { return e.used() && mbr_is_dos(e.sys); })) {
        error = "The first fixed disk needs its primary DOS partition first.";
        return -1;
    }
    return place_entry(t, g, cylinders, MBR_SYS_EXTENDED, error);
}

std::pair<uint32_t, uint32_t> largest_free(const Chain& c, const Entry& ext, const Geometry& g) {
    const uint32_t spc = std::max<uint32_t>(1, g.cylinder_sectors());
    auto [a, b] = cylinder_span(ext, g);
    std::vector<bool> taken(b - a + 1, false);
    for (const Logical& l : c)
        for (uint32_t cyl = l.area / spc; cyl <= (l.end() - 1) / spc; ++cyl)
            if (cyl >= a && cyl <= b) taken[cyl - a] = true;
    uint32_t best_start = 0, best_len = 0;
    for (uint32_t i = 0; i < taken.size();) {
        if (taken[i]) {
            ++i;
            continue;
        }
        uint32_t start = i;
        while (i < taken.size() && !taken[i]) ++i;
        if (i - start > best_len) best_start = a + start, best_len = i - start;
    }
    return {best_start, best_len};
}

int create_logical(Chain& c, const Entry& ext, const Geometry& g, uint32_t cylinders, std::string& error) {
    auto [start, len] = largest_free(c, ext, g);
    const uint32_t spc = g.cylinder_sectors();
    if (len == 0 || g.sectors == 0) {
        error = "The extended DOS partition has no free space left.";
        return -1;
    }
    if (cylinders == 0 || cylinders > len) cylinders = len;
    const uint32_t area = std::max(start * spc, ext.first);
    const uint32_t end = std::min((start + cylinders) * spc, ext.first + ext.count);
    if (end <= area + g.sectors) {
        error = "The extended DOS partition has no free space left.";
        return -1;
    }
    Logical l{area, area + g.sectors, end - area - g.sectors, 0};
    l.sys = dos_sys_ind(l.count);
    auto at = std::find_if(c.begin(), c.end(), [&](const Logical& o) { return o.area > area; });
    const auto placed = c.insert(at, l);
    return int(placed - c.begin());
}

Chain read_chain(const Entry& ext, const std::function<bool(uint32_t lba, uint8_t out[512])>& read) {
    Chain out;
    const uint64_t ext_end = uint64_t(ext.first) + ext.count;
    std::vector<uint32_t> seen;
    uint32_t ebr = ext.first;
    uint8_t s[512];
    while (out.size() < 24 && ebr >= ext.first && ebr < ext_end &&
           std::find(seen.begin(), seen.end(), ebr) == seen.end()) {
        seen.push_back(ebr);
        if (!read(ebr, s) || !signed_sector(s)) break;
        uint32_t next = 0;
        bool drive = false;
        for (int i = 0; i < MBR_ENTRIES; ++i) {
            const uint8_t* e = s + MBR_TABLE + MBR_ENTRY_SIZE * i;
            const uint32_t rel = get_le32(e + MBR_FIRST), count = get_le32(e + MBR_COUNT);
            if (e[MBR_SYSTEM] == MBR_SYS_EXTENDED) {
                if (next == 0) next = rel;
            } else if (e[MBR_SYSTEM] != 0 && !drive && count) {
                drive = true;
                if (uint64_t(ebr) + rel + count <= ext_end) out.push_back(Logical{ebr, ebr + rel, count, e[MBR_SYSTEM]});
            }
        }
        if (next == 0) break;
        ebr = uint32_t(std::min<uint64_t>(uint64_t(ext.first) + next, ext_end));
    }
    return out;
}

std::vector<std::pair<uint32_t, std::array<uint8_t, 512>>> build_chain(const Chain& c, const Entry& ext,
                                                                       const Geometry& g) {
    // The records: one at the partition's start (with its drive, or none),
    // then one at each further drive's area.
    std::vector<std::pair<uint32_t, const Logical*>> records;
    if (c.empty() || c.front().area != ext.first) records.push_back({ext.first, nullptr});
    for (const Logical& l : c) records.push_back({l.area, &l});
    std::vector<std::pair<uint32_t, std::array<uint8_t, 512>>> out;
    for (size_t i = 0; i < records.size(); ++i) {
        std::array<uint8_t, 512> s{};
        const auto [lba, drive] = records[i];
        if (drive) put_entry(s.data() + MBR_TABLE, 0, drive->sys, drive->first, drive->count, drive->first - lba, g);
        if (i + 1 < records.size()) {
            const auto [next, next_drive] = records[i + 1];
            put_entry(s.data() + MBR_TABLE + MBR_ENTRY_SIZE, 0, MBR_SYS_EXTENDED, next, next_drive->end() - next,
                      next - ext.first, g);
        }
        sign(s.data());
        out.push_back({lba, s});
    }
    return out;
}

namespace {
int place_entry(Table& t, const Geometry& g, uint32_t cylinders, uint8_t sys, std::string& error) {
    int slot = -1;
    for (int i = 0; i < MBR_ENTRIES && slot < 0; ++i)
        if (!t[i].used()) slot = i;
    if (slot < 0) {
        error = "All four partition entries are in use.";
        return -1;
    }
    auto [start, len] = largest_free(t, g);
    if (len == 0 || g.sectors == 0) {
        error = "There is no free space left on this disk.";
        return -1;
    }
    if (cylinders == 0 || cylinders > len) cylinders = len;
    uint32_t spc = g.cylinder_sectors();
    uint32_t first = start * spc;
    uint32_t end = (start + cylinders) * spc;  // one past the last sector
    if (start == 0) first = g.sectors;          // the first track is the boot record's
    if (end <= first) {
        error = "There is no free space left on this disk.";
        return -1;
    }
    Entry& e = t[slot];
    e = Entry{};
    e.first = first;
    e.count = end - first;
    e.sys = sys;
    return slot;
}
}  // namespace

bool set_active(Table& t, int index) {
    if (index < 0 || index > 3 || !t[index].used()) return false;
    for (int i = 0; i < MBR_ENTRIES; ++i) t[i].boot = (i == index) ? MBR_ACTIVE : 0;
    return true;
}

bool remove(Table& t, int index) {
    if (index < 0 || index > 3 || !t[index].used()) return false;
    t[index] = Entry{};
    return true;
}

}  // namespace pc::fdisk
