// A disk image held in memory, for the FAT module and the disk services
// without a machine: 512-byte sectors, a transfer reaching past the end is
// status 04h (sector not found) and moves nothing.  Tests derive from it to
// count, cut or refuse transfers.
//
//   harness::MemoryDisk d(2880);                     // a 1.44 MB diskette
//   d.sector(0)[510] = 0x55;  d.save(tmp.path() / "d.img");
#pragma once
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "pc/block.h"
#include "pc/hw/disk_status.h"

namespace harness {

class MemoryDisk : public pc::BlockDevice {
public:
    explicit MemoryDisk(uint32_t sectors) : bytes(size_t(sectors) * 512, 0) {}
    uint32_t sector_count() const override { return uint32_t(bytes.size() / 512); }
    int read(uint32_t lba, uint32_t count, uint8_t* buf) override {
        if (uint64_t(lba) + count > sector_count()) return pc::hw::BIOS_DISK_NOT_FOUND;
        std::memcpy(buf, bytes.data() + size_t(lba) * 512, size_t(count) * 512);
        return 0;
    }
    int write(uint32_t lba, uint32_t count, const uint8_t* buf) override {
        if (uint64_t(lba) + count > sector_count()) return pc::hw::BIOS_DISK_NOT_FOUND;
        std::memcpy(bytes.data() + size_t(lba) * 512, buf, size_t(count) * 512);
        return 0;
    }
    uint8_t* sector(uint32_t lba) { return bytes.data() + size_t(lba) * 512; }

    // The image as a file for the host's tools, and back (as many bytes as
    // the disk holds).
    void save(const std::filesystem::path& p) const {
        std::ofstream f(p, std::ios::binary);
        f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    void load(const std::filesystem::path& p) {
        std::ifstream f(p, std::ios::binary);
        f.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    }

    std::vector<uint8_t> bytes;
};

}  // namespace harness
