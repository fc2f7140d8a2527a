// The partition-chain walk: which DOS partitions a disk's tables describe.
// Pure (reads only through the device), so that it can be checked on its
// own with arbitrary disk contents.
#include <set>

#include "pc/byte_order.h"
#include "pc/drives.h"
#include "pc/hw/mbr.h"

namespace pc {

namespace {

// Entry `i` of the table in sector `s`.
struct TableEntry {
    uint8_t sys;
    uint32_t first, count;  // first relative to what the table's kind says
};
TableEntry entry(const uint8_t* s, int i) {
    const uint8_t* e = s + hw::MBR_TABLE + hw::MBR_ENTRY_SIZE * i;
    return {e[hw::MBR_SYSTEM], get_le32(e + hw::MBR_FIRST), get_le32(e + hw::MBR_COUNT)};
}

// The first link entry (an extended partition) of a table; sys 0 when
// there is none.
TableEntry first_link(const uint8_t* s) {
    for (int i = 0; i < hw::MBR_ENTRIES; ++i)
        if (entry(s, i).sys == hw::MBR_SYS_EXTENDED) return entry(s, i);
    return {0, 0, 0};
}

// A run of sectors on a disk of `total` sectors, not at sector 0.
bool fits(uint64_t first, uint64_t count, uint32_t total) { return count > 0 && first > 0 && first + count <= total; }

// The logical drive of the extended boot record at `ebr`: its first entry
// that is not a link.  A drive that is not a DOS one or does not lie
// inside the extended partition keeps no sectors (it still takes its
// place in the chain).
DosPartition logical_drive(const uint8_t* sec, uint32_t ebr, uint32_t ext_first, uint32_t ext_count,
                           uint32_t total) {
    DosPartition p;
    p.logical = true;
    for (int i = 0; i < hw::MBR_ENTRIES; ++i) {
        const TableEntry e = entry(sec, i);
        if (e.sys == 0 || e.sys == hw::MBR_SYS_EXTENDED) continue;
        uint64_t first = uint64_t(ebr) + e.first;
        p.sys_ind = e.sys;
        p.table_entry = i;
        if (hw::mbr_is_dos(e.sys) && fits(first, e.count, total) &&
            first + e.count <= uint64_t(ext_first) + ext_count) {
            p.first_sector = uint32_t(first);
            p.sector_count = e.count;
            p.hidden_sectors = e.first;
        }
        break;
    }
    return p;
}

}  // namespace

DiskPartitions scan_partitions(BlockDevice& disk, int max_logical) {
    DiskPartitions out;
    uint8_t mbr[SECTOR_SIZE];
    uint32_t total = disk.sector_count();
    if (total == 0 || disk.read(0, 1, mbr) != 0) return out;
    out.mbr_readable = true;
    // Primary DOS partitions, fourth entry first.
    for (int i = 3; i >= 0; --i) {
        const TableEntry e = entry(mbr, i);
        if (hw::mbr_is_dos(e.sys) && fits(e.first, e.count, total))
            out.primary.push_back(DosPartition{e.first, e.count, e.sys, false, i, e.first});
    }
    // The extended partition (the first link entry) and its chain of
    // records; each record's link is relative to the extended partition's
    // start.  A record outside it, seen before or unreadable ends the chain.
    const TableEntry ext = first_link(mbr);
    if (!fits(ext.first, ext.count, total)) return out;
    const uint64_t ext_end = uint64_t(ext.first) + ext.count;
    std::set<uint32_t> seen;
    uint32_t ebr = ext.first;
    uint8_t sec[SECTOR_SIZE];
    while (int(out.logical.size()) < max_logical) {
        if (ebr < ext.first || ebr >= ext_end || !seen.insert(ebr).second) break;
        if (disk.read(ebr, 1, sec) != 0) break;
        out.logical.push_back(logical_drive(sec, ebr, ext.first, ext.count, total));
        const uint32_t next = first_link(sec).first;
        if (next == 0 || uint64_t(ext.first) + next >= ext_end) break;
        ebr = uint32_t(uint64_t(ext.first) + next);
    }
    return out;
}

}  // namespace pc
