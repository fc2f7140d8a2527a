// The partition-chain walk: which DOS partitions a disk's tables describe.
// Pure (reads only through the device), so that it can be checked on its
// own with arbitrary disk contents.
#include <set>

#include "pc/drives.h"

namespace pc {

namespace {

uint32_t get32(const uint8_t* p) { return uint32_t(p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24)); }

constexpr int TABLE = 0x1BE;

}  // namespace

bool is_dos_sys_ind(uint8_t s) {
    return s == 0x01 || s == 0x04 || s == 0x11 || s == 0x14 || s == 0x24;
}

DiskPartitions scan_partitions(BlockDevice& disk, int max_logical) {
    DiskPartitions out;
    uint8_t mbr[SECTOR_SIZE];
    uint32_t total = disk.sector_count();
    if (total == 0 || disk.read(0, 1, mbr) != 0) return out;
    out.mbr_readable = true;
    auto fits = [&](uint64_t first, uint64_t count) { return count > 0 && first > 0 && first + count <= total; };
    // Primary DOS partitions, fourth entry first.
    for (int i = 3; i >= 0; --i) {
        const uint8_t* e = mbr + TABLE + 16 * i;
        if (!is_dos_sys_ind(e[4])) continue;
        uint32_t first = get32(e + 8), count = get32(e + 12);
        if (!fits(first, count)) continue;
        out.primary.push_back(DosPartition{first, count, e[4], false, i});
    }
    // The extended partition (the first 0x05 entry) and its chain.
    uint32_t ext_first = 0, ext_count = 0;
    for (int i = 0; i < 4; ++i) {
        const uint8_t* e = mbr + TABLE + 16 * i;
        if (e[4] == 0x05) {
            ext_first = get32(e + 8);
            ext_count = get32(e + 12);
            break;
        }
    }
    if (!fits(ext_first, ext_count)) return out;
    std::set<uint32_t> seen;
    uint32_t ebr = ext_first;
    uint8_t sec[SECTOR_SIZE];
    while (int(out.logical.size()) < max_logical) {
        if (ebr < ext_first || ebr >= ext_first + ext_count || !seen.insert(ebr).second) break;
        if (disk.read(ebr, 1, sec) != 0) break;
        // The logical drive: the record's first entry that is not a link.
        DosPartition p;
        p.logical = true;
        for (int i = 0; i < 4; ++i) {
            const uint8_t* e = sec + TABLE + 16 * i;
            if (e[4] == 0 || e[4] == 0x05) continue;
            uint64_t first = uint64_t(ebr) + get32(e + 8);
            uint32_t count = get32(e + 12);
            p.sys_ind = e[4];
            p.table_entry = i;
            if (is_dos_sys_ind(e[4]) && fits(first, count) && first + count <= uint64_t(ext_first) + ext_count) {
                p.first_sector = uint32_t(first);
                p.sector_count = count;
            }
            break;
        }
        out.logical.push_back(p);
        // The next record: the first link entry, relative to the extended
        // partition's start.
        uint32_t next = 0;
        for (int i = 0; i < 4; ++i) {
            const uint8_t* e = sec + TABLE + 16 * i;
            if (e[4] == 0x05) {
                next = get32(e + 8);
                break;
            }
        }
        if (next == 0) break;
        uint64_t n = uint64_t(ext_first) + next;
        if (n >= uint64_t(ext_first) + ext_count) break;
        ebr = uint32_t(n);
    }
    return out;
}

}  // namespace pc
