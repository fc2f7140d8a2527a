// Partition table editing for FDISK: pure functions on a master boot record
// and the BIOS geometry of the disk.
#include <algorithm>
#include <cstring>

#include "dos/shell/boot_code.h"
#include "pc/shell.h"

namespace pc::fdisk {

namespace {
uint32_t get32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
// A FAT of 12 bits holds at most 4084 clusters of 8 sectors on a fixed disk;
// FORMAT switches to 16 bits from this size on.
constexpr uint32_t FAT16_FROM = 32680;
}  // namespace

Table read_table(const uint8_t mbr[512]) {
    Table t{};
    if (mbr[510] != 0x55 || mbr[511] != 0xAA) return t;
    for (int i = 0; i < 4; ++i) {
        const uint8_t* e = mbr + 446 + 16 * i;
        t[i].boot = e[0];
        t[i].sys = e[4];
        t[i].first = get32(e + 8);
        t[i].count = get32(e + 12);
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

void build_mbr(const Table& t, const Geometry& g, uint8_t out[512]) {
    std::memset(out, 0, 512);
    std::memcpy(out, boot::master_boot, std::min<unsigned>(boot::master_boot_size, 446));
    for (int i = 0; i < 4; ++i) {
        uint8_t* e = out + 446 + 16 * i;
        if (!t[i].used()) continue;
        e[0] = t[i].boot;
        auto s = chs_bytes(t[i].first, g);
        auto l = chs_bytes(t[i].first + t[i].count - 1, g);
        e[1] = s[0], e[2] = s[1], e[3] = s[2];
        e[4] = t[i].sys;
        e[5] = l[0], e[6] = l[1], e[7] = l[2];
        put32(e + 8, t[i].first);
        put32(e + 12, t[i].count);
    }
    out[510] = 0x55;
    out[511] = 0xAA;
}

uint8_t dos_sys_ind(uint32_t sectors) { return sectors < FAT16_FROM ? 0x01 : 0x04; }

bool is_dos(uint8_t sys) {
    return sys == 0x01 || sys == 0x04 || sys == 0x11 || sys == 0x14 || sys == 0x24;
}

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

int create_primary(Table& t, const Geometry& g, uint32_t cylinders, std::string& error) {
    for (const Entry& e : t)
        if (e.used() && is_dos(e.sys)) {
            error = "This disk has a primary DOS partition already.";
            return -1;
        }
    int slot = -1;
    for (int i = 0; i < 4 && slot < 0; ++i)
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
    e.sys = dos_sys_ind(e.count);
    return slot;
}

bool set_active(Table& t, int index) {
    if (index < 0 || index > 3 || !t[index].used()) return false;
    for (int i = 0; i < 4; ++i) t[i].boot = (i == index) ? 0x80 : 0;
    return true;
}

bool remove(Table& t, int index) {
    if (index < 0 || index > 3 || !t[index].used()) return false;
    t[index] = Entry{};
    return true;
}

}  // namespace pc::fdisk
