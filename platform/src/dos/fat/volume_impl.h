// The volume module's inside, shared by its sources: the mounted volume's
// state (Volume::Impl) and the steps every operation is made of.  The
// sources follow its sections: fat_table.cpp (sectors, the FAT cache, held
// entries, cluster chains), dir_index.cpp (the index of a directory
// searched again and again), directory.cpp (directories and the operations
// on names), file_data.cpp (file data, open files and whole files),
// check.cpp (the whole-volume check), volume.cpp (the boot sector and
// mounting).
#pragma once
#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <new>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "dos/fat/layout.h"
#include "pc/fat.h"

namespace pc::fat {

constexpr size_t ENTRY = 32;
constexpr uint8_t ATTR_LFN = 0x0F;

#define TRY(expr)                                 \
    do {                                          \
        FatError e_ = (expr);                     \
        if (e_ != FatError::None) return e_;      \
    } while (0)

// The buffer file data moves through, aligned to the host's pages: the
// host kernel copies into and out of a buffer that starts off a cache line
// several times slower per byte.
class DataBuffer {
public:
    explicit DataBuffer(size_t n)
        : p_(n ? static_cast<uint8_t*>(::operator new(n, std::align_val_t(ALIGN))) : nullptr) {}
    ~DataBuffer() {
        if (p_) ::operator delete(p_, std::align_val_t(ALIGN));
    }
    DataBuffer(const DataBuffer&) = delete;
    DataBuffer& operator=(const DataBuffer&) = delete;
    uint8_t* data() { return p_; }

private:
    static constexpr size_t ALIGN = 4096;
    uint8_t* p_;
};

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

// A directory entry's 32 bytes, decoded and written (directory.cpp).
DirEntry parse_entry(const uint8_t* p);
void store_entry(uint8_t* p, const DirEntry& d);

struct Volume::Impl {
    BlockDevice& dev;
    Geometry g;
    std::function<Stamp()> clock;
    std::string detail;
    // The FAT (one copy) as one run of bytes, its sectors read when first
    // needed; fat_missing counts those not read yet.
    std::vector<uint8_t> fat_cache;
    std::vector<char> fat_loaded;
    uint32_t fat_missing = 0;
    // FAT sectors changed in the cache and not yet written (flags by sector).
    std::vector<char> fat_dirty;
    uint32_t fat_dirty_count = 0;
    void mark_fat_dirty(uint32_t index) {
        if (fat_dirty.size() < g.spf) fat_dirty.resize(g.spf, 0);
        if (!fat_dirty[index]) {
            fat_dirty[index] = 1;
            ++fat_dirty_count;
        }
    }
    void clear_fat_dirty();
    uint32_t alloc_hint = 2;

    explicit Impl(BlockDevice& d) : dev(d) {}

    FatError corrupt(std::string what);
    Stamp now() const { return clock ? clock() : Stamp{}; }
    uint32_t max_cluster() const { return g.clusters + 1; }
    bool eoc(uint32_t v) const { return v >= (g.bits == 12 ? 0xFF8u : 0xFFF8u); }
    uint32_t eoc_mark() const { return g.bits == 12 ? 0xFFFu : 0xFFFFu; }
    uint32_t cluster_lba(uint32_t c) const { return g.data_lba + (c - 2) * g.spc; }

    // --- Sectors -------------------------------------------------------------
    static FatError dev_error(int status);
    FatError read_sec(uint32_t lba, uint8_t* buf, uint32_t count = 1);
    FatError write_sec(uint32_t lba, const uint8_t* buf, uint32_t count = 1);
    // Sectors of free clusters written from a host file by the device
    // (BlockDevice::write_from_host); `copied` false when the device did
    // not take them (write_sec them then).
    FatError write_sec_from_host(uint32_t lba, uint32_t count, int fd, uint64_t offset, bool& copied);
    // Directory sectors are read often (every name looked up scans its
    // directory); they are kept while the volume lives, and every write
    // through write_sec keeps the copy current.
    std::unordered_map<uint32_t, std::array<uint8_t, SECTOR_SIZE>> dir_cache;
    FatError read_dir_sec(uint32_t lba, uint8_t* buf);
    // The span of every sector that was ever in the directory cache or an
    // index: a write of file data outside it meets none of them.
    uint32_t dir_lo = UINT32_MAX, dir_hi = 0;
    void note_dir_sector(uint32_t lba) {
        dir_lo = std::min(dir_lo, lba);
        dir_hi = std::max(dir_hi, lba);
    }
    bool near_dir_sectors(uint32_t lba, uint32_t count) const {
        return uint64_t(lba) + count > dir_lo && lba <= dir_hi;
    }
    // The first change of a Volume reserves the host's blocks for the
    // system area (boot sector, FATs, root directory): FAT and directory
    // writes then never meet a full host disk half-way.
    bool system_reserved = false;
    FatError writable();
    // Reserves the host's blocks of clusters about to be written, in runs
    // of neighbouring clusters.
    FatError reserve_clusters(const std::vector<uint32_t>& cs);

    // --- FAT -----------------------------------------------------------------
    // A sector not yet cached is read together with the uncached sectors
    // after it, up to FAT_READ (a sector the read cannot give is then read
    // alone, from another copy where the first fails).
    static constexpr uint32_t FAT_READ = 256;
    uint8_t* fat_sector(uint32_t index) { return fat_cache.data() + size_t(index) * SECTOR_SIZE; }
    // Reads FAT sector `index` into the cache unless it is there.
    FatError load_fat(uint32_t index);
    // Where cluster c's entry starts in the cache, its sectors loaded.
    FatError fat_entry(uint32_t c, uint8_t*& p);
    FatError fat_get(uint32_t c, uint32_t& v);
    FatError fat_set(uint32_t c, uint32_t v);
    // Writes the changed FAT sectors: all of copy 1 first (in runs of
    // neighbouring sectors), then the same sectors of each further copy.
    // Copy 1 is therefore never older than another copy (settle_fats).
    FatError flush();
    // Drops cached changes that could not be made whole (after a failure
    // half-way through an allocation), so nothing half-done is written.
    void discard();

    // --- Held entries (hold_entries / settle) --------------------------------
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
    bool hold_entry(uint32_t lba, uint16_t off, const DirEntry& e);
    FatError settle();

    // --- Cluster chains ------------------------------------------------------
    // The clusters of a chain; Corrupt when it loops, leaves the volume or
    // runs into a free or bad cluster.
    FatError chain(uint32_t first, std::vector<uint32_t>& out);
    FatError count_free(uint32_t& n);
    // Allocates `n` free clusters linked after `last` (0: a new chain),
    // ending in an end mark.  All or nothing; FAT changes are left dirty.
    FatError allocate(uint32_t n, uint32_t last, std::vector<uint32_t>& got);
    FatError zero_clusters(const std::vector<uint32_t>& cs);
    FatError free_chain(uint32_t first);

    // --- Directory index -------------------------------------------------------
    // A directory searched a third time by this Volume (many files copied
    // into one, the same path walked for each) gets an index, so that a
    // look-up or a free slot no longer reads the directory through: its
    // names (the first entry of each, labels left out) and free slots by
    // slot number (sector * 16 + entry), up to its end mark.  Every change
    // of a directory sector (write_sec, hold_entry) keeps it current from
    // the sector's old and new bytes; a change it cannot follow (an end mark
    // put before the end, a write of many sectors, a failed write, held
    // entries dropped) drops it, and the next search builds it again.  The
    // sectors up to the end mark's stay in the directory cache.  Memory
    // only: what reaches the device and in which order is untouched.
    struct DirIndex {
        std::vector<uint32_t> lbas;                         // the directory's sectors in order
        std::unordered_map<std::string, uint32_t> names;   // 11-byte name -> slot
        std::set<uint32_t> free;                            // deleted entries before the end
        uint32_t end = 0;                                   // the end mark's slot (all slots: none)
        uint32_t slots() const { return uint32_t(lbas.size()) * (SECTOR_SIZE / ENTRY); }
    };
    std::unordered_map<uint32_t, DirIndex> dir_index;      // by dir_key
    std::unordered_map<uint32_t, uint32_t> dir_searches;   // searches of directories without one
    std::set<uint32_t> unindexed;                           // directories an index cannot hold
    std::unordered_map<uint32_t, std::pair<uint32_t, uint32_t>> indexed_lba;  // sector -> (dir_key, its number)
    static uint32_t dir_key(const Dir& d) { return d.root ? 0 : d.cluster; }
    // The directory's index (built at its third search); null without one.
    DirIndex* index_of(const Dir& d);
    void drop_index(uint32_t key);
    // Directory sector `lba` now holds the bytes in the cache (`old` the
    // bytes before, null when they were not cached).
    void dir_sector_changed(uint32_t lba, const uint8_t* old);
    // Directory sector `lba` changed in a way the index does not follow.
    void dir_sector_lost(uint32_t lba);
    // Index steps: entry bytes `p` at slot `s` come or go.
    bool index_add(DirIndex& ix, uint32_t s, const uint8_t* p);
    bool index_remove(DirIndex& ix, uint32_t s, const uint8_t* p);
    // Moves the end past the entries after it (a filled end mark).
    bool index_advance(DirIndex& ix);
    // The bytes of slot `s`, from the cache (read into it when needed).
    const uint8_t* index_entry(DirIndex& ix, uint32_t s);

    // --- Directories ---------------------------------------------------------
    FatError dir_sectors(const Dir& d, std::vector<uint32_t>& lbas);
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
    FatError find(const Dir& d, const char raw[11], Slot& out, bool& found);
    // A directory entry of a subdirectory -> the directory it names.
    FatError as_dir(const DirEntry& e, Dir& out);

    static std::vector<std::string> split(const std::string& path);
    // Walks all components of `parts` but the last `keep` ones.
    FatError walk(const std::vector<std::string>& parts, size_t upto, Dir& d);
    // Splits a path into its directory and the 11-byte leaf name.
    FatError parent_of(const std::string& path, Dir& d, char raw[11], std::string& leaf);
    FatError lookup(const std::string& path, Slot& s);
    FatError resolve_dir(const std::string& path, Dir& d);
    // Where a new entry for `path` would go: its directory, its 11-byte
    // name, and the entry of that name already there (`found`, `old`).
    // The names "." and ".." give `dots`, the error of the caller's
    // operation; a fault reading the path gives its own error first.
    struct NewName {
        Dir dir;
        char raw[11];
        bool found = false;
        Slot old;
    };
    FatError new_name(const std::string& path, FatError dots, NewName& n);
    // A free entry of the directory; a full subdirectory grows by a zeroed
    // cluster, a full root directory is DirFull.
    FatError free_slot(const Dir& d, uint32_t& lba, uint16_t& off);
    FatError put_entry(uint32_t lba, uint16_t off, const DirEntry& e);
    FatError mark_deleted(uint32_t lba, uint16_t off);
    FatError add_entry(const Dir& d, const DirEntry& e, Slot& out);

    // --- File data -----------------------------------------------------------
    // The file's clusters, checked against its size.
    FatError file_chain(const DirEntry& e, std::vector<uint32_t>& cs);
    // Moves bytes between a buffer and the clusters `cs` from `offset`
    // (rbuf: into it, wbuf: out of it, neither: zeros onto the volume).
    // Whole sectors go to the device in one call per run of clusters that
    // follow each other on the volume.
    FatError transfer(const std::vector<uint32_t>& cs, uint32_t offset, uint8_t* rbuf,
                      const uint8_t* wbuf, uint32_t n);
    // Makes the chain hold `clusters` clusters (growing it as far as the free
    // space allows when `partial`).  Updates e.first_cluster.
    FatError resize_chain(DirEntry& e, std::vector<uint32_t>& cs, uint32_t clusters, bool partial);

    // --- Writes into an open file (Volume::write) ----------------------------

    // Grows `cs` to `need` clusters in the cache only (the data goes into
    // them while the volume still has them free, then the FAT, then the
    // entry) and reserves the new ones on the host.  `grow` is DiskFull
    // when only some could be taken (the write goes on into those); any
    // other failure drops the cached changes and is returned.
    FatError grow_chain(DirEntry& e, std::vector<uint32_t>& cs, uint64_t need, FatError& grow);

    // The bytes of a write to a file of `size` bytes: zeros over a gap
    // between its end and `offset`, then as much of `buf` (up to `end`) as
    // the chain holds; `put` says how much.
    FatError write_into_chain(const std::vector<uint32_t>& cs, uint32_t size, uint32_t offset, const uint8_t* buf,
                              uint64_t end, uint32_t& put);

    // --- Whole files (Volume::write_file), in the write order ----------------

    // Where a whole file goes: the entry it replaces (`found`, with the
    // chain it gives up) or the free slot it takes.
    struct FileTarget : NewName {
        std::vector<uint32_t> old_cs;
        uint32_t lba = 0;
        uint16_t off = 0;
    };

    // Refuses "." and "..", a directory or a read-only file of that name
    // and a full root directory before anything is allocated; a
    // subdirectory without a free slot grows by a zeroed cluster (a whole
    // step of its own).
    FatError place_file(const std::string& path, FileTarget& t);

    // `allocated` failed for want of room that the replaced file's own
    // clusters would give.
    bool fits_in_place(FatError allocated, const FileTarget& t, uint32_t need);

    // The replaced file lets go of its clusters before the new chain is
    // taken: held entries first (the emptied entry's sector may hold some),
    // then its entry emptied, then its chain freed.
    FatError release_replaced(FileTarget& t);

    // Whole files move in pieces: runs of neighbouring clusters of at most
    // PIECE bytes.  fn(first cluster, offset in the file, bytes) for each
    // piece of the first `size` bytes of chain `cs`, in order.
    static constexpr uint32_t PIECE = 256u << 10;
    template <class F>
    FatError each_piece(const std::vector<uint32_t>& cs, uint32_t size, F fn) {
        const uint32_t cb = g.cluster_bytes();
        for (size_t i = 0; i < cs.size() && uint64_t(i) * cb < size;) {
            size_t j = i + 1;
            while (j < cs.size() && cs[j] == cs[j - 1] + 1 && (j - i) * cb < PIECE) ++j;
            const uint32_t at = uint32_t(i) * cb;
            TRY(fn(cs[i], at, std::min<uint32_t>(uint32_t(j - i) * cb, size - at)));
            i = j;
        }
        return FatError::None;
    }

    // Step 1: the data, piece by piece, into clusters the volume still has
    // free; the whole clusters of each piece from host file `host_fd` while
    // the device copies from it (see write_file).
    FatError write_runs(const std::vector<uint32_t>& cs, uint32_t size, const Source& source, int host_fd);

    // A file that failed before its entry was written gives its new
    // clusters back: while entries are held only its own (what is held
    // stays), otherwise every FAT change in the cache.  Returns `why`.
    FatError give_back(const std::vector<uint32_t>& cs, FatError why);

    // Steps 3 and 4, the chain's FAT sectors written before (or held with
    // it): the entry naming the new chain, then the old chain freed.  While
    // entries are held the entry and the old chain wait for settle().
    FatError enter_file(FileTarget& t, const DirEntry& e, const std::vector<uint32_t>& cs);
};

}  // namespace pc::fat
