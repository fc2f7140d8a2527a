// The fixed disk type list of the BIOS and its parameter tables.
#include <array>

#include "pc/disks.h"

namespace pc {

namespace {

struct Row {
    int type, cyl, heads, precomp, lz, spt;
};

// Types 1-14 and 16-23: the standard PC/AT list.  24-45: the maker's own
// drives of the hard disk list (sizes in megabytes of 2^20 bytes):
//   39 "20 Mb"  615 x 4 x 17       40 "40 Mb"  977 x 5 x 17
//   45 "42 Mb" 1024 x 5 x 17       43 "66 Mb"  994 x 8 x 17
//   31 "80 Mb"  964 x 10 x 17      34 "130 Mb" 979 x 16 x 17
//   24 "140 Mb" 919 x 12 x 26 (RLL)
//   33 "300 Mb" 610 x 16 x 63: a high-capacity unit behind its own
//      controller (1207 x 15 x 35 on the platters, see
//      default_controller_geometry).
constexpr std::array<Row, 30> kTypes{{
    {1, 306, 4, 128, 305, 17},   {2, 615, 4, 300, 615, 17},   {3, 615, 6, 300, 615, 17},
    {4, 940, 8, 512, 940, 17},   {5, 940, 6, 512, 940, 17},   {6, 615, 4, -1, 615, 17},
    {7, 462, 8, 256, 511, 17},   {8, 733, 5, -1, 733, 17},    {9, 900, 15, -1, 901, 17},
    {10, 820, 3, -1, 820, 17},   {11, 855, 5, -1, 855, 17},   {12, 855, 7, -1, 855, 17},
    {13, 306, 8, 128, 319, 17},  {14, 733, 7, -1, 733, 17},   {16, 612, 4, 0, 663, 17},
    {17, 977, 5, 300, 977, 17},  {18, 977, 7, -1, 977, 17},   {19, 1024, 7, 512, 1023, 17},
    {20, 733, 5, 300, 732, 17},  {21, 733, 7, 300, 732, 17},  {22, 733, 5, 300, 733, 17},
    {23, 306, 4, 0, 336, 17},    {24, 919, 12, -1, 919, 26},  {31, 964, 10, -1, 964, 17},
    {33, 610, 16, -1, 610, 63},  {34, 979, 16, -1, 979, 17},  {39, 615, 4, 300, 615, 17},
    {40, 977, 5, 300, 977, 17},  {43, 994, 8, -1, 994, 17},   {45, 1024, 5, -1, 1024, 17},
}};

}  // namespace

std::optional<DiskTypeInfo> builtin_disk_type(int type) {
    for (const Row& r : kTypes) {
        if (r.type != type) continue;
        DiskTypeInfo t;
        t.type = r.type;
        t.geometry = {r.cyl, r.heads, r.spt};
        t.write_precomp = r.precomp;
        t.landing_zone = r.lz;
        t.control = r.heads > 8 ? 0x08 : 0x00;
        return t;
    }
    return std::nullopt;
}

void encode_parameter_table(const DiskTypeInfo& t, uint8_t out[16]) {
    for (int i = 0; i < 16; ++i) out[i] = 0;
    auto put16 = [&](int at, int v) {
        out[at] = uint8_t(v);
        out[at + 1] = uint8_t(unsigned(v) >> 8);
    };
    put16(0, t.geometry.cylinders);
    out[2] = uint8_t(t.geometry.heads);
    put16(5, t.write_precomp < 0 ? 0xFFFF : t.write_precomp);
    out[8] = t.control;
    put16(12, t.landing_zone);
    out[14] = uint8_t(t.geometry.sectors);
}

}  // namespace pc
