// The index of a directory searched again and again: its names and free
// slots, kept current from every change of its sectors (volume_impl.h).
#include <cstring>

#include "dos/fat/volume_impl.h"

namespace pc::fat {

namespace {

constexpr uint32_t PER_SECTOR = SECTOR_SIZE / ENTRY;

// What an entry's bytes are to a look-up: a name find() can return, a
// free slot, or neither (a long-name piece, a volume label).
bool is_free(const uint8_t* p) { return p[0] == 0xE5; }
bool is_name(const uint8_t* p) {
    return p[0] != 0x00 && p[0] != 0xE5 && p[11] != ATTR_LFN && (p[11] & (ATTR_VOLUME | ATTR_DIRECTORY)) != ATTR_VOLUME;
}

}  // namespace

Volume::Impl::DirIndex* Volume::Impl::index_of(const Dir& d) {
    const uint32_t key = dir_key(d);
    if (auto it = dir_index.find(key); it != dir_index.end()) return &it->second;
    if (unindexed.count(key) || ++dir_searches[key] < 3) return nullptr;
    DirIndex ix;
    if (dir_sectors(d, ix.lbas) != FatError::None) return nullptr;
    // Up to the end mark, every sector read into the cache.
    const uint32_t slots = ix.slots();
    ix.end = slots;
    uint8_t buf[SECTOR_SIZE];
    for (uint32_t si = 0; si < ix.lbas.size() && ix.end == slots; ++si) {
        if (read_dir_sec(ix.lbas[si], buf) != FatError::None) return nullptr;
        if (!dir_cache.count(ix.lbas[si])) {
            unindexed.insert(key);  // no room in the cache
            return nullptr;
        }
        for (uint32_t k = 0; k < PER_SECTOR; ++k) {
            const uint8_t* p = buf + k * ENTRY;
            if (p[0] == 0x00) {
                ix.end = si * PER_SECTOR + k;
                break;
            }
            if (!index_add(ix, si * PER_SECTOR + k, p)) {
                unindexed.insert(key);  // one name twice: find() keeps to the first
                return nullptr;
            }
        }
    }
    for (uint32_t si = 0; si < ix.lbas.size(); ++si) {
        if (indexed_lba.count(ix.lbas[si])) {
            unindexed.insert(key);  // a sector of two directories
            for (uint32_t sj = 0; sj < si; ++sj) indexed_lba.erase(ix.lbas[sj]);
            return nullptr;
        }
        indexed_lba[ix.lbas[si]] = {key, si};
        note_dir_sector(ix.lbas[si]);
    }
    return &(dir_index[key] = std::move(ix));
}

void Volume::Impl::drop_index(uint32_t key) {
    auto it = dir_index.find(key);
    if (it == dir_index.end()) return;
    for (uint32_t lba : it->second.lbas) indexed_lba.erase(lba);
    dir_index.erase(it);
    dir_searches[key] = 2;  // built again at the next search
}

bool Volume::Impl::index_add(DirIndex& ix, uint32_t s, const uint8_t* p) {
    if (is_free(p)) {
        ix.free.insert(s);
        return true;
    }
    if (!is_name(p)) return true;
    return ix.names.emplace(std::string(reinterpret_cast<const char*>(p), 11), s).second;
}

bool Volume::Impl::index_remove(DirIndex& ix, uint32_t s, const uint8_t* p) {
    if (is_free(p)) {
        ix.free.erase(s);
        return true;
    }
    if (!is_name(p)) return true;
    auto it = ix.names.find(std::string(reinterpret_cast<const char*>(p), 11));
    if (it == ix.names.end() || it->second != s) return false;
    ix.names.erase(it);
    return true;
}

const uint8_t* Volume::Impl::index_entry(DirIndex& ix, uint32_t s) {
    const uint32_t lba = ix.lbas[s / PER_SECTOR];
    auto it = dir_cache.find(lba);
    if (it == dir_cache.end()) {
        uint8_t buf[SECTOR_SIZE];
        if (read_dir_sec(lba, buf) != FatError::None) return nullptr;
        it = dir_cache.find(lba);
        if (it == dir_cache.end()) return nullptr;
    }
    return it->second.data() + (s % PER_SECTOR) * ENTRY;
}

bool Volume::Impl::index_advance(DirIndex& ix) {
    while (ix.end < ix.slots()) {
        const uint8_t* p = index_entry(ix, ix.end);
        if (!p) return false;
        if (p[0] == 0x00) return true;
        if (!index_add(ix, ix.end, p)) return false;
        ++ix.end;
    }
    return true;
}

void Volume::Impl::dir_sector_changed(uint32_t lba, const uint8_t* old) {
    auto at = indexed_lba.find(lba);
    if (at == indexed_lba.end()) return;
    const auto [key, si] = at->second;
    DirIndex& ix = dir_index.at(key);
    const uint32_t first = si * PER_SECTOR, old_end = ix.end;
    if (first > old_end) return;  // beyond the end mark: nothing a search sees
    auto now = dir_cache.find(lba);
    if (!old || now == dir_cache.end()) return drop_index(key);
    for (uint32_t k = 0; k < PER_SECTOR; ++k) {
        const uint32_t s = first + k;
        if (s > old_end) break;  // the end moved past these (index_advance took them)
        const uint8_t* a = old + k * ENTRY;
        const uint8_t* b = now->second.data() + k * ENTRY;
        if (std::memcmp(a, b, ENTRY) == 0) continue;
        if (s == old_end) {
            // The end mark filled: what follows it comes into view.
            if (b[0] == 0x00) continue;
            if (!index_add(ix, s, b)) return drop_index(key);
            ++ix.end;
            if (!index_advance(ix)) return drop_index(key);
            break;  // the slots after it are the advance's
        }
        // An end mark before the end hides what follows it.
        if (b[0] == 0x00 || !index_remove(ix, s, a) || !index_add(ix, s, b)) return drop_index(key);
    }
}

void Volume::Impl::dir_sector_lost(uint32_t lba) {
    auto at = indexed_lba.find(lba);
    if (at != indexed_lba.end()) drop_index(at->second.first);
}

}  // namespace pc::fat
