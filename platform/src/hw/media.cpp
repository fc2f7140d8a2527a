// The media the drives take: the diskette formats by image size, which
// drive holds and reads which, and the geometry a high-capacity unit's
// controller gives.
#include "pc/disk_types.h"

namespace pc {

std::optional<DiskGeometry> diskette_geometry_for_size(uint64_t bytes) {
    switch (bytes) {
        case 163840: return DiskGeometry{40, 1, 8};
        case 184320: return DiskGeometry{40, 1, 9};
        case 327680: return DiskGeometry{40, 2, 8};
        case 368640: return DiskGeometry{40, 2, 9};
        case 737280: return DiskGeometry{80, 2, 9};
        case 1228800: return DiskGeometry{80, 2, 15};
        case 1474560: return DiskGeometry{80, 2, 18};
        default: return std::nullopt;
    }
}

int diskette_fit(int type, const DiskGeometry& g) {
    const bool small = g.cylinders == 40;                    // 5.25" double density
    const bool high525 = g.cylinders == 80 && g.sectors == 15;
    const bool dd35 = g.cylinders == 80 && g.sectors == 9;
    const bool hd35 = g.cylinders == 80 && g.sectors == 18;
    switch (type) {
        case FD_360K: return small ? 0 : high525 ? 1 : 2;
        case FD_1200K: return (small || high525) ? 0 : 2;
        case FD_720K: return dd35 ? 0 : hd35 ? 1 : 2;
        case FD_1440K: return (dd35 || hd35) ? 0 : 2;
        default: return 2;
    }
}

const char* diskette_type_name(int type) {
    switch (type) {
        case FD_360K: return "360 KB 5.25-inch";
        case FD_1200K: return "1.2 MB 5.25-inch";
        case FD_720K: return "720 KB 3.5-inch";
        case FD_1440K: return "1.44 MB 3.5-inch";
        default: return "no";
    }
}

DiskGeometry default_controller_geometry(const DiskGeometry& bios) {
    const int heads = 15, slots = 35, mapped = 34;
    const uint64_t per_cyl = uint64_t(heads) * mapped;
    int cyl = int((bios.sector_count() + per_cyl - 1) / per_cyl) + 1;
    if (cyl <= 1024) cyl = 1025;
    return {cyl, heads, slots};
}

}  // namespace pc
