// What the fuzz targets do with one input, shared with the replay of the
// kept regression inputs (tests/test_fuzz_regressions.cpp).
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pc/drives.h"
#include "pc/fat.h"

namespace fuzz {

// The input as a disk; a transfer outside it is a bug of the caller (the
// volume module must never ask for one), so it stops the run.
class InputDisk : public pc::BlockDevice {
public:
    InputDisk(const uint8_t* data, size_t size, size_t min_sectors)
        : bytes((std::max(size, min_sectors * 512) + 511) / 512 * 512, 0) {
        if (size) std::memcpy(bytes.data(), data, size);
    }
    uint32_t sector_count() const override { return uint32_t(bytes.size() / 512); }
    int read(uint32_t lba, uint32_t count, uint8_t* buf) override {
        if (uint64_t(lba) + count > sector_count()) std::abort();
        std::memcpy(buf, bytes.data() + size_t(lba) * 512, size_t(count) * 512);
        return 0;
    }
    int write(uint32_t lba, uint32_t count, const uint8_t* buf) override {
        if (uint64_t(lba) + count > sector_count()) std::abort();
        std::memcpy(bytes.data() + size_t(lba) * 512, buf, size_t(count) * 512);
        return 0;
    }
    std::vector<uint8_t> bytes;
};

// Walks every directory (bounded depth), reads every file, then changes
// the volume: files created, grown, truncated, removed, a directory, a
// label.
// (A directory that names itself gives a walk as wide as it is deep, so the
// walk has a budget of entries.)
inline void walk(pc::fat::Volume& v, const std::string& dir, int depth, int& budget) {
    std::vector<pc::fat::DirEntry> list;
    if (v.list(dir, "*.*", list) != pc::fat::FatError::None) return;
    for (const auto& e : list) {
        if (--budget < 0) return;
        if (e.is_label() || e.name == "." || e.name == "..") continue;
        std::string path = dir.empty() ? e.name : dir + "\\" + e.name;
        if (e.is_dir()) {
            if (depth < 4) walk(v, path, depth + 1, budget);
        } else {
            std::vector<uint8_t> data;
            v.read_file(path, data);
        }
    }
}
inline void walk(pc::fat::Volume& v) {
    int budget = 300;
    walk(v, "", 0, budget);
}

inline int fat_one(const uint8_t* data, size_t size) {
    if (size > (1u << 21)) return 0;
    // Short inputs are the start of a disk (the rest zero) as large as the
    // boot sector says, within 64 KB to 2.2 MB, so that a few kilobytes of
    // boot sector, FAT and directory make a whole FAT12 or FAT16 volume.
    size_t claimed = 0;
    if (size >= 36) {
        claimed = size_t(data[19] | (data[20] << 8));
        if (claimed == 0) claimed = size_t(data[32] | (data[33] << 8) | (data[34] << 16)) | (size_t(data[35]) << 24);
    }
    InputDisk disk(data, size, std::clamp<size_t>(claimed, 128, 4400));
    pc::fat::FatError e;
    auto v = pc::fat::Volume::mount(disk, e);
    if (!v) return 0;
    walk(*v);
    std::string label;
    v->get_label(label);
    uint32_t free_n = 0;
    v->free_clusters(free_n);
    std::vector<uint8_t> blob(3000, 0x5A);
    v->write_file("FUZZ.BIN", blob, pc::fat::Stamp{});
    v->mkdir("FUZZDIR");
    v->write_file("FUZZDIR\\INNER.TXT", blob, pc::fat::Stamp{});
    pc::fat::FileRef f;
    if (v->create("GROW.BIN", 0, f) == pc::fat::FatError::None) {
        uint32_t put = 0;
        v->write(f, 70000, blob.data(), 100, put);
        v->truncate(f, 10);
    }
    v->set_label("FUZZ LABEL");
    walk(*v);
    v->remove("FUZZ.BIN");
    v->remove("FUZZDIR\\INNER.TXT");
    v->rmdir("FUZZDIR");
    return 0;
}

inline int partitions_one(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    InputDisk disk(data, size, 1);
    pc::DiskPartitions p = pc::scan_partitions(disk);
    if (p.logical.size() > 24 || p.primary.size() > 4) std::abort();
    for (const auto* list : {&p.primary, &p.logical})
        for (const auto& part : *list)
            if (part.sector_count &&
                uint64_t(part.first_sector) + part.sector_count > disk.sector_count())
                std::abort();
    return 0;
}

}  // namespace fuzz
