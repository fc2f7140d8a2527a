// Fixed disks, diskette drives, the BIOS disk service (int 13h) and the AT
// controller task file (0x1F0-0x1F7, 0x3F6).
//
// Fixed disks are raw images in cylinder/head/sector order with a format
// state file beside each (which tracks are formatted, their sector numbers
// in physical order, bad flags).  Diskettes are raw images taken from the
// machine's shelf.  Everything a program does reaches the disks through
// int 13h or the controller ports; the DOS layer, the launcher and tests use
// the calls below.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "pc/block.h"
#include "pc/disk_types.h"

namespace pc {

class Machine;

// The built-in geometry of a disk type (1-14, 16-24, 31, 33, 34, 39, 40, 43,
// 45); nullopt for a type without one (15 and the free types, which need an
// explicit geometry in machine.toml).
std::optional<DiskTypeInfo> builtin_disk_type(int type);
// The 16-byte BIOS fixed disk parameter table of a type.
void encode_parameter_table(const DiskTypeInfo& t, uint8_t out[16]);

class FixedDisk;      // internal (platform/src/hw/disk_model.h)
class DisketteDrive;  // internal
class DiskController; // internal (platform/src/hw/controller.h)
class DiskBios;       // internal (platform/src/bios/int13.h)

class DiskSystem {
public:
    // Opens the images of the machine directory and registers int 13h, the
    // parameter tables (vectors 41h/46h) and the controller ports.  Throws
    // MachineError for unusable images or format state files.
    explicit DiskSystem(Machine& m);
    ~DiskSystem();
    DiskSystem(const DiskSystem&) = delete;
    DiskSystem& operator=(const DiskSystem&) = delete;

    // --- Fixed disks --------------------------------------------------------
    // Number of fixed disks the BIOS knows (0040:0075).
    int fixed_disk_count() const;
    // The whole of fixed disk `unit` (0, 1) as the BIOS addresses it: sector
    // n is the n-th sector of the BIOS geometry, with the physical rules
    // applied (a sector on an unformatted track, missing from its track or
    // flagged bad fails with the BIOS status).  Null when there is no such
    // disk.
    BlockDevice* fixed_disk(int unit);
    // The geometry the BIOS uses for the unit (its parameter table; what
    // int 13h 08h reports).  All zero when there is no such disk.
    DiskGeometry bios_geometry(int unit) const;
    // The drive's own geometry (the controller's for a high-capacity unit;
    // otherwise that of its image).
    DiskGeometry physical_geometry(int unit) const;
    bool high_capacity(int unit) const;
    // The drive's own parameter table, whatever CMOS says: its type, the
    // geometry its image is laid out in (a high-capacity unit's BIOS
    // geometry), write precompensation and landing zone.  nullopt when there
    // is no such disk.
    std::optional<DiskTypeInfo> drive_table(int unit) const;
    std::filesystem::path image_path(int unit) const;
    // Low-level format of a physical track; nullopt outside the drive.
    std::optional<TrackState> track_state(int unit, int cylinder, int head) const;
    // The format state of the unit in runs, without a look at each track:
    // fn(first cylinder, number of cylinders, head, state) for each run of
    // tracks of one head formatted alike, in cylinder order, together
    // covering every track once (`defect` is not set; is_defect tells).
    // Nothing when there is no such disk.
    void for_each_track_run(int unit, const std::function<void(int, int, int, const TrackState&)>& fn) const;
    bool is_defect(int unit, int cylinder, int head) const;
    // The tracks of the unit's defect list that are on the drive, by
    // cylinder and head, each once.
    std::vector<std::pair<int, int>> defects(int unit) const;
    // Saves what the fixed disks hold back (track formats not yet in their
    // state files).  Throws HostDiskFull or MachineError.
    void flush();

    // --- Diskettes ----------------------------------------------------------
    // Drive 0 = A:, 1 = B:.  Drive type (FD_*), FD_NONE when absent.
    int diskette_drive_type(int drive) const;
    // The diskette in the drive, null when the drive is empty or absent.
    BlockDevice* diskette(int drive);
    // Geometry of the diskette in the drive (all zero when empty).
    DiskGeometry diskette_geometry(int drive) const;
    // Counts insertions and ejections of the drive, so a cache of its volume
    // can tell that the diskette was changed.
    uint32_t diskette_changes(int drive) const;

    // Diskette images on the machine's shelf: every *.img of the machine
    // directory's shelf/ and the images machine.toml lists under [shelf],
    // sorted by name, duplicates removed.
    std::vector<std::filesystem::path> shelf() const;
    // Puts the image (absolute or relative to the machine directory) into the
    // drive, replacing any diskette there.  Throws MachineError (one line)
    // when the drive does not exist or the image cannot be used (missing, of
    // a size no drive takes, of a form factor the drive cannot hold); the
    // drive is unchanged then.  Remembered across restarts.
    void insert_diskette(int drive, const std::filesystem::path& image);
    // The volume serial numbers of the diskettes on the shelf
    // (fat::volume_serial_of their first sector), but for the one in
    // diskette drive `except_drive` (-1: none left out).  An image that
    // cannot be read, or is no regular file, counts for none.
    std::set<uint32_t> shelf_serials(int except_drive = -1) const;
    void eject_diskette(int drive);
    std::optional<std::filesystem::path> inserted(int drive) const;

private:
    // The steps of construction, in this order (disk_system.cpp).
    void attach_fixed_disks();
    void attach_controller();
    void attach_diskettes(uint8_t cmos_diskette_types);

    Machine& m_;
    std::unique_ptr<FixedDisk> hd_[2];
    std::unique_ptr<DisketteDrive> fd_[2];
    std::unique_ptr<DiskController> ctl_;
    std::unique_ptr<DiskBios> bios_;
};

}  // namespace pc
