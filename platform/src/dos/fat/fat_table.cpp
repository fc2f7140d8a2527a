// The volume's sectors and the FAT: the sector cache of directories, the
// FAT cache written to every copy in order, held entries (hold_entries /
// settle) and cluster chains.
#include <algorithm>
#include <cstring>

#include "dos/fat/volume_impl.h"
#include "pc/byte_order.h"
#include "pc/hw/disk_status.h"

namespace pc::fat {

// --- Sectors -----------------------------------------------------------------

FatError Volume::Impl::corrupt(std::string what) {
    detail = std::move(what);
    return FatError::Corrupt;
}

FatError Volume::Impl::dev_error(int status) {
    return status == hw::BIOS_DISK_WRITE_PROTECTED ? FatError::WriteProtected : FatError::DeviceError;
}

FatError Volume::Impl::read_sec(uint32_t lba, uint8_t* buf, uint32_t count) {
    if (lba >= g.total || count > g.total - lba) return corrupt("sector outside the volume");
    int s = dev.read(lba, count, buf);
    return s ? dev_error(s) : FatError::None;
}

FatError Volume::Impl::write_sec(uint32_t lba, const uint8_t* buf, uint32_t count) {
    if (lba >= g.total || count > g.total - lba) return corrupt("sector outside the volume");
    if (dev.read_only()) return FatError::WriteProtected;
    // A directory sector written alone keeps its cached copy current (and
    // the directory's index, from the bytes before); anything else that
    // meets a cached or indexed sector drops it.
    std::array<uint8_t, SECTOR_SIZE> before;
    bool cached = false;
    if (count == 1) {
        auto it = dir_cache.find(lba);
        if (it != dir_cache.end()) {
            before = it->second;
            cached = true;
        }
    } else if (near_dir_sectors(lba, count)) {
        for (uint32_t i = 0; i < count && !dir_cache.empty(); ++i) dir_cache.erase(lba + i);
    }
    int s = dev.write(lba, count, buf);
    if (count == 1 && cached) {
        if (s == 0)
            std::memcpy(dir_cache[lba].data(), buf, SECTOR_SIZE);
        else
            dir_cache.erase(lba);
    }
    if (!indexed_lba.empty() && near_dir_sectors(lba, count)) {
        if (count == 1 && s == 0)
            dir_sector_changed(lba, cached ? before.data() : nullptr);
        else
            for (uint32_t i = 0; i < count; ++i) dir_sector_lost(lba + i);
    }
    return s ? dev_error(s) : FatError::None;
}

FatError Volume::Impl::write_sec_from_host(uint32_t lba, uint32_t count, int fd, uint64_t offset, bool& copied) {
    copied = false;
    if (lba >= g.total || count > g.total - lba) return corrupt("sector outside the volume");
    if (dev.read_only()) return FatError::WriteProtected;
    // As a write of many sectors: a cached or indexed sector it meets is
    // dropped (also when the device took only part of them).
    if (near_dir_sectors(lba, count))
        for (uint32_t i = 0; i < count && !dir_cache.empty(); ++i) dir_cache.erase(lba + i);
    const int s = dev.write_from_host(lba, count, fd, offset);
    if (!indexed_lba.empty() && near_dir_sectors(lba, count))
        for (uint32_t i = 0; i < count; ++i) dir_sector_lost(lba + i);
    if (s == BlockDevice::NOT_COPIED) return FatError::None;
    copied = true;
    return s ? dev_error(s) : FatError::None;
}

FatError Volume::Impl::read_dir_sec(uint32_t lba, uint8_t* buf) {
    auto it = dir_cache.find(lba);
    if (it != dir_cache.end()) {
        std::memcpy(buf, it->second.data(), SECTOR_SIZE);
        return FatError::None;
    }
    TRY(read_sec(lba, buf));
    if (dir_cache.size() < 4096) {
        std::memcpy(dir_cache[lba].data(), buf, SECTOR_SIZE);
        note_dir_sector(lba);
    }
    return FatError::None;
}

FatError Volume::Impl::writable() {
    if (dev.read_only()) return FatError::WriteProtected;
    if (!system_reserved) {
        if (int st = dev.reserve(0, g.data_lba)) return dev_error(st);
        system_reserved = true;
    }
    return FatError::None;
}

FatError Volume::Impl::reserve_clusters(const std::vector<uint32_t>& cs) {
    for (size_t i = 0; i < cs.size();) {
        size_t j = i + 1;
        while (j < cs.size() && cs[j] == cs[j - 1] + 1) ++j;
        if (int st = dev.reserve(cluster_lba(cs[i]), uint32_t(j - i) * g.spc)) return dev_error(st);
        i = j;
    }
    return FatError::None;
}

// --- FAT ---------------------------------------------------------------------

FatError Volume::Impl::load_fat(uint32_t index) {
    if (index >= g.spf) return corrupt("FAT entry beyond the FAT");
    if (fat_loaded.empty()) {
        // One byte more than the FAT: a 12-bit entry read whole at its end.
        fat_cache.assign(size_t(g.spf) * SECTOR_SIZE + 1, 0);
        fat_loaded.assign(g.spf, 0);
        fat_missing = g.spf;
    }
    if (fat_loaded[index]) return FatError::None;
    // The sectors from here that are not in the cache yet come in one read
    // (the whole FAT of a fixed disk at the first look-up).
    uint32_t n = 1;
    while (index + n < g.spf && n < FAT_READ && !fat_loaded[index + n]) ++n;
    if (n == 1 || read_sec(g.reserved + index, fat_sector(index), n) != FatError::None) {
        n = 1;
        FatError e = FatError::DeviceError;
        // A sector that fails in the first copy is taken from another.
        for (uint32_t k = 0; k < g.nfats && e != FatError::None; ++k) {
            e = read_sec(g.reserved + k * g.spf + index, fat_sector(index));
            if (e == FatError::Corrupt) return e;
        }
        if (e != FatError::None) return e;
    }
    for (uint32_t k = 0; k < n; ++k) fat_loaded[index + k] = 1;
    fat_missing -= n;
    return FatError::None;
}

FatError Volume::Impl::fat_entry(uint32_t c, uint8_t*& p) {
    if (c > max_cluster()) return corrupt("cluster " + std::to_string(c) + " outside the volume");
    const uint32_t off = g.bits == 16 ? 2 * c : c + c / 2;
    const uint32_t first = off / SECTOR_SIZE, last = (off + 1) / SECTOR_SIZE;
    if (fat_missing || fat_loaded.empty() || last >= g.spf) {
        TRY(load_fat(first));
        if (last != first) TRY(load_fat(last));
    }
    p = fat_cache.data() + off;
    return FatError::None;
}

FatError Volume::Impl::fat_get(uint32_t c, uint32_t& v) {
    uint8_t* p = nullptr;
    TRY(fat_entry(c, p));
    const uint32_t w = get_le16(p);
    v = g.bits == 16 ? w : (c & 1) ? (w >> 4) : (w & 0xFFF);
    return FatError::None;
}

FatError Volume::Impl::fat_set(uint32_t c, uint32_t v) {
    if (c < 2 || c > max_cluster()) return corrupt("cluster " + std::to_string(c) + " outside the volume");
    uint8_t* p = nullptr;
    TRY(fat_entry(c, p));
    const uint32_t off = uint32_t(p - fat_cache.data());
    if (g.bits == 16) {
        p[0] = uint8_t(v);
        p[1] = uint8_t(v >> 8);
    } else if (c & 1) {
        p[0] = uint8_t((p[0] & 0x0F) | ((v << 4) & 0xF0));
        p[1] = uint8_t(v >> 4);
    } else {
        p[0] = uint8_t(v);
        p[1] = uint8_t((p[1] & 0xF0) | ((v >> 8) & 0x0F));
    }
    mark_fat_dirty(off / SECTOR_SIZE);
    mark_fat_dirty((off + 1) / SECTOR_SIZE);
    return FatError::None;
}

FatError Volume::Impl::flush() {
    FatError result = FatError::None;
    if (!fat_dirty_count) return result;
    for (uint32_t k = 0; k < g.nfats; ++k) {
        for (uint32_t first = 0; first < g.spf;) {
            if (!fat_dirty[first]) {
                ++first;
                continue;
            }
            uint32_t n = 1;
            while (first + n < g.spf && fat_dirty[first + n]) ++n;
            FatError e = write_sec(g.reserved + k * g.spf + first, fat_sector(first), n);
            if (e != FatError::None && result == FatError::None) result = e;
            first += n;
        }
    }
    clear_fat_dirty();
    return result;
}

void Volume::Impl::clear_fat_dirty() {
    if (fat_dirty_count) std::fill(fat_dirty.begin(), fat_dirty.end(), char(0));
    fat_dirty_count = 0;
}

void Volume::Impl::discard() {
    for (uint32_t index = 0; index < fat_dirty.size() && fat_dirty_count; ++index) {
        if (!fat_dirty[index]) continue;
        if (fat_loaded[index]) ++fat_missing;
        fat_loaded[index] = 0;
    }
    clear_fat_dirty();
    // Held entries may name chains that were only in the cache: they go
    // too (their files' data stays in clusters the volume has free).
    if (!held_dirs.empty() || !held_frees.empty()) held_lost = true;
    for (uint32_t lba : held_dirs) {
        dir_cache.erase(lba);
        dir_sector_lost(lba);
    }
    held_dirs.clear();
    held_frees.clear();
    held_files = 0;
    held_bytes = 0;
}

// --- Held entries (hold_entries / settle) ------------------------------------

bool Volume::Impl::hold_entry(uint32_t lba, uint16_t off, const DirEntry& e) {
    auto it = dir_cache.find(lba);
    if (it == dir_cache.end()) {
        if (dir_cache.size() >= 4096) return false;
        uint8_t buf[SECTOR_SIZE];
        if (read_sec(lba, buf) != FatError::None) return false;
        it = dir_cache.emplace(lba, std::array<uint8_t, SECTOR_SIZE>{}).first;
        note_dir_sector(lba);
        std::memcpy(it->second.data(), buf, SECTOR_SIZE);
    }
    const std::array<uint8_t, SECTOR_SIZE> before = it->second;
    store_entry(it->second.data() + off, e);
    held_dirs.insert(lba);
    dir_sector_changed(lba, before.data());
    return true;
}

FatError Volume::Impl::settle() {
    FatError result = held_lost ? FatError::DeviceError : FatError::None;
    held_lost = false;
    if (held_dirs.empty() && held_frees.empty()) return result;
    FatError e = flush();
    if (e != FatError::None) {
        discard();
        held_lost = false;
        return e;
    }
    for (uint32_t lba : held_dirs) {
        // write_sec keeps the cached copy (it is the sector written).
        std::array<uint8_t, SECTOR_SIZE> sec = dir_cache[lba];
        FatError we = write_sec(lba, sec.data());
        if (we != FatError::None && result == FatError::None) result = we;
    }
    held_dirs.clear();
    for (const auto& cs : held_frees) {
        for (uint32_t c : cs) fat_set(c, 0);
        if (!cs.empty()) alloc_hint = std::min(alloc_hint, cs.front());
    }
    held_frees.clear();
    held_files = 0;
    held_bytes = 0;
    FatError fe = flush();
    return result != FatError::None ? result : fe;
}

// --- Cluster chains ----------------------------------------------------------

FatError Volume::Impl::chain(uint32_t first, std::vector<uint32_t>& out) {
    out.clear();
    if (first == 0) return FatError::None;
    uint32_t c = first;
    for (;;) {
        if (c < 2 || c > max_cluster())
            return corrupt("cluster chain leaves the volume at " + std::to_string(c));
        if (out.size() >= g.clusters) return corrupt("cluster chain loops (from cluster " + std::to_string(first) + ")");
        out.push_back(c);
        uint32_t next = 0;
        TRY(fat_get(c, next));
        if (eoc(next)) return FatError::None;
        if (next == 0 || next == eoc_mark() - 8)  // free or bad inside a chain
            return corrupt("cluster chain broken at cluster " + std::to_string(c));
        c = next;
    }
}

FatError Volume::Impl::count_free(uint32_t& n) {
    n = 0;
    uint32_t v = 0;
    // The FAT's sectors up to the last cluster's entry in the cache (the
    // look-up of that entry checks that the FAT holds it), then the
    // entries read straight from it.
    const uint32_t end = ((g.bits == 16 ? 2 * max_cluster() : max_cluster() + max_cluster() / 2) + 1) / SECTOR_SIZE;
    TRY(load_fat(0));
    for (uint32_t s = 1; s <= end && s < g.spf && fat_missing; ++s) TRY(load_fat(s));
    TRY(fat_get(max_cluster(), v));
    const uint8_t* f = fat_cache.data();
    for (uint32_t c = 2; c <= max_cluster(); ++c) {
        if (g.bits == 16) {
            v = get_le16(f + 2 * c);
        } else {
            const uint32_t w = get_le16(f + c + c / 2);
            v = (c & 1) ? (w >> 4) : (w & 0xFFF);
        }
        if (v == 0) ++n;
    }
    return FatError::None;
}

FatError Volume::Impl::allocate(uint32_t n, uint32_t last, std::vector<uint32_t>& got) {
    got.clear();
    if (n == 0) return FatError::None;
    uint32_t span = g.clusters;
    uint32_t start = (alloc_hint >= 2 && alloc_hint <= max_cluster()) ? alloc_hint : 2;
    for (uint32_t i = 0; i < span && got.size() < n; ++i) {
        uint32_t c = 2 + (start - 2 + i) % span;
        uint32_t v = 0;
        TRY(fat_get(c, v));
        if (v == 0) got.push_back(c);
    }
    if (got.size() < n) {
        got.clear();
        return FatError::DiskFull;
    }
    for (size_t i = 0; i < got.size(); ++i) {
        FatError e = fat_set(got[i], i + 1 < got.size() ? got[i + 1] : eoc_mark());
        if (e != FatError::None) {
            discard();
            return e;
        }
    }
    if (last) {
        FatError e = fat_set(last, got[0]);
        if (e != FatError::None) {
            discard();
            return e;
        }
    }
    alloc_hint = got.back() + 1;
    return FatError::None;
}

FatError Volume::Impl::zero_clusters(const std::vector<uint32_t>& cs) {
    TRY(reserve_clusters(cs));
    std::vector<uint8_t> zero(size_t(g.spc) * SECTOR_SIZE, 0);
    for (uint32_t c : cs) TRY(write_sec(cluster_lba(c), zero.data(), g.spc));
    return FatError::None;
}

FatError Volume::Impl::free_chain(uint32_t first) {
    std::vector<uint32_t> cs;
    TRY(chain(first, cs));
    for (uint32_t c : cs) TRY(fat_set(c, 0));
    if (!cs.empty()) alloc_hint = std::min(alloc_hint, cs.front());
    return FatError::None;
}

}  // namespace pc::fat
