// What the disks are, as values: geometries, a fixed disk type's parameter
// table values, the low-level format of a track, the diskette drive types
// and the diskette formats.  No classes: the drives (platform/src/hw), the
// BIOS and the disk system all speak in these.
#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "pc/block.h"

namespace pc {

struct DiskGeometry {
    int cylinders = 0;
    int heads = 0;
    int sectors = 0;  // per track
    uint64_t sector_count() const { return uint64_t(cylinders) * heads * sectors; }
    uint64_t bytes() const { return sector_count() * SECTOR_SIZE; }
    bool operator==(const DiskGeometry&) const = default;
};

// One entry of the BIOS fixed disk type list (the parameter table values).
struct DiskTypeInfo {
    int type = 0;
    DiskGeometry geometry;        // as the BIOS table gives it
    int write_precomp = -1;       // -1: none (0xFFFF in the table)
    int landing_zone = 0;
    uint8_t control = 0;          // drive control byte (8 with more than 8 heads)
};

// A unit whose BIOS table has 16 heads and 63 sectors is a high-capacity
// unit: its real geometry comes from the controller.
inline bool is_high_capacity(const DiskGeometry& bios) {
    return bios.heads == 16 && bios.sectors == 63;
}
// The geometry a high-capacity unit's controller reports for a BIOS
// geometry, when machine.toml gives none: 15 heads, 35 positions per track
// (34 of them mapped), enough cylinders for every BIOS sector plus one
// reserved cylinder, and always more than 1024 (1207 x 15 x 35 behind the
// 610 x 16 x 63 table of type 33).
DiskGeometry default_controller_geometry(const DiskGeometry& bios);

// The low-level format of one physical track, read-only (for tests and
// diagnostics).
struct TrackState {
    bool formatted = false;
    std::vector<uint8_t> sector_ids;  // in physical order (the order they pass the head)
    std::vector<bool> bad;            // bad flag of each physical position
    bool defect = false;              // listed in the drive's defect list
};

// CMOS diskette drive codes (register 0x10 nibbles).
enum DisketteDriveType { FD_NONE = 0, FD_360K = 1, FD_1200K = 2, FD_720K = 3, FD_1440K = 4 };
// The geometry of a diskette image by its size (160 KB to 1.44 MB); nullopt
// for a size no drive takes.
std::optional<DiskGeometry> diskette_geometry_for_size(uint64_t bytes);
// Whether a drive of `type` can hold and read a medium of `g`: 0 yes,
// 1 it fits but cannot be read (wrong density), 2 it does not fit at all
// (other form factor or no drive).
int diskette_fit(int type, const DiskGeometry& g);
// "1.2 MB 5.25-inch" for a drive type; "no" for none.
const char* diskette_type_name(int type);

}  // namespace pc
