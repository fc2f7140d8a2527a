// DOS drive letters.  A: and B: are the diskette drives; C: onwards are the
// DOS partitions of the fixed disks in the order DOS gives them letters: the
// primary DOS partitions of disk 1 (fourth table entry first) then of disk 2,
// then the logical drives of disk 1 in chain order, then those of disk 2.
// System indicators 0x01, 0x04, 0x11, 0x14 and 0x24 are DOS partitions,
// 0x05 an extended partition; every extended boot record of a chain is one
// logical drive (a letter even when its own entry is not a DOS partition:
// such a drive then has no volume).  Letters end at Z:.
//
// Also the current drive and each drive's current directory, and the DOS
// path resolution built on them.
#pragma once
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "pc/block.h"
#include "pc/fat.h"

namespace pc {

class Machine;

// One DOS partition found in a disk's tables (sectors are whole-disk LBAs).
struct DosPartition {
    uint32_t first_sector = 0;
    uint32_t sector_count = 0;  // 0: the drive has no volume (not a DOS entry)
    uint8_t sys_ind = 0;
    bool logical = false;
    int table_entry = 0;        // 0-3: entry of the MBR (primary) / of the EBR
    // The sectors before it as its boot sector gives them: the whole disk's
    // for a primary partition, those of its own area (from its extended
    // boot record) for a logical drive.
    uint32_t hidden_sectors = 0;
};

struct DiskPartitions {
    std::vector<DosPartition> primary;  // fourth entry first
    std::vector<DosPartition> logical;  // chain order
    bool mbr_readable = false;
};

// Reads sector 0 of `disk` and follows the extended partition chain (at most
// `max_logical` records; a chain that loops or leaves the disk ends there).
// Entries that do not fit on the disk are left out.  Never throws.
DiskPartitions scan_partitions(BlockDevice& disk, int max_logical = 24);

class Drives {
public:
    explicit Drives(Machine& m);
    ~Drives();
    Drives(const Drives&) = delete;
    Drives& operator=(const Drives&) = delete;

    // Reads the partition tables again (call after writing one).  Devices
    // handed out earlier for C: onwards become invalid.
    void rescan();

    // RAM drives (CONFIG.SYS's RAMDRIVE.SYS): sectors in memory that take
    // the letters after the fixed disks' (they move up when a new partition
    // table gives the fixed disks more letters).  add_memory_drive returns
    // the drive number, or -1 when no letter is left.  The contents live as
    // long as this object or until remove_memory_drives (a restart).
    int add_memory_drive(std::unique_ptr<BlockDevice> sectors);
    void remove_memory_drives();
    bool is_memory_drive(int drive);

    // Drive numbers: 0 = A:, 1 = B:, 2 = C: ...
    int count();                      // number of letters (2 + DOS partitions + RAM drives)
    bool valid(int drive);            // a letter that exists
    bool is_diskette(int drive) const { return drive == 0 || drive == 1; }
    // The partition behind a fixed-disk drive (null for A:/B: or invalid).
    const DosPartition* partition(int drive);
    int fixed_unit(int drive);        // 0/1 for the disk of the partition, -1 otherwise
    // The sectors of the drive: the diskette in the drive or the partition.
    // Null when the letter does not exist, the drive is empty, or the
    // partition has no volume.
    BlockDevice* device(int drive);
    // Mounts the drive's volume (set to the machine's date and time).  Null
    // with `error` (DeviceError for an empty drive or an invalid letter).
    // The first mount of a volume in a run finishes a FAT update that an
    // earlier run left half-done between the copies (fat::settle_fats).
    std::unique_ptr<fat::Volume> mount(int drive, fat::FatError& error,
                                       std::string* detail = nullptr);

    // The machine's date and time as a DOS stamp (BIOS real-time clock).
    fat::Stamp now();

    // Current drive and directories (volume paths without the leading '\',
    // upper case, "" = root).
    int current() const { return current_; }
    void set_current(int drive);
    std::string cwd(int drive) const;
    void set_cwd(int drive, const std::string& dir);

    // Resolves a DOS path ("A:\X\Y", "X", "..\Y", "C:FOO") against the
    // current drive and directories into a drive and an absolute volume path
    // ("X\Y", "" for the root; "." and ".." folded).  False when the drive
    // letter is not a letter or the path is empty.
    bool resolve(const std::string& path, int& drive, std::string& vol_path) const;

private:
    void scan_if_needed();
    Machine& m_;
    bool scanned_ = false;
    struct Letter {
        int unit;
        DosPartition part;
        std::unique_ptr<BlockDevice> window;
    };
    std::vector<Letter> fixed_;  // C: onwards
    std::vector<std::unique_ptr<BlockDevice>> memory_;  // after the fixed disks' letters
    std::unique_ptr<BlockDevice> diskette_[2];
    // Volumes whose FAT copies were settled in this run (fixed: unit and
    // first sector; diskettes: drive and change count).
    std::set<std::tuple<int, uint32_t, uint32_t>> settled_;
    int current_ = 0;
    std::vector<std::string> cwd_ = std::vector<std::string>(26);
};

}  // namespace pc
