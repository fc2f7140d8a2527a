// FAT12/FAT16 volumes on a block device: the only code that interprets the
// bytes of a boot sector, a FAT or a directory.
//
// Every image is untrusted.  A boot sector with impossible values, a cluster
// chain that loops or leaves the volume, a directory entry pointing outside
// the volume: each gives FatError::Corrupt (with a detail text), never a
// crash, an endless loop or a write outside the volume.  A full volume or a
// full root directory is an error that leaves the volume consistent.
//
// A Volume reads the device when it is mounted and caches FAT sectors while
// it lives (both FAT copies are written, and kept equal, at the end of every
// changing call).  Keep a Volume only for the length of one operation (one
// DOS call, one COPY command): whoever else writes the device (DISKCOPY, a
// diskette change) makes a long-lived Volume stale.
//
// Write order (the rule every changing call keeps, so that a process killed
// between any two device writes leaves a volume that every FAT checker
// accepts, with at worst lost clusters of the file being written):
//   1. file data into clusters that are free on the volume (the FAT change
//      that takes them is only in the cache);
//   2. the FAT: the changed sectors of copy 1, then the same sectors of each
//      further copy (copy 1 is always the newer one, see settle_fats);
//   3. the directory entry, one sector write, naming the chain and size;
//   4. clusters a replaced file no longer needs go free (FAT again).
// An entry never names a cluster the FAT has not given it, and a chain is
// never longer than its entry's size at a moment an entry names it: a file
// that is replaced keeps its old entry and clusters until its new chain is
// complete.  Shrinking is the reverse (entry first, then the FAT).  Code
// that batches or streams writes (runs of sectors per device call) keeps
// this order between the groups.
//
// Host storage: before writing clusters or the system area the volume asks
// the device to reserve them (BlockDevice::reserve); a device whose host
// file system is full refuses there, before anything on the volume changed.
//
// Paths inside a volume: components separated by '\' or '/', a leading
// separator optional ("DOS\ANSI.SYS", "\DOS", "" or "\" = the root); "." and
// ".." follow the directories' own entries.  Names are 8.3, upper-cased; a
// name that is not 8.3 is FatError::BadName.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pc/block.h"

namespace pc::fat {

enum class FatError {
    None = 0,
    NotFound,       // no such file
    PathNotFound,   // a directory on the way does not exist
    Exists,         // a file or directory of that name is already there
    BadName,        // not a valid 8.3 name
    DiskFull,       // no free cluster left
    DirFull,        // no free entry in the root directory (a subdirectory grows instead)
    NotDirectory,   // a path component names a file
    IsDirectory,    // the operation needs a file
    NotEmpty,       // directory still holds entries
    AccessDenied,   // read-only file, volume label, "." or ".."
    Corrupt,        // the volume's structures are impossible (see detail())
    NoFilesystem,   // sector 0 holds no FAT boot sector
    DeviceError,    // the device failed a read or write (not ready, bad sector)
    WriteProtected, // the device is read-only
};

// A short operator text ("File not found", "Disk full", ...).
const char* message(FatError e);

// Directory entry attributes.
constexpr uint8_t ATTR_READONLY = 0x01;
constexpr uint8_t ATTR_HIDDEN = 0x02;
constexpr uint8_t ATTR_SYSTEM = 0x04;
constexpr uint8_t ATTR_VOLUME = 0x08;
constexpr uint8_t ATTR_DIRECTORY = 0x10;
constexpr uint8_t ATTR_ARCHIVE = 0x20;

// DOS packed time (bits 15-11 hours, 10-5 minutes, 4-0 seconds / 2) and
// date (bits 15-9 years since 1980, 8-5 month, 4-0 day).
struct Stamp {
    uint16_t time = 0;
    uint16_t date = (1 << 5) | 1;  // 1980-01-01
};
uint16_t pack_time(int hour, int minute, int second);
uint16_t pack_date(int year, int month, int day);

// Turns "name.ext" into the 11-byte blank-padded directory form (upper
// case).  Rejects empty names, more than 8 + 3 characters, a second dot, and
// characters DOS does not allow in names (control characters, blank and
// "\"*+,./:;<=>?[]|").  With `wildcards`, '*' and '?' are accepted ('*' fills
// the rest of its part with '?').  "." and ".." are accepted as themselves.
FatError make_83(const std::string& name, char out[11], bool wildcards = false);
// The 11-byte form back to "NAME.EXT" (no dot when the extension is blank).
std::string show_83(const char raw[11]);
// Whether a raw name matches a raw pattern of make_83(..., true) ('?' any).
bool match_83(const char raw[11], const char pattern[11]);

// One directory entry as found on the volume.
struct DirEntry {
    char raw[11] = {};
    std::string name;         // show_83(raw); for a volume label the 11 raw characters
    uint8_t attr = 0;
    Stamp stamp;
    uint16_t first_cluster = 0;
    uint32_t size = 0;
    bool is_dir() const { return attr & ATTR_DIRECTORY; }
    bool is_label() const { return (attr & ATTR_VOLUME) && !(attr & ATTR_DIRECTORY); }
};

// Where a file's entry lives, so that an open file can be found again by a
// later Volume on the same device.  Opaque to callers except `entry`.
struct FileRef {
    uint32_t entry_lba = 0;     // device sector holding the directory entry
    uint16_t entry_offset = 0;  // byte offset of the entry in that sector
    DirEntry entry;
};

// How `format` lays out a volume.
struct FormatOptions {
    // A 512-byte boot sector whose jump and code are kept; the BIOS
    // parameter block (bytes 11 to 29, and 30 to 35 when the jump leaves
    // room for them, and the extended block at 36 to 61 when the code starts
    // at 62 or later) is written over it, and bytes 510/511 become 55 AA.
    // Code that starts before parameter_block_end of the volume would lose
    // bytes to its fields: it is not used, the volume gets the sector of a
    // null `boot_sector`.  Code that starts before 62 has no extended block
    // and so no drive number at 36: where its byte 509 (1FDh) holds one
    // (00h or 80h), as the boot code of DOS 3.2 to 3.31 keeps it there, it
    // becomes the target's (80h for a fixed disk).
    // Null: a boot sector that only jumps to a halt loop.
    const uint8_t* boot_sector = nullptr;
    bool fixed_disk = true;       // fixed disk partition (media F8) or diskette
    uint32_t hidden_sectors = 0;  // sectors before the volume on its disk
    uint16_t sectors_per_track = 0;  // geometry for the BPB (0: derived)
    uint16_t heads = 0;
    std::string label;            // volume label to create (empty: none)
    Stamp stamp;                  // date and time of the label entry
    // Fixed disks only: root directory entries and sectors per cluster
    // other than DOS's choice (0 keeps it), as a RAM drive sets them; the
    // FAT is then 12-bit when fewer than 4085 clusters result.
    uint16_t root_entries = 0;
    uint8_t sectors_per_cluster = 0;
    // The volume serial number of the extended parameter block (written
    // only where the boot sector has room for that block); 0: derived from
    // `stamp` by volume_serial.  Give the serial of the format's moment
    // (volume_serial with the hundredths) so every volume has its own.
    uint32_t serial = 0;
    // Sizes of files to be written right after the format (the system
    // files): their clusters are reserved on the host with the system area.
    std::vector<uint32_t> files_after;
    // Sectors of the device found unreadable (FORMAT's verify of a fixed
    // disk): the clusters holding them are marked bad in the FATs, as DOS
    // does, and no file gets them.  One in the system area (boot sector,
    // FATs, root directory) refuses the format with DeviceError.
    std::vector<uint32_t> bad_sectors;
};

// Where a boot sector's code starts, from its jump (EB xx, E9 xx xx); 0 for
// a sector that does not start with one.
uint32_t boot_code_start(const uint8_t* boot);

// The first byte past the boot sector fields a volume of `total` sectors,
// `hidden` sectors into its disk, needs: 30 (1Eh), the parameter block of
// bytes 11-29 with its 16-bit counts, as DOS 3.30 reads it; 36 (24h) when
// the volume has 65536 sectors or more (above 32 MB) or lies more than
// 65535 sectors into its disk, for the 32-bit fields at 28 and 32.
uint32_t parameter_block_end(uint32_t total, uint32_t hidden);

// The volume serial number DOS derives from the moment of a format: the low
// word is (month << 8 | day) + (second << 8 | hundredths), the high word
// (hour << 8 | minute) + year.  Shown as "HHHH-LLLL".
uint32_t volume_serial(int year, int month, int day, int hour, int minute, int second,
                       int hundredths);
// The serial number a boot sector's extended parameter block holds; 0 when
// it has none.
uint32_t volume_serial_of(const uint8_t boot[SECTOR_SIZE]);

// What format chose, for the caller's report.
struct FormatResult {
    int fat_bits = 0;             // 12 or 16
    uint32_t total_sectors = 0;
    uint32_t sectors_per_cluster = 0;
    uint32_t clusters = 0;
    uint64_t bytes_available = 0;  // the clusters not marked bad
    uint64_t bytes_bad = 0;        // in the clusters marked bad
};

// Makes a fresh, empty FAT volume over the whole device, choosing as DOS
// 3.30 would:
//   diskettes by size (sectors): 320 160K, 360 180K, 640 320K, 720 360K,
//   1440 720K, 2400 1.2M, 2880 1.44M, with their standard media byte,
//   cluster size, root entries and FAT size; other sizes are refused;
//   fixed disks: media F8, 512 root entries, 1 reserved sector, 2 FATs;
//   below 32680 sectors (16 MB) FAT12 with 8-sector clusters, otherwise
//   FAT16 with clusters of 4 sectors up to 128 MB, 8 up to 256 MB, 16 up
//   to 512 MB, 32 up to 1 GB, 64 up to 2 GB.  A volume of 65536 sectors
//   or more (above 32 MB) keeps 512-byte sectors and puts its sector count
//   in the 32-bit field at offset 32 (the 16-bit field at 19 is then 0).
// Every sector of the system area (boot sector, FATs, root directory) is
// written; the data area is not touched.  Order: the whole system area is
// reserved on the host first; over an old volume of the same layout its
// root directory is emptied (its files become lost clusters), then FAT copy
// 1, then the other copies, and the boot sector last; over anything else
// the old boot sector is first made unrecognisable, so that an interrupted
// format never leaves a boot sector describing an area that does not match
// it.
FatError format(BlockDevice& dev, const FormatOptions& opt, FormatResult* result = nullptr);

// Finishes a FAT update that was interrupted between its copies: where a
// further copy differs from copy 1, copy 1 is written over it (copy 1 is
// always written first).  `repaired` = sectors rewritten.  Does nothing on a
// read-only device or when sector 0 holds no volume; a copy-1 sector that
// cannot be read is left alone.
FatError settle_fats(BlockDevice& dev, uint32_t* repaired = nullptr);

class Volume {
public:
    // Reads and checks the boot sector.  On failure returns null and sets
    // `error` (NoFilesystem, Corrupt with `detail`, DeviceError).
    static std::unique_ptr<Volume> mount(BlockDevice& dev, FatError& error,
                                         std::string* detail = nullptr);
    ~Volume();

    // Time stamp given to files created or written (default 1980-01-01).
    void set_clock(std::function<Stamp()> now);

    // --- Geometry ---------------------------------------------------------
    int fat_bits() const;                 // 12 or 16
    uint32_t cluster_bytes() const;
    uint32_t cluster_count() const;       // data clusters (2 .. count+1)
    uint8_t media() const;
    // Free data clusters (scans the FAT); 0 and an error on a corrupt FAT.
    FatError free_clusters(uint32_t& count);

    // --- Directories ------------------------------------------------------
    // Entries of directory `dir` whose name matches `pattern` ("*.*",
    // "A?C.*", a plain name; empty = everything), in directory order:
    // files, subdirectories with their "." and "..", and the volume label
    // (in the root); deleted and long-name entries are left out.  Filtering
    // by attribute is the caller's (DirEntry::is_dir, is_label, attr).
    FatError list(const std::string& dir, const std::string& pattern,
                  std::vector<DirEntry>& out);
    FatError stat(const std::string& path, DirEntry& out);
    FatError mkdir(const std::string& path);
    FatError rmdir(const std::string& path);
    bool is_directory(const std::string& path);

    // --- Files ------------------------------------------------------------
    // Creates `path` (or truncates the existing file to 0 bytes, keeping its
    // entry and setting `attr`); a read-only or directory entry of that name
    // is AccessDenied.
    FatError create(const std::string& path, uint8_t attr, FileRef& out);
    FatError open(const std::string& path, FileRef& out);
    // Re-reads the entry a FileRef names (a later Volume on the same
    // device); Corrupt when it no longer holds a file.
    FatError reopen(FileRef& ref);
    // Reads up to `n` bytes at `offset`; `got` = bytes read (0 at the end).
    FatError read(FileRef& f, uint32_t offset, void* buf, uint32_t n, uint32_t& got);
    // Writes `n` bytes at `offset`, growing the file (a gap is zero-filled).
    // On DiskFull as much as fitted is written and `put` says how much; the
    // volume stays consistent.
    FatError write(FileRef& f, uint32_t offset, const void* buf, uint32_t n, uint32_t& put);
    // Sets the file's size, freeing or (zero-)allocating clusters.
    FatError truncate(FileRef& f, uint32_t size);
    FatError set_stamp(FileRef& f, Stamp s);
    FatError remove(const std::string& path);
    FatError set_attr(const std::string& path, uint8_t attr);
    FatError rename(const std::string& from, const std::string& to);

    // Whole-file helpers for copying: reads all of a file / creates or
    // replaces `path` with `data`, stamp and attributes.
    FatError read_file(const std::string& path, std::vector<uint8_t>& data);
    // Reads a file piece by piece, in order: `sink` gets the bytes at
    // `offset` of each run of neighbouring clusters (at most 256 KB at a
    // time, through one buffer), so that a file of any size is read in
    // bounded memory.  An error the sink returns ends the read; `entry`
    // (may be null) gets the file's entry before the first piece.
    using Sink = std::function<FatError(uint32_t offset, const uint8_t* data, uint32_t n)>;
    FatError read_file(const std::string& path, const Sink& sink, DirEntry* entry = nullptr);
    FatError write_file(const std::string& path, const std::vector<uint8_t>& data,
                        Stamp stamp, uint8_t attr = ATTR_ARCHIVE);
    // The same with the bytes taken from `source` piece by piece (it fills
    // `buf` with the `n` bytes at `offset` of the file; an error it returns
    // ends the write, leaving the volume as it was).  `offset` is a whole
    // number of sectors and `buf` has room for `n` rounded up to whole
    // sectors, zero-filled: a source may fill the last sector whole (the
    // bytes after the end of the file land in its last sector's slack).  The new chain is
    // allocated, written and entered as in the write order above; an
    // existing file of that name is replaced only once the new one is
    // complete.  When the volume cannot hold both, the old file's clusters
    // are released first (its entry emptied) and then reused.
    // `host_fd`, when not -1, is the host file `source` reads, open for
    // reading with the file's byte 0 at its byte 0: the file's whole
    // clusters then go from it straight into the device where the device
    // can take them so (BlockDevice::write_from_host), in the same order,
    // and `source` is asked for the rest (the last cluster's bytes, and
    // every piece the device did not take).
    using Source = std::function<FatError(uint32_t offset, uint8_t* buf, uint32_t n)>;
    FatError write_file(const std::string& path, uint32_t size, const Source& source,
                        Stamp stamp, uint8_t attr = ATTR_ARCHIVE, int host_fd = -1);
    // Many whole files in a row (a wildcard COPY): after hold_entries(),
    // write_file and copy_from write each file's data at once but hold its
    // FAT changes and directory entry in the cache, and settle() (also
    // every 64 files or 1 MB, and when the Volume is destroyed) writes those
    // of all of them in the write order above: FAT copy 1, the other
    // copies, the directory sectors, then the clusters replaced files give
    // back.  A kill in between leaves at worst lost clusters of the held
    // files.  settle() ends the holding; its error is that of the writes
    // (a held file whose entry could not be written is not on the volume).
    void hold_entries();
    FatError settle();
    // A copy of file `from` of volume `src` (this volume or another) made by
    // that write_file: the data moves in runs of neighbouring clusters
    // through a buffer of bounded size, never the whole file at once.
    // `source_failed` says whether the error came from the source (its
    // entry, its chain or a read of its data).
    FatError copy_from(Volume& src, const std::string& from, const std::string& path, Stamp stamp,
                       uint8_t attr, bool* source_failed = nullptr);

    // --- Volume label (root entry with the volume attribute) --------------
    // `label` gets the 11 raw characters (trailing blanks kept); NotFound
    // when the volume has none.
    FatError get_label(std::string& label);
    // Sets (creates or replaces) the label; empty removes it.  Up to 11
    // characters, upper-cased, same characters as file names but blanks
    // allowed.
    FatError set_label(const std::string& label);

    // --- Consistency ------------------------------------------------------
    // Walks the whole volume before a caller trusts it: every directory and
    // cluster chain of the FAT as copy 1 gives it.  Corrupt (with detail())
    // when a chain loops, leaves the volume or runs into a free or bad
    // cluster, two entries share a cluster, a file's chain does not match
    // its size, or a directory entry points outside the volume; DeviceError
    // when a FAT or directory sector cannot be read.  Clusters no entry owns
    // (lost chains) and further FAT copies that lag behind copy 1 (an
    // interrupted update, see settle_fats) are not errors.  Writes nothing.
    FatError check();

    // Text of the last Corrupt error (what was impossible, where).
    const std::string& detail() const;

    // Internal state; the implementation lives in platform/src/dos/fat.
    struct Impl;

private:
    explicit Volume(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace pc::fat
