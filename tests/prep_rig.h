// Helpers of the preparation program tests: partition tables laid straight
// into a machine's disk image or made with sfdisk, and the host's FAT tools.
#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "harness.h"

namespace preprig {

using harness::boot_record;
using harness::chs;
using harness::Part;
using harness::read_sector;
using harness::write_sector;

// Type 2: 615 cylinders, 4 heads, 17 sectors.
constexpr uint32_t T2_HEADS = 4, T2_SPT = 17, T2_CYL = 68;

// The command lines a run handed to the interpreter, for failure messages.
inline std::string commands(const harness::RunResult& r) {
    std::string s;
    for (const auto& c : r.commands) s += "[" + c + "]";
    return s;
}

// A host command's exit status and standard output (harness::host_line).
using Host = harness::HostRun;
using harness::host_line;
using harness::shell_arg;

// Writes a partition table with sfdisk from `script` (its input format).
inline Host sfdisk(const std::filesystem::path& image, const std::string& script) {
    const std::filesystem::path in = image.string() + ".sfdisk";
    std::ofstream(in) << script;
    Host h = host_line("sfdisk -q --no-reread --no-tell-kernel " + shell_arg(image) + " < " + shell_arg(in) + " 2>&1");
    std::filesystem::remove(in);
    return h;
}

// Starting sectors of the partitions as sfdisk lists them, in its order
// (primary 1-4, then the logical drives).
inline std::vector<uint32_t> sfdisk_starts(const std::filesystem::path& image) {
    std::vector<uint32_t> starts;
    Host h = host_line("sfdisk -d " + shell_arg(image) + " 2>/dev/null");
    size_t at = 0;
    while ((at = h.out.find("start=", at)) != std::string::npos) {
        at += 6;
        starts.push_back(uint32_t(std::stoul(h.out.substr(at))));
    }
    return starts;
}

// sfdisk computes the CHS fields of a table in an image file for 255 heads
// and 63 sectors; DOS on the machine reads through the BIOS geometry.  This
// rewrites the start and end CHS of every entry of the master boot record
// and of each extended boot record from its sector numbers, as a
// partitioning program run on the machine writes them.
inline void fit_chs(const std::filesystem::path& image, uint32_t heads, uint32_t spt) {
    auto put = [&](std::vector<uint8_t>& s, int e, uint32_t first) {
        uint8_t* p = s.data() + 0x1BE + 16 * e;
        uint32_t count = 0;
        for (int k = 0; k < 4; ++k) count |= uint32_t(p[12 + k]) << (8 * k);
        auto a = chs(first, heads, spt);
        auto b = chs(first + count - 1, heads, spt);
        p[1] = a[0], p[2] = a[1], p[3] = a[2];
        p[5] = b[0], p[6] = b[1], p[7] = b[2];
    };
    auto rel = [](const std::vector<uint8_t>& s, int e) {
        uint32_t v = 0;
        for (int k = 0; k < 4; ++k) v |= uint32_t(s[size_t(0x1BE + 16 * e + 8 + k)]) << (8 * k);
        return v;
    };
    std::vector<uint8_t> mbr = read_sector(image, 0);
    uint32_t ext = 0;
    for (int e = 0; e < 4; ++e) {
        const uint8_t sys = mbr[size_t(0x1BE + 16 * e + 4)];
        if (sys == 0) continue;
        put(mbr, e, rel(mbr, e));
        if ((sys == 0x05 || sys == 0x0F) && ext == 0) ext = rel(mbr, e);
    }
    write_sector(image, 0, mbr);
    for (uint32_t ebr = ext, guard = 0; ebr != 0 && guard < 64; ++guard) {
        std::vector<uint8_t> s = read_sector(image, ebr);
        uint32_t next = 0;
        for (int e = 0; e < 4; ++e) {
            const uint8_t sys = s[size_t(0x1BE + 16 * e + 4)];
            if (sys == 0) continue;
            if (sys == 0x05 || sys == 0x0F) {
                next = ext + rel(s, e);
                put(s, e, next);
            } else {
                put(s, e, ebr + rel(s, e));
            }
        }
        write_sector(image, ebr, s);
        ebr = next;
    }
}

// mtools on the FAT volume that starts at sector `lba` of `image`:
// mtools("mtype", img, 17, "::CONFIG.SYS").
inline Host mtools(const std::string& tool, const std::filesystem::path& image, uint32_t lba,
                   const std::string& args) {
    return host_line("MTOOLS_SKIP_CHECK=1 " + tool + " -i " + shell_arg(image.string() + "@@" + std::to_string(uint64_t(lba) * 512)) +
                " " + args + " 2>&1");
}

}  // namespace preprig
