// Helpers of the preparation program tests: partition tables laid straight
// into a machine's disk image.
#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "harness.h"

namespace preprig {

struct Part {
    uint8_t sys;
    uint32_t first;  // LBA
    uint32_t count;
    uint8_t boot = 0;
};

// CHS bytes (head, sector|cyl-high, cyl-low) of `lba` on a disk of
// `heads` x `spt`.
inline std::array<uint8_t, 3> chs(uint32_t lba, uint32_t heads, uint32_t spt) {
    const uint32_t cyl = lba / (heads * spt);
    const uint32_t head = (lba / spt) % heads;
    const uint32_t sec = lba % spt + 1;
    return {uint8_t(head), uint8_t(sec | ((cyl >> 2) & 0xC0)), uint8_t(cyl)};
}

// A boot record sector with `parts` in its table (entries in order; an
// entry with sys 0 stays empty) and the 55 AA signature.
inline std::vector<uint8_t> boot_record(const std::vector<Part>& parts, uint32_t heads, uint32_t spt) {
    std::vector<uint8_t> s(512, 0);
    for (size_t i = 0; i < parts.size() && i < 4; ++i) {
        const Part& p = parts[i];
        if (p.sys == 0) continue;
        uint8_t* e = s.data() + 0x1BE + 16 * i;
        e[0] = p.boot;
        auto a = chs(p.first, heads, spt);
        auto b = chs(p.first + p.count - 1, heads, spt);
        e[1] = a[0], e[2] = a[1], e[3] = a[2];
        e[4] = p.sys;
        e[5] = b[0], e[6] = b[1], e[7] = b[2];
        for (int k = 0; k < 4; ++k) e[8 + k] = uint8_t(p.first >> (8 * k));
        for (int k = 0; k < 4; ++k) e[12 + k] = uint8_t(p.count >> (8 * k));
    }
    s[510] = 0x55;
    s[511] = 0xAA;
    return s;
}

inline void write_sector(const std::filesystem::path& image, uint32_t lba, const std::vector<uint8_t>& s) {
    std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(std::streamoff(lba) * 512);
    f.write(reinterpret_cast<const char*>(s.data()), std::streamsize(s.size()));
}

inline std::vector<uint8_t> read_sector(const std::filesystem::path& image, uint32_t lba) {
    std::vector<uint8_t> s(512, 0);
    std::ifstream f(image, std::ios::binary);
    f.seekg(std::streamoff(lba) * 512);
    f.read(reinterpret_cast<char*>(s.data()), 512);
    return s;
}

// Type 2: 615 cylinders, 4 heads, 17 sectors.
constexpr uint32_t T2_HEADS = 4, T2_SPT = 17, T2_CYL = 68;

}  // namespace preprig
