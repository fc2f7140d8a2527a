// A mounted FAT12/FAT16 volume: boot sector checks, the FAT (cached by
// sector, written to every copy), directories and files.
#include <algorithm>
#include <array>
#include <cstring>
#include <set>
#include <unordered_map>

#include "dos/fat/layout.h"
#include "pc/fat.h"

namespace pc::fat {

namespace {

uint16_t get16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t get32(const uint8_t* p) { return uint32_t(get16(p)) | (uint32_t(get16(p + 2)) << 16); }
void put16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
void put32(uint8_t* p, uint32_t v) { put16(p, uint16_t(v)); put16(p + 2, uint16_t(v >> 16)); }

constexpr size_t ENTRY = 32;
constexpr uint8_t ATTR_LFN = 0x0F;

#define TRY(expr)                                 \
    do {                                          \
        FatError e_ = (expr);                     \
        if (e_ != FatError::None) return e_;      \
    } while (0)

// A directory: the fixed root area or a cluster chain.
struct Dir {
    bool root = true;
    uint16_t cluster = 0;
};

// Where an entry was found.
struct Slot {
    uint32_t lba = 0;
    uint16_t offset = 0;
    DirEntry entry;
};

DirEntry parse_entry(const uint8_t* p) {
    DirEntry d;
    std::memcpy(d.raw, p, 11);
    d.attr = p[11];
    d.stamp.time = get16(p + 22);
    d.stamp.date = get16(p + 24);
    d.first_cluster = get16(p + 26);
    d.size = get32(p + 28);
    if (d.is_label())
        d.name.assign(d.raw, 11);
    else
        d.name = show_83(d.raw);
    return d;
}

void store_entry(uint8_t* p, const DirEntry& d) {
    std::memcpy(p, d.raw, 11);
    p[11] = d.attr;
    // Bytes 12-21 are reserved in DOS 3.30.  Later systems keep a creation
    // time and date (14-17) and an access date (18-19) there, and some
    // readers list those instead of the modification stamp (DOSBox 0.74
    // shows 00-00-1980 for an entry whose creation date is zero).  They get
    // the entry's stamp, as mcopy writes them, so every reader shows one date.
    std::memset(p + 12, 0, 10);
    put16(p + 14, d.stamp.time);
    put16(p + 16, d.stamp.date);
    put16(p + 18, d.stamp.date);
    put16(p + 22, d.stamp.time);
    put16(p + 24, d.stamp.date);
    put16(p + 26, d.first_cluster);
    put32(p + 28, d.size);
}

}  // namespace

struct Volume::Impl {
    BlockDevice& dev;
    Geometry g;
    std::function<Stamp()> clock;
    std::string detail;
    // Sectors of the FAT (one copy), read when first needed.
    std::vector<std::array<uint8_t, SECTOR_SIZE>> fat_cache;
    std::vector<char> fat_loaded;
    std::set<uint32_t> fat_dirty;
    uint32_t alloc_hint = 2;

    explicit Impl(BlockDevice& d) : dev(d) {}

    FatError corrupt(std::string what) {
        detail = std::move(what);
        return FatError::Corrupt;
    }
    Stamp now() const { return clock ? clock() : Stamp{}; }
    uint32_t max_cluster() const { return g.clusters + 1; }
    bool eoc(uint32_t v) const { return v >= (g.bits == 12 ? 0xFF8u : 0xFFF8u); }
    uint32_t eoc_mark() const { return g.bits == 12 ? 0xFFFu : 0xFFFFu; }
    uint32_t cluster_lba(uint32_t c) const { return g.data_lba + (c - 2) * g.spc; }

    // --- Sectors ----------------------------------------------------------
    static FatError dev_error(int status) {
        return status == 0x03 ? FatError::WriteProtected : FatError::DeviceError;
    }
    FatError read_sec(uint32_t lba, uint8_t* buf, uint32_t count = 1) {
        if (lba >= g.total || count > g.total - lba) return corrupt("sector outside the volume");
        int s = dev.read(lba, count, buf);
        return s ? dev_error(s) : FatError::None;
    }
    FatError write_sec(uint32_t lba, const uint8_t* buf, uint32_t count = 1) {
        if (lba >= g.total || count > g.total - lba) return corrupt("sector outside the volume");
        if (dev.read_only()) return FatError::WriteProtected;
        bool cached = false;
        for (uint32_t i = 0; i < count && !dir_cache.empty(); ++i)
            if (dir_cache.erase(lba + i) && count == 1) cached = true;
        int s = dev.write(lba, count, buf);
        if (s == 0 && cached) std::memcpy(dir_cache[lba].data(), buf, SECTOR_SIZE);
        return s ? dev_error(s) : FatError::None;
    }
    // Directory sectors are read often (every name looked up scans its
    // directory); they are kept while the volume lives, and every write
    // through write_sec keeps the copy current.
    std::unordered_map<uint32_t, std::array<uint8_t, SECTOR_SIZE>> dir_cache;
    FatError read_dir_sec(uint32_t lba, uint8_t* buf) {
        auto it = dir_cache.find(lba);
        if (it != dir_cache.end()) {
            std::memcpy(buf, it->second.data(), SECTOR_SIZE);
            return FatError::None;
        }
        TRY(read_sec(lba, buf));
        if (dir_cache.size() < 4096) std::memcpy(dir_cache[lba].data(), buf, SECTOR_SIZE);
        return FatError::None;
    }
    // The first change of a Volume reserves the host's blocks for the
    // system area (boot sector, FATs, root directory): FAT and directory
    // writes then never meet a full host disk half-way.
    bool system_reserved = false;
    FatError writable() {
        if (dev.read_only()) return FatError::WriteProtected;
        if (!system_reserved) {
            if (int st = dev.reserve(0, g.data_lba)) return dev_error(st);
            system_reserved = true;
        }
        return FatError::None;
    }
    // Reserves the host's blocks of clusters about to be written, in runs
    // of neighbouring clusters.
    FatError reserve_clusters(const std::vector<uint32_t>& cs) {
        for (size_t i = 0; i < cs.size();) {
            size_t j = i + 1;
            while (j < cs.size() && cs[j] == cs[j - 1] + 1) ++j;
            if (int st = dev.reserve(cluster_lba(cs[i]), uint32_t(j - i) * g.spc)) return dev_error(st);
            i = j;
        }
        return FatError::None;
    }

    // --- FAT --------------------------------------------------------------
    FatError fat_sector(uint32_t index, uint8_t*& bytes) {
        if (index >= g.spf) return corrupt("FAT entry beyond the FAT");
        if (fat_cache.empty()) {
            fat_cache.resize(g.spf);
            fat_loaded.assign(g.spf, 0);
        }
        if (!fat_loaded[index]) {
            FatError e = FatError::DeviceError;
            // A sector that fails in the first copy is taken from another.
            for (uint32_t k = 0; k < g.nfats && e != FatError::None; ++k) {
                e = read_sec(g.reserved + k * g.spf + index, fat_cache[index].data());
                if (e == FatError::Corrupt) return e;
            }
            if (e != FatError::None) return e;
            fat_loaded[index] = 1;
        }
        bytes = fat_cache[index].data();
        return FatError::None;
    }
    FatError fat_byte(uint32_t offset, uint8_t*& p) {
        uint8_t* s = nullptr;
        TRY(fat_sector(offset / SECTOR_SIZE, s));
        p = s + offset % SECTOR_SIZE;
        return FatError::None;
    }
    FatError fat_get(uint32_t c, uint32_t& v) {
        if (c > max_cluster()) return corrupt("cluster " + std::to_string(c) + " outside the volume");
        uint8_t *a = nullptr, *b = nullptr;
        if (g.bits == 16) {
            TRY(fat_byte(2 * c, a));
            TRY(fat_byte(2 * c + 1, b));
            v = uint32_t(*a | (*b << 8));
        } else {
            uint32_t off = c + c / 2;
            TRY(fat_byte(off, a));
            TRY(fat_byte(off + 1, b));
            uint32_t w = uint32_t(*a | (*b << 8));
            v = (c & 1) ? (w >> 4) : (w & 0xFFF);
        }
        return FatError::None;
    }
    FatError fat_set(uint32_t c, uint32_t v) {
        if (c < 2 || c > max_cluster()) return corrupt("cluster " + std::to_string(c) + " outside the volume");
        uint8_t *a = nullptr, *b = nullptr;
        if (g.bits == 16) {
            TRY(fat_byte(2 * c, a));
            TRY(fat_byte(2 * c + 1, b));
            *a = uint8_t(v);
            *b = uint8_t(v >> 8);
            fat_dirty.insert((2 * c) / SECTOR_SIZE);
            fat_dirty.insert((2 * c + 1) / SECTOR_SIZE);
        } else {
            uint32_t off = c + c / 2;
            TRY(fat_byte(off, a));
            TRY(fat_byte(off + 1, b));
            if (c & 1) {
                *a = uint8_t((*a & 0x0F) | ((v << 4) & 0xF0));
                *b = uint8_t(v >> 4);
            } else {
                *a = uint8_t(v);
                *b = uint8_t((*b & 0xF0) | ((v >> 8) & 0x0F));
            }
            fat_dirty.insert(off / SECTOR_SIZE);
            fat_dirty.insert((off + 1) / SECTOR_SIZE);
        }
        return FatError::None;
    }
    // Writes the changed FAT sectors: all of copy 1 first (in runs of
    // neighbouring sectors), then the same sectors of each further copy.
    // Copy 1 is therefore never older than another copy (settle_fats).
    FatError flush() {
        FatError result = FatError::None;
        std::vector<uint8_t> run;
        for (uint32_t k = 0; k < g.nfats; ++k) {
            for (auto it = fat_dirty.begin(); it != fat_dirty.end();) {
                uint32_t first = *it, n = 0;
                run.clear();
                while (it != fat_dirty.end() && *it == first + n) {
                    run.insert(run.end(), fat_cache[*it].begin(), fat_cache[*it].end());
                    ++n;
                    ++it;
                }
                FatError e = write_sec(g.reserved + k * g.spf + first, run.data(), n);
                if (e != FatError::None && result == FatError::None) result = e;
            }
        }
        fat_dirty.clear();
        return result;
    }
    // Drops cached changes that could not be made whole (after a failure
    // half-way through an allocation), so nothing half-done is written.
    void discard() {
        for (uint32_t index : fat_dirty) fat_loaded[index] = 0;
        fat_dirty.clear();
        // Held entries may name chains that were only in the cache: they go
        // too (their files' data stays in clusters the volume has free).
        if (!held_dirs.empty() || !held_frees.empty()) held_lost = true;
        for (uint32_t lba : held_dirs) dir_cache.erase(lba);
        held_dirs.clear();
        held_frees.clear();
        held_files = 0;
        held_bytes = 0;
    }

    // --- Held entries (hold_entries / settle) -----------------------------
    // Whole-file writes keep their FAT changes (dirty in the cache), their
    // directory entries (changed directory sectors in the directory cache)
    // and the chains replaced files give back, until settle() writes them
    // in the write order: FAT copy 1, the other copies, the directory
    // sectors, then the freed chains (FAT again).
    bool holding = false;
    bool held_lost = false;
    std::set<uint32_t> held_dirs;
    std::vector<std::vector<uint32_t>> held_frees;
    uint32_t held_files = 0;
    uint64_t held_bytes = 0;
    static constexpr uint32_t HOLD_FILES = 64;
    static constexpr uint64_t HOLD_BYTES = 1u << 20;

    // The entry into its directory sector in the cache only; false when the
    // cache has no room for the sector (the caller writes it itself).
    bool hold_entry(uint32_t lba, uint16_t off, const DirEntry& e) {
        auto it = dir_cache.find(lba);
        if (it == dir_cache.end()) {
            if (dir_cache.size() >= 4096) return false;
            uint8_t buf[SECTOR_SIZE];
            if (read_sec(lba, buf) != FatError::None) return false;
            it = dir_cache.emplace(lba, std::array<uint8_t, SECTOR_SIZE>{}).first;
            std::memcpy(it->second.data(), buf, SECTOR_SIZE);
        }
        store_entry(it->second.data() + off, e);
        held_dirs.insert(lba);
        return true;
    }
    FatError settle() {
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

    // The clusters of a chain; Corrupt when it loops, leaves the volume or
    // runs into a free or bad cluster.
    FatError chain(uint32_t first, std::vector<uint32_t>& out) {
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
    FatError count_free(uint32_t& n) {
        n = 0;
        for (uint32_t c = 2; c <= max_cluster(); ++c) {
            uint32_t v = 0;
            TRY(fat_get(c, v));
            if (v == 0) ++n;
        }
        return FatError::None;
    }
    // Allocates `n` free clusters linked after `last` (0: a new chain),
    // ending in an end mark.  All or nothing; FAT changes are left dirty.
    FatError allocate(uint32_t n, uint32_t last, std::vector<uint32_t>& got) {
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
    FatError zero_clusters(const std::vector<uint32_t>& cs) {
        TRY(reserve_clusters(cs));
        std::vector<uint8_t> zero(size_t(g.spc) * SECTOR_SIZE, 0);
        for (uint32_t c : cs) TRY(write_sec(cluster_lba(c), zero.data(), g.spc));
        return FatError::None;
    }
    FatError free_chain(uint32_t first) {
        std::vector<uint32_t> cs;
        TRY(chain(first, cs));
        for (uint32_t c : cs) TRY(fat_set(c, 0));
        if (!cs.empty()) alloc_hint = std::min(alloc_hint, cs.front());
        return FatError::None;
    }

    // --- Directories ------------------------------------------------------
    FatError dir_sectors(const Dir& d, std::vector<uint32_t>& lbas) {
        lbas.clear();
        if (d.root) {
            for (uint32_t i = 0; i < g.root_secs; ++i) lbas.push_back(g.root_lba + i);
            return FatError::None;
        }
        std::vector<uint32_t> cs;
        TRY(chain(d.cluster, cs));
        if (cs.empty()) return corrupt("directory without clusters");
        for (uint32_t c : cs)
            for (uint32_t i = 0; i < g.spc; ++i) lbas.push_back(cluster_lba(c) + i);
        return FatError::None;
    }
    // Calls f(lba, off, bytes) for the 32 bytes of every used entry (deleted
    // and long-name entries skipped) until f returns true or the end mark;
    // `found` tells which.  An entry is decoded only where f decodes it.
    template <class F>
    FatError each_used(const Dir& d, F f, bool* found = nullptr) {
        if (found) *found = false;
        std::vector<uint32_t> lbas;
        TRY(dir_sectors(d, lbas));
        uint8_t buf[SECTOR_SIZE];
        for (uint32_t lba : lbas) {
            TRY(read_dir_sec(lba, buf));
            for (uint16_t off = 0; off < SECTOR_SIZE; off += ENTRY) {
                const uint8_t* p = buf + off;
                if (p[0] == 0x00) return FatError::None;
                if (p[0] == 0xE5 || p[11] == ATTR_LFN) continue;
                if (f(lba, off, p)) {
                    if (found) *found = true;
                    return FatError::None;
                }
            }
        }
        return FatError::None;
    }
    // Calls f(slot) for every used entry until f returns true or the end
    // mark; `found` tells which.
    template <class F>
    FatError scan(const Dir& d, F f, bool* found = nullptr) {
        return each_used(
            d,
            [&](uint32_t lba, uint16_t off, const uint8_t* p) {
                Slot s{lba, off, parse_entry(p)};
                return f(s);
            },
            found);
    }
    // Finds the file or directory entry of a name (labels are not names).
    // Compares the raw bytes, so that only the entry found is decoded.
    FatError find(const Dir& d, const char raw[11], Slot& out, bool& found) {
        return each_used(
            d,
            [&](uint32_t lba, uint16_t off, const uint8_t* p) {
                if ((p[11] & (ATTR_VOLUME | ATTR_DIRECTORY)) == ATTR_VOLUME) return false;
                if (std::memcmp(p, raw, 11) != 0) return false;
                out = Slot{lba, off, parse_entry(p)};
                return true;
            },
            &found);
    }
    // A directory entry of a subdirectory -> the directory it names.
    FatError as_dir(const DirEntry& e, Dir& out) {
        if (e.first_cluster == 0) {  // ".." of a first-level directory
            out = Dir{};
            return FatError::None;
        }
        if (e.first_cluster < 2 || e.first_cluster > max_cluster())
            return corrupt("directory " + e.name + " points outside the volume");
        out = Dir{false, e.first_cluster};
        return FatError::None;
    }

    static std::vector<std::string> split(const std::string& path) {
        std::vector<std::string> parts;
        std::string cur;
        for (char c : path) {
            if (c == '\\' || c == '/') {
                if (!cur.empty()) parts.push_back(cur);
                cur.clear();
            } else {
                cur.push_back(c);
            }
        }
        if (!cur.empty()) parts.push_back(cur);
        return parts;
    }
    // Walks all components of `parts` but the last `keep` ones.
    FatError walk(const std::vector<std::string>& parts, size_t upto, Dir& d) {
        d = Dir{};
        for (size_t i = 0; i < upto; ++i) {
            char raw[11];
            if (make_83(parts[i], raw) != FatError::None) return FatError::BadName;
            if (d.root && (parts[i] == "." || parts[i] == "..")) continue;
            Slot s;
            bool found = false;
            TRY(find(d, raw, s, found));
            if (!found || !s.entry.is_dir()) return FatError::PathNotFound;
            TRY(as_dir(s.entry, d));
        }
        return FatError::None;
    }
    // Splits a path into its directory and the 11-byte leaf name.
    FatError parent_of(const std::string& path, Dir& d, char raw[11], std::string& leaf) {
        auto parts = split(path);
        if (parts.empty()) return FatError::AccessDenied;  // the root itself
        TRY(walk(parts, parts.size() - 1, d));
        leaf = parts.back();
        if (make_83(leaf, raw) != FatError::None) return FatError::BadName;
        return FatError::None;
    }
    FatError lookup(const std::string& path, Slot& s) {
        Dir d;
        char raw[11];
        std::string leaf;
        TRY(parent_of(path, d, raw, leaf));
        bool found = false;
        if (d.root && (leaf == "." || leaf == "..")) return FatError::AccessDenied;
        TRY(find(d, raw, s, found));
        return found ? FatError::None : FatError::NotFound;
    }
    FatError resolve_dir(const std::string& path, Dir& d) {
        auto parts = split(path);
        FatError e = walk(parts, parts.size(), d);
        return e;
    }
    // A free entry of the directory; a full subdirectory grows by a zeroed
    // cluster, a full root directory is DirFull.
    FatError free_slot(const Dir& d, uint32_t& lba, uint16_t& off) {
        std::vector<uint32_t> lbas;
        TRY(dir_sectors(d, lbas));
        uint8_t buf[SECTOR_SIZE];
        for (uint32_t s : lbas) {
            TRY(read_dir_sec(s, buf));
            for (uint16_t o = 0; o < SECTOR_SIZE; o += ENTRY) {
                if (buf[o] == 0x00 || buf[o] == 0xE5) {
                    lba = s;
                    off = o;
                    return FatError::None;
                }
            }
        }
        if (d.root) return FatError::DirFull;
        std::vector<uint32_t> cs, added;
        TRY(chain(d.cluster, cs));
        TRY(allocate(1, cs.back(), added));
        FatError e = zero_clusters(added);
        if (e != FatError::None) {
            discard();
            return e;
        }
        TRY(flush());
        lba = cluster_lba(added[0]);
        off = 0;
        return FatError::None;
    }
    FatError put_entry(uint32_t lba, uint16_t off, const DirEntry& e) {
        uint8_t buf[SECTOR_SIZE];
        TRY(read_dir_sec(lba, buf));
        store_entry(buf + off, e);
        return write_sec(lba, buf);
    }
    FatError mark_deleted(uint32_t lba, uint16_t off) {
        uint8_t buf[SECTOR_SIZE];
        TRY(read_dir_sec(lba, buf));
        buf[off] = 0xE5;
        return write_sec(lba, buf);
    }
    FatError add_entry(const Dir& d, const DirEntry& e, Slot& out) {
        uint32_t lba = 0;
        uint16_t off = 0;
        TRY(free_slot(d, lba, off));
        TRY(put_entry(lba, off, e));
        out = Slot{lba, off, e};
        return FatError::None;
    }

    // --- File data --------------------------------------------------------
    // The file's clusters, checked against its size.
    FatError file_chain(const DirEntry& e, std::vector<uint32_t>& cs) {
        TRY(chain(e.first_cluster, cs));
        uint64_t need = (uint64_t(e.size) + g.cluster_bytes() - 1) / g.cluster_bytes();
        if (cs.size() < need) return corrupt("file " + e.name + " is shorter than its size");
        return FatError::None;
    }
    // Moves bytes between a buffer and the clusters `cs` from `offset`
    // (rbuf: into it, wbuf: out of it, neither: zeros onto the volume).
    // Whole sectors go to the device in one call per run of clusters that
    // follow each other on the volume.
    FatError transfer(const std::vector<uint32_t>& cs, uint32_t offset, uint8_t* rbuf,
                      const uint8_t* wbuf, uint32_t n) {
        static const uint8_t zeros[64 * SECTOR_SIZE] = {};
        uint8_t sec[SECTOR_SIZE];
        uint32_t cb = g.cluster_bytes();
        uint32_t done = 0;
        while (done < n) {
            uint32_t pos = offset + done;
            uint32_t ci = pos / cb;
            if (ci >= cs.size()) return corrupt("file data beyond its clusters");
            uint32_t in_cluster = pos % cb;
            uint32_t lba = cluster_lba(cs[ci]) + in_cluster / SECTOR_SIZE;
            uint32_t in_sec = in_cluster % SECTOR_SIZE;
            uint32_t left = n - done;
            if (in_sec == 0 && left >= SECTOR_SIZE) {
                // Whole sectors: to the end of this cluster, and on through
                // the clusters of the chain that follow it on the volume.
                const uint32_t want = left / SECTOR_SIZE;
                uint32_t secs = std::min(want, g.spc - in_cluster / SECTOR_SIZE);
                for (uint32_t cj = ci; secs < want && cj + 1 < cs.size() && cs[cj + 1] == cs[cj] + 1; ++cj)
                    secs += std::min(want - secs, g.spc);
                if (rbuf) {
                    TRY(read_sec(lba, rbuf + done, secs));
                } else if (wbuf) {
                    TRY(write_sec(lba, wbuf + done, secs));
                } else {
                    for (uint32_t k = 0; k < secs;) {
                        uint32_t m = std::min<uint32_t>(secs - k, sizeof zeros / SECTOR_SIZE);
                        TRY(write_sec(lba + k, zeros, m));
                        k += m;
                    }
                }
                done += secs * SECTOR_SIZE;
                continue;
            }
            uint32_t k = std::min(left, SECTOR_SIZE - in_sec);
            TRY(read_sec(lba, sec));
            if (rbuf) {
                std::memcpy(rbuf + done, sec + in_sec, k);
            } else {
                if (wbuf)
                    std::memcpy(sec + in_sec, wbuf + done, k);
                else
                    std::memset(sec + in_sec, 0, k);
                TRY(write_sec(lba, sec));
            }
            done += k;
        }
        return FatError::None;
    }
    // Makes the chain hold `clusters` clusters (growing it as far as the free
    // space allows when `partial`).  Updates e.first_cluster.
    FatError resize_chain(DirEntry& e, std::vector<uint32_t>& cs, uint32_t clusters, bool partial) {
        if (clusters > cs.size()) {
            uint32_t want = clusters - uint32_t(cs.size());
            std::vector<uint32_t> got;
            FatError a = allocate(want, cs.empty() ? 0 : cs.back(), got);
            if (a == FatError::DiskFull && partial) {
                uint32_t free_n = 0;
                TRY(count_free(free_n));
                if (free_n) TRY(allocate(std::min(free_n, want), cs.empty() ? 0 : cs.back(), got));
            } else if (a != FatError::None) {
                return a;
            }
            if (!got.empty() && cs.empty()) e.first_cluster = uint16_t(got[0]);
            cs.insert(cs.end(), got.begin(), got.end());
            return got.size() == want ? FatError::None : FatError::DiskFull;
        }
        if (clusters < cs.size()) {
            for (size_t i = clusters; i < cs.size(); ++i) TRY(fat_set(cs[i], 0));
            if (clusters == 0)
                e.first_cluster = 0;
            else
                TRY(fat_set(cs[clusters - 1], eoc_mark()));
            alloc_hint = std::min(alloc_hint, cs[clusters]);
            cs.resize(clusters);
        }
        return FatError::None;
    }

    // --- Writes into an open file (Volume::write) ------------------------------

    // Grows `cs` to `need` clusters in the cache only (the data goes into
    // them while the volume still has them free, then the FAT, then the
    // entry) and reserves the new ones on the host.  `grow` is DiskFull
    // when only some could be taken (the write goes on into those); any
    // other failure drops the cached changes and is returned.
    FatError grow_chain(DirEntry& e, std::vector<uint32_t>& cs, uint64_t need, FatError& grow) {
        grow = FatError::None;
        if (need <= cs.size()) return FatError::None;
        const size_t had = cs.size();
        grow = resize_chain(e, cs, uint32_t(need), true);
        FatError err = grow;
        if (grow == FatError::None || grow == FatError::DiskFull)
            err = reserve_clusters(std::vector<uint32_t>(cs.begin() + long(had), cs.end()));
        if (err != FatError::None) discard();
        return err;
    }

    // The bytes of a write to a file of `size` bytes: zeros over a gap
    // between its end and `offset`, then as much of `buf` (up to `end`) as
    // the chain holds; `put` says how much.
    FatError write_into_chain(const std::vector<uint32_t>& cs, uint32_t size, uint32_t offset, const uint8_t* buf,
                              uint64_t end, uint32_t& put) {
        const uint64_t capacity = uint64_t(cs.size()) * g.cluster_bytes();
        if (offset > size) {
            uint32_t gap_end = uint32_t(std::min<uint64_t>(offset, capacity));
            if (gap_end > size) TRY(transfer(cs, size, nullptr, nullptr, gap_end - size));
        }
        const uint64_t upto = std::min<uint64_t>(end, capacity);
        if (upto > offset) {
            const uint32_t k = uint32_t(upto - offset);
            TRY(transfer(cs, offset, nullptr, buf, k));
            put = k;
        }
        return FatError::None;
    }

    // --- Whole files (Volume::write_file), in the write order ---------------

    // Where a whole file goes: the entry it replaces (`found`, with the
    // chain it gives up) or the free slot it takes.
    struct FileTarget {
        char raw[11];
        bool found = false;
        Slot old;
        std::vector<uint32_t> old_cs;
        uint32_t lba = 0;
        uint16_t off = 0;
    };

    // Refuses "." and "..", a directory or a read-only file of that name
    // and a full root directory before anything is allocated; a
    // subdirectory without a free slot grows by a zeroed cluster (a whole
    // step of its own).
    FatError place_file(const std::string& path, FileTarget& t) {
        Dir d;
        std::string leaf;
        TRY(parent_of(path, d, t.raw, leaf));
        if (leaf == "." || leaf == "..") return FatError::AccessDenied;
        TRY(find(d, t.raw, t.old, t.found));
        if (!t.found) return free_slot(d, t.lba, t.off);
        if (t.old.entry.is_dir() || (t.old.entry.attr & ATTR_READONLY)) return FatError::AccessDenied;
        TRY(chain(t.old.entry.first_cluster, t.old_cs));
        t.lba = t.old.lba;
        t.off = t.old.offset;
        return FatError::None;
    }

    // `allocated` failed for want of room that the replaced file's own
    // clusters would give.
    bool fits_in_place(FatError allocated, const FileTarget& t, uint32_t need) {
        uint32_t free_n = 0;
        return allocated == FatError::DiskFull && !t.old_cs.empty() && count_free(free_n) == FatError::None &&
               uint64_t(free_n) + t.old_cs.size() >= need;
    }

    // The replaced file lets go of its clusters before the new chain is
    // taken: held entries first (the emptied entry's sector may hold some),
    // then its entry emptied, then its chain freed.
    FatError release_replaced(FileTarget& t) {
        TRY(settle());
        DirEntry emptied = t.old.entry;
        emptied.first_cluster = 0;
        emptied.size = 0;
        TRY(put_entry(t.lba, t.off, emptied));
        TRY(free_chain(t.old.entry.first_cluster));
        TRY(flush());
        t.old_cs.clear();
        return FatError::None;
    }

    // Step 1: the data, in runs of neighbouring clusters of up to 256 KB,
    // into clusters the volume still has free.
    FatError write_runs(const std::vector<uint32_t>& cs, uint32_t size, const Source& source) {
        const uint32_t cb = g.cluster_bytes();
        std::vector<uint8_t> buf;
        for (size_t i = 0; i < cs.size();) {
            size_t j = i + 1;
            while (j < cs.size() && cs[j] == cs[j - 1] + 1 && (j - i) * cb < (256u << 10)) ++j;
            uint32_t at = uint32_t(i) * cb;
            uint32_t n = std::min<uint32_t>(uint32_t(j - i) * cb, size - at);
            uint32_t secs = (n + SECTOR_SIZE - 1) / SECTOR_SIZE;
            buf.assign(size_t(secs) * SECTOR_SIZE, 0);
            TRY(source(at, buf.data(), n));
            TRY(write_sec(cluster_lba(cs[i]), buf.data(), secs));
            i = j;
        }
        return FatError::None;
    }

    // A file that failed before its entry was written gives its new
    // clusters back: while entries are held only its own (what is held
    // stays), otherwise every FAT change in the cache.  Returns `why`.
    FatError give_back(const std::vector<uint32_t>& cs, FatError why) {
        if (holding) {
            for (uint32_t c : cs) fat_set(c, 0);
            if (!cs.empty()) alloc_hint = std::min(alloc_hint, cs.front());
        } else {
            discard();
        }
        return why;
    }

    // Steps 3 and 4, the chain's FAT sectors written before (or held with
    // it): the entry naming the new chain, then the old chain freed.  While
    // entries are held the entry and the old chain wait for settle().
    FatError enter_file(FileTarget& t, const DirEntry& e, const std::vector<uint32_t>& cs) {
        if (holding && hold_entry(t.lba, t.off, e)) {
            if (!t.old_cs.empty()) held_frees.push_back(std::move(t.old_cs));
            if (++held_files >= HOLD_FILES || (held_bytes += e.size) >= HOLD_BYTES) return settle();
            return FatError::None;
        }
        if (holding) TRY(flush());  // the entry is written now: its chain first
        FatError pe = put_entry(t.lba, t.off, e);
        if (pe != FatError::None) {
            // The entry could not take the new chain: give it back.
            for (uint32_t c : cs) fat_set(c, 0);
            flush();
            return pe;
        }
        // The old chain is no longer named by any entry.
        if (!t.old_cs.empty()) {
            for (uint32_t c : t.old_cs) TRY(fat_set(c, 0));
            alloc_hint = std::min(alloc_hint, t.old_cs.front());
            TRY(flush());
        }
        return FatError::None;
    }
};

// --- Boot sector --------------------------------------------------------------

FatError parse_boot_sector(const uint8_t* s, uint32_t device_sectors, Geometry& g, std::string& detail) {
    auto bad = [&](const char* what) {
        detail = what;
        return FatError::Corrupt;
    };
    if (!(s[0] == 0xEB || s[0] == 0xE9)) return FatError::NoFilesystem;
    uint16_t bps = get16(s + 11);
    g.spc = s[13];
    g.reserved = get16(s + 14);
    g.nfats = s[16];
    g.root_entries = get16(s + 17);
    g.total = get16(s + 19);
    g.media = s[21];
    g.spf = get16(s + 22);
    g.spt = get16(s + 24);
    g.heads = get16(s + 26);
    if (g.total == 0) g.total = get32(s + 32);
    if (bps == 0 && g.spc == 0 && g.spf == 0) return FatError::NoFilesystem;
    if (bps != SECTOR_SIZE) return bad("the sector size is not 512 bytes");
    if (g.spc == 0 || (g.spc & (g.spc - 1)) != 0) return bad("the cluster size is not a power of two");
    if (g.reserved == 0) return bad("no reserved sector");
    if (g.nfats == 0 || g.nfats > 4) return bad("the number of FATs is impossible");
    if (g.root_entries == 0) return bad("the root directory has no entries");
    if (g.spf == 0) return bad("the FAT has no sectors (FAT32 is not supported)");
    if (g.media < 0xF0) return bad("the media byte is impossible");
    if (g.total == 0) return bad("the volume has no sectors");
    if (g.total > device_sectors) return bad("the volume is larger than its disk");
    g.root_secs = (uint32_t(g.root_entries) * ENTRY + SECTOR_SIZE - 1) / SECTOR_SIZE;
    g.root_lba = g.reserved + g.nfats * g.spf;
    g.data_lba = g.root_lba + g.root_secs;
    if (uint64_t(g.data_lba) >= g.total) return bad("the system area fills the volume");
    g.clusters = (g.total - g.data_lba) / g.spc;
    if (g.clusters == 0) return bad("the volume has no data clusters");
    if (g.clusters >= 65525) return bad("too many clusters for FAT16 (FAT32 is not supported)");
    g.bits = g.clusters < 4085 ? 12 : 16;
    uint64_t fat_entries = uint64_t(g.spf) * SECTOR_SIZE * 8 / g.bits;
    if (fat_entries < uint64_t(g.clusters) + 2) return bad("the FAT is too small for the volume");
    return FatError::None;
}

// --- Volume -------------------------------------------------------------------

Volume::Volume(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Volume::~Volume() {
    // Entries still held are written now; a device that fails here leaves
    // lost clusters, never an entry without its chain.
    try {
        if (impl_) impl_->settle();
    } catch (...) {
    }
}

void Volume::hold_entries() { impl_->holding = true; }

FatError Volume::settle() {
    Impl& v = *impl_;
    FatError e = v.settle();
    v.holding = false;
    return e;
}

std::unique_ptr<Volume> Volume::mount(BlockDevice& dev, FatError& error, std::string* detail) {
    uint8_t boot[SECTOR_SIZE];
    int s = dev.sector_count() == 0 ? 0x80 : dev.read(0, 1, boot);
    if (s) {
        error = s == 0x03 ? FatError::WriteProtected : FatError::DeviceError;
        if (detail) *detail = "sector 0 cannot be read";
        return nullptr;
    }
    auto impl = std::make_unique<Impl>(dev);
    std::string why;
    error = parse_boot_sector(boot, dev.sector_count(), impl->g, why);
    if (detail) *detail = why;
    if (error != FatError::None) return nullptr;
    return std::unique_ptr<Volume>(new Volume(std::move(impl)));
}

void Volume::set_clock(std::function<Stamp()> now) { impl_->clock = std::move(now); }
int Volume::fat_bits() const { return impl_->g.bits; }
uint32_t Volume::cluster_bytes() const { return impl_->g.cluster_bytes(); }
uint32_t Volume::cluster_count() const { return impl_->g.clusters; }
uint8_t Volume::media() const { return impl_->g.media; }
const std::string& Volume::detail() const { return impl_->detail; }

FatError Volume::free_clusters(uint32_t& count) {
    FatError e = impl_->count_free(count);
    if (e != FatError::None) count = 0;
    return e;
}

FatError Volume::list(const std::string& dir, const std::string& pattern, std::vector<DirEntry>& out) {
    out.clear();
    Impl& v = *impl_;
    Dir d;
    TRY(v.resolve_dir(dir, d));
    char pat[11];
    bool all = pattern.empty();
    if (!all && make_83(pattern, pat, true) != FatError::None) return FatError::BadName;
    return v.scan(d, [&](const Slot& s) {
        if (all || match_83(s.entry.raw, pat)) out.push_back(s.entry);
        return false;
    });
}

FatError Volume::stat(const std::string& path, DirEntry& out) {
    Impl& v = *impl_;
    if (Impl::split(path).empty()) {
        out = DirEntry{};
        std::memset(out.raw, ' ', 11);
        out.name = "\\";
        out.attr = ATTR_DIRECTORY;
        return FatError::None;
    }
    Slot s;
    TRY(v.lookup(path, s));
    out = s.entry;
    return FatError::None;
}

bool Volume::is_directory(const std::string& path) {
    Dir d;
    return impl_->resolve_dir(path, d) == FatError::None;
}

FatError Volume::mkdir(const std::string& path) {
    Impl& v = *impl_;
    TRY(v.writable());
    Dir parent;
    char raw[11];
    std::string leaf;
    TRY(v.parent_of(path, parent, raw, leaf));
    if (leaf == "." || leaf == "..") return FatError::Exists;
    Slot s;
    bool found = false;
    TRY(v.find(parent, raw, s, found));
    if (found) return FatError::Exists;
    // Room for the entry first, so a full root leaves nothing allocated.
    uint32_t lba = 0;
    uint16_t off = 0;
    TRY(v.free_slot(parent, lba, off));
    std::vector<uint32_t> got;
    TRY(v.allocate(1, 0, got));
    if (FatError re = v.reserve_clusters(got); re != FatError::None) {
        v.discard();
        return re;
    }
    Stamp now = v.now();
    std::vector<uint8_t> cl(v.g.cluster_bytes(), 0);
    DirEntry dot, dotdot;
    std::memcpy(dot.raw, ".          ", 11);
    std::memcpy(dotdot.raw, "..         ", 11);
    dot.attr = dotdot.attr = ATTR_DIRECTORY;
    dot.stamp = dotdot.stamp = now;
    dot.first_cluster = uint16_t(got[0]);
    dotdot.first_cluster = parent.root ? 0 : parent.cluster;
    store_entry(cl.data(), dot);
    store_entry(cl.data() + ENTRY, dotdot);
    FatError e = v.write_sec(v.cluster_lba(got[0]), cl.data(), v.g.spc);
    if (e == FatError::None) e = v.flush();
    if (e != FatError::None) {
        v.discard();
        return e;
    }
    DirEntry ent;
    std::memcpy(ent.raw, raw, 11);
    ent.name = show_83(raw);
    ent.attr = ATTR_DIRECTORY;
    ent.stamp = now;
    ent.first_cluster = uint16_t(got[0]);
    e = v.put_entry(lba, off, ent);
    if (e != FatError::None) {
        v.fat_set(got[0], 0);
        v.flush();
    }
    return e;
}

FatError Volume::rmdir(const std::string& path) {
    Impl& v = *impl_;
    TRY(v.writable());
    Slot s;
    TRY(v.lookup(path, s));
    if (!s.entry.is_dir()) return FatError::NotDirectory;
    Dir d;
    TRY(v.as_dir(s.entry, d));
    if (d.root) return v.corrupt("directory " + s.entry.name + " points at the root");
    bool other = false;
    TRY(v.scan(
        d, [&](const Slot& x) { return !(x.entry.name == "." || x.entry.name == ".."); }, &other));
    if (other) return FatError::NotEmpty;
    TRY(v.mark_deleted(s.lba, s.offset));
    TRY(v.free_chain(s.entry.first_cluster));
    return v.flush();
}

FatError Volume::create(const std::string& path, uint8_t attr, FileRef& out) {
    Impl& v = *impl_;
    TRY(v.writable());
    Dir d;
    char raw[11];
    std::string leaf;
    TRY(v.parent_of(path, d, raw, leaf));
    if (leaf == "." || leaf == "..") return FatError::AccessDenied;
    attr &= uint8_t(ATTR_READONLY | ATTR_HIDDEN | ATTR_SYSTEM | ATTR_ARCHIVE);
    Slot s;
    bool found = false;
    TRY(v.find(d, raw, s, found));
    Stamp now = v.now();
    if (found) {
        if (s.entry.is_dir() || (s.entry.attr & ATTR_READONLY)) return FatError::AccessDenied;
        // The entry lets go of its clusters before they are freed, so that
        // no entry ever names a free cluster.
        uint16_t old_first = s.entry.first_cluster;
        std::vector<uint32_t> cs;
        TRY(v.chain(old_first, cs));
        s.entry.first_cluster = 0;
        s.entry.size = 0;
        s.entry.attr = attr;
        s.entry.stamp = now;
        TRY(v.put_entry(s.lba, s.offset, s.entry));
        out = FileRef{s.lba, s.offset, s.entry};
        if (old_first) {
            TRY(v.free_chain(old_first));
            TRY(v.flush());
        }
        return FatError::None;
    }
    DirEntry e;
    std::memcpy(e.raw, raw, 11);
    e.name = show_83(raw);
    e.attr = attr;
    e.stamp = now;
    TRY(v.add_entry(d, e, s));
    out = FileRef{s.lba, s.offset, s.entry};
    return FatError::None;
}

FatError Volume::open(const std::string& path, FileRef& out) {
    Slot s;
    TRY(impl_->lookup(path, s));
    if (s.entry.is_dir()) return FatError::IsDirectory;
    out = FileRef{s.lba, s.offset, s.entry};
    return FatError::None;
}

FatError Volume::reopen(FileRef& ref) {
    Impl& v = *impl_;
    if (ref.entry_offset % ENTRY != 0 || ref.entry_offset >= SECTOR_SIZE)
        return v.corrupt("file entry outside its sector");
    uint8_t buf[SECTOR_SIZE];
    TRY(v.read_sec(ref.entry_lba, buf));
    const uint8_t* p = buf + ref.entry_offset;
    DirEntry e = parse_entry(p);
    if (p[0] == 0 || p[0] == 0xE5 || e.is_dir() || (e.attr & ATTR_VOLUME) ||
        std::memcmp(e.raw, ref.entry.raw, 11) != 0)
        return v.corrupt("the open file's entry has changed");
    ref.entry = e;
    return FatError::None;
}

FatError Volume::read(FileRef& f, uint32_t offset, void* buf, uint32_t n, uint32_t& got) {
    Impl& v = *impl_;
    got = 0;
    if (offset >= f.entry.size || n == 0) return FatError::None;
    std::vector<uint32_t> cs;
    TRY(v.file_chain(f.entry, cs));
    uint32_t k = std::min(n, f.entry.size - offset);
    TRY(v.transfer(cs, offset, static_cast<uint8_t*>(buf), nullptr, k));
    got = k;
    return FatError::None;
}

FatError Volume::write(FileRef& f, uint32_t offset, const void* buf, uint32_t n, uint32_t& put) {
    Impl& v = *impl_;
    put = 0;
    TRY(v.writable());
    if (n == 0) return FatError::None;
    std::vector<uint32_t> cs;
    TRY(v.file_chain(f.entry, cs));
    DirEntry e = f.entry;
    const uint64_t end = std::min<uint64_t>(uint64_t(offset) + n, 0xFFFFFFFFull);
    const uint32_t cb = v.g.cluster_bytes();
    FatError grow = FatError::None;
    TRY(v.grow_chain(e, cs, (std::max<uint64_t>(end, e.size) + cb - 1) / cb, grow));
    auto undo = [&](FatError err) {
        v.discard();
        return err;
    };
    if (FatError te = v.write_into_chain(cs, e.size, offset, static_cast<const uint8_t*>(buf), end, put);
        te != FatError::None)
        return undo(te);
    if (put) e.size = std::max<uint32_t>(e.size, offset + put);
    e.stamp = v.now();
    e.attr |= ATTR_ARCHIVE;
    // Clusters beyond what the file now needs (a partial write) go back
    // before anything of the FAT is written.
    uint32_t keep = uint32_t((uint64_t(e.size) + cb - 1) / cb);
    if (keep < cs.size())
        if (FatError re = v.resize_chain(e, cs, keep, false); re != FatError::None) return undo(re);
    TRY(v.flush());
    TRY(v.put_entry(f.entry_lba, f.entry_offset, e));
    f.entry = e;
    return put == n ? FatError::None : (grow != FatError::None ? grow : FatError::DiskFull);
}

FatError Volume::truncate(FileRef& f, uint32_t size) {
    Impl& v = *impl_;
    TRY(v.writable());
    std::vector<uint32_t> cs;
    TRY(v.file_chain(f.entry, cs));
    DirEntry e = f.entry;
    uint32_t cb = v.g.cluster_bytes();
    uint32_t clusters = uint32_t((uint64_t(size) + cb - 1) / cb);
    uint32_t old_size = e.size;
    e.stamp = v.now();
    e.attr |= ATTR_ARCHIVE;
    if (size <= old_size) {
        // Shorter: the entry first, then the clusters it no longer needs.
        e.size = size;
        if (clusters == 0) e.first_cluster = 0;
        TRY(v.put_entry(f.entry_lba, f.entry_offset, e));
        f.entry = e;
        DirEntry scratch = f.entry;
        scratch.first_cluster = uint16_t(cs.empty() ? 0 : cs[0]);
        TRY(v.resize_chain(scratch, cs, clusters, false));
        return v.flush();
    }
    // Longer: the clusters zeroed while still free on the volume, then the
    // FAT, then the entry.
    size_t had = cs.size();
    FatError ge = v.resize_chain(e, cs, clusters, false);
    if (ge == FatError::None) ge = v.reserve_clusters(std::vector<uint32_t>(cs.begin() + long(had), cs.end()));
    if (ge == FatError::None) ge = v.transfer(cs, old_size, nullptr, nullptr, size - old_size);
    if (ge != FatError::None) {
        v.discard();
        return ge;
    }
    TRY(v.flush());
    e.size = size;
    TRY(v.put_entry(f.entry_lba, f.entry_offset, e));
    f.entry = e;
    return FatError::None;
}

FatError Volume::set_stamp(FileRef& f, Stamp s) {
    Impl& v = *impl_;
    TRY(v.writable());
    DirEntry e = f.entry;
    e.stamp = s;
    TRY(v.put_entry(f.entry_lba, f.entry_offset, e));
    f.entry = e;
    return FatError::None;
}

FatError Volume::remove(const std::string& path) {
    Impl& v = *impl_;
    TRY(v.writable());
    Slot s;
    TRY(v.lookup(path, s));
    if (s.entry.is_dir() || (s.entry.attr & ATTR_READONLY)) return FatError::AccessDenied;
    // Check the chain before anything changes, so a damaged file is refused
    // whole.
    std::vector<uint32_t> cs;
    TRY(v.chain(s.entry.first_cluster, cs));
    TRY(v.mark_deleted(s.lba, s.offset));
    TRY(v.free_chain(s.entry.first_cluster));
    return v.flush();
}

FatError Volume::set_attr(const std::string& path, uint8_t attr) {
    Impl& v = *impl_;
    TRY(v.writable());
    Slot s;
    TRY(v.lookup(path, s));
    if (attr & (ATTR_VOLUME | ATTR_DIRECTORY)) return FatError::AccessDenied;
    s.entry.attr = uint8_t((s.entry.attr & ATTR_DIRECTORY) | attr);
    return v.put_entry(s.lba, s.offset, s.entry);
}

FatError Volume::rename(const std::string& from, const std::string& to) {
    Impl& v = *impl_;
    TRY(v.writable());
    Slot s;
    TRY(v.lookup(from, s));
    Dir d_from, d_to;
    char raw_from[11], raw_to[11];
    std::string leaf;
    TRY(v.parent_of(from, d_from, raw_from, leaf));
    TRY(v.parent_of(to, d_to, raw_to, leaf));
    if (leaf == "." || leaf == "..") return FatError::AccessDenied;
    Slot other;
    bool found = false;
    TRY(v.find(d_to, raw_to, other, found));
    if (found) return FatError::Exists;
    bool same_dir = d_from.root == d_to.root && d_from.cluster == d_to.cluster;
    if (s.entry.is_dir() && !same_dir) return FatError::AccessDenied;
    DirEntry e = s.entry;
    std::memcpy(e.raw, raw_to, 11);
    e.name = show_83(raw_to);
    if (same_dir) return v.put_entry(s.lba, s.offset, e);
    // Room in the new directory first; then the old entry goes before the
    // new one is written, so that two entries never name one chain.
    uint32_t lba = 0;
    uint16_t off = 0;
    TRY(v.free_slot(d_to, lba, off));
    TRY(v.mark_deleted(s.lba, s.offset));
    FatError pe = v.put_entry(lba, off, e);
    if (pe != FatError::None) v.put_entry(s.lba, s.offset, s.entry);
    return pe;
}

FatError Volume::read_file(const std::string& path, std::vector<uint8_t>& data) {
    FileRef f;
    TRY(open(path, f));
    // The size is only believed once the chain is known to hold it.
    std::vector<uint32_t> cs;
    TRY(impl_->file_chain(f.entry, cs));
    data.resize(f.entry.size);
    uint32_t got = 0;
    TRY(read(f, 0, data.data(), f.entry.size, got));
    data.resize(got);
    return FatError::None;
}

FatError Volume::write_file(const std::string& path, const std::vector<uint8_t>& data, Stamp stamp,
                            uint8_t attr) {
    if (data.size() > 0xFFFFFFFFu) return FatError::DiskFull;
    return write_file(
        path, uint32_t(data.size()),
        [&](uint32_t offset, uint8_t* buf, uint32_t n) {
            std::memcpy(buf, data.data() + offset, n);
            return FatError::None;
        },
        stamp, attr);
}

FatError Volume::write_file(const std::string& path, uint32_t size, const Source& source, Stamp stamp,
                            uint8_t attr) {
    Impl& v = *impl_;
    TRY(v.writable());
    Impl::FileTarget t;
    TRY(v.place_file(path, t));
    const uint32_t cb = v.g.cluster_bytes();
    const uint32_t need = uint32_t((uint64_t(size) + cb - 1) / cb);
    std::vector<uint32_t> cs;
    FatError a = v.allocate(need, 0, cs);
    if (v.fits_in_place(a, t, need)) {
        // No room for old and new side by side; a new file that would not
        // fit even in the old one's place leaves it alone.
        TRY(v.release_replaced(t));
        a = v.allocate(need, 0, cs);
    }
    if (a == FatError::None) a = v.reserve_clusters(cs);
    if (a == FatError::None) a = v.write_runs(cs, size, source);
    if (a != FatError::None) return v.give_back(cs, a);
    if (!v.holding) TRY(v.flush());
    DirEntry e;
    if (t.found) e = t.old.entry;
    std::memcpy(e.raw, t.raw, 11);
    e.name = show_83(t.raw);
    e.attr = attr & uint8_t(ATTR_READONLY | ATTR_HIDDEN | ATTR_SYSTEM | ATTR_ARCHIVE);
    e.stamp = stamp;
    e.first_cluster = uint16_t(cs.empty() ? 0 : cs[0]);
    e.size = size;
    return v.enter_file(t, e, cs);
}

FatError Volume::copy_from(Volume& src, const std::string& from, const std::string& path, Stamp stamp,
                           uint8_t attr, bool* source_failed) {
    if (source_failed) *source_failed = false;
    Impl& s = *src.impl_;
    FileRef f;
    std::vector<uint32_t> scs;
    FatError e = src.open(from, f);
    if (e == FatError::None) e = s.file_chain(f.entry, scs);
    if (e != FatError::None) {
        if (source_failed) *source_failed = true;
        return e;
    }
    // The source's runs of neighbouring clusters are read straight into
    // the pieces write_file asks for.
    bool pulled_bad = false;
    e = write_file(
        path, f.entry.size,
        [&](uint32_t offset, uint8_t* buf, uint32_t n) {
            // Whole sectors (the source's chain holds them): one device
            // call per run, the last sector included.
            const uint32_t whole = (n + SECTOR_SIZE - 1) / SECTOR_SIZE * SECTOR_SIZE;
            FatError r = s.transfer(scs, offset, buf, nullptr, whole);
            if (r != FatError::None) pulled_bad = true;
            return r;
        },
        stamp, attr);
    if (pulled_bad) {
        if (source_failed) *source_failed = true;
        if (&src != this) impl_->detail = s.detail;
    }
    return e;
}

FatError Volume::get_label(std::string& label) {
    Impl& v = *impl_;
    bool found = false;
    TRY(v.scan(
        Dir{},
        [&](const Slot& s) {
            if (!s.entry.is_label()) return false;
            label = s.entry.name;
            return true;
        },
        &found));
    return found ? FatError::None : FatError::NotFound;
}

FatError Volume::set_label(const std::string& text) {
    Impl& v = *impl_;
    TRY(v.writable());
    if (text.size() > 11) return FatError::BadName;
    char raw[11];
    std::memset(raw, ' ', 11);
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c != ' ' && !name_char_ok(c)) return FatError::BadName;
        raw[i] = char(std::toupper(c));
    }
    if (!text.empty() && raw[0] == ' ') return FatError::BadName;
    Slot old;
    bool found = false;
    TRY(v.scan(
        Dir{},
        [&](const Slot& s) {
            if (!s.entry.is_label()) return false;
            old = s;
            return true;
        },
        &found));
    // A boot sector with the extended parameter block carries the label too.
    uint8_t boot[SECTOR_SIZE];
    TRY(v.read_sec(0, boot));
    if (boot[38] == 0x29) {
        std::memcpy(boot + 43, text.empty() ? "NO NAME    " : raw, 11);
        TRY(v.write_sec(0, boot));
    }
    if (text.empty()) return found ? v.mark_deleted(old.lba, old.offset) : FatError::None;
    DirEntry e;
    std::memcpy(e.raw, raw, 11);
    e.name.assign(raw, 11);
    e.attr = ATTR_VOLUME;
    e.stamp = v.now();
    if (found) return v.put_entry(old.lba, old.offset, e);
    Slot placed;
    return v.add_entry(Dir{}, e, placed);
}

// --- Consistency ---------------------------------------------------------------

FatError Volume::check() {
    Impl& v = *impl_;
    // The FAT as copy 1 gives it (the newer one, see settle_fats).
    // Every chain, owned once.  A directory that appears twice (a loop in
    // the tree) shares its clusters and is caught like a cross-link.
    std::vector<uint8_t> owned(size_t(v.max_cluster()) + 1, 0);
    auto chain_of = [&](uint32_t first, std::vector<uint32_t>& cs, const std::string& who) {
        FatError e = v.chain(first, cs);
        return e == FatError::Corrupt ? v.corrupt(who + ": " + v.detail) : e;
    };
    auto claim = [&](const std::vector<uint32_t>& cs, const std::string& who) {
        for (uint32_t c : cs) {
            if (owned[c]) return v.corrupt(who + " shares cluster " + std::to_string(c) + " with another entry");
            owned[c] = 1;
        }
        return FatError::None;
    };
    struct Pending {
        Dir dir;
        std::string path;
    };
    std::vector<Pending> todo{{Dir{}, "\\"}};
    while (!todo.empty()) {
        Pending p = todo.back();
        todo.pop_back();
        std::vector<uint32_t> cs;
        if (!p.dir.root) {
            TRY(chain_of(p.dir.cluster, cs, "directory " + p.path));
            TRY(claim(cs, "directory " + p.path));
        }
        std::vector<DirEntry> entries;
        TRY(v.scan(p.dir, [&](const Slot& s) {
            entries.push_back(s.entry);
            return false;
        }));
        for (const DirEntry& e : entries) {
            if (e.is_label() || e.name == "." || e.name == "..") continue;
            const std::string path = (p.dir.root ? "\\" : p.path + "\\") + e.name;
            if (e.first_cluster == 1 || e.first_cluster > v.max_cluster())
                return v.corrupt((e.is_dir() ? "directory " : "file ") + path + " points outside the volume");
            if (e.is_dir()) {
                if (e.first_cluster == 0) return v.corrupt("directory " + path + " has no clusters");
                todo.push_back({Dir{false, e.first_cluster}, path});
                continue;
            }
            TRY(chain_of(e.first_cluster, cs, "file " + path));
            const uint64_t need = (uint64_t(e.size) + v.g.cluster_bytes() - 1) / v.g.cluster_bytes();
            if (cs.size() != need)
                return v.corrupt("file " + path + " holds " + std::to_string(cs.size()) +
                                 " clusters for its size of " + std::to_string(e.size) + " bytes");
            TRY(claim(cs, "file " + path));
        }
    }
    return FatError::None;
}

}  // namespace pc::fat
