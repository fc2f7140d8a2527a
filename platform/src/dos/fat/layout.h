// Internal pieces of the volume module shared by its sources.
#pragma once
#include <cstdint>
#include <string>

#include "pc/block.h"
#include "pc/fat.h"

namespace pc::fat {

// The numbers of a volume as its boot sector gives them, checked.
struct Geometry {
    uint32_t spc = 0, reserved = 0, nfats = 0, root_entries = 0, total = 0, spf = 0;
    uint32_t spt = 0, heads = 0;
    uint32_t root_secs = 0, root_lba = 0, data_lba = 0, clusters = 0;
    int bits = 12;
    uint8_t media = 0;
    uint32_t cluster_bytes() const { return spc * SECTOR_SIZE; }
};

// Checks a boot sector against the device size.  NoFilesystem when it does
// not even look like one, Corrupt (with `detail`) when its values are
// impossible.
FatError parse_boot_sector(const uint8_t* sector, uint32_t device_sectors, Geometry& g,
                           std::string& detail);

// Characters DOS allows in a file name (besides letters and digits).
bool name_char_ok(unsigned char c);

}  // namespace pc::fat
