// Diskettes made by the FAT tools for the file tests: mkfs.fat formats and
// labels them, mmd and mcopy put files in (dates set with touch), and the
// same tools read back what the machine wrote.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "host.h"

namespace tool_diskette {

inline std::vector<uint8_t> bytes_of(size_t n, unsigned seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 13 + seed + (i >> 8));
    return v;
}

// A 1.44 MB diskette image made by mkfs.fat, labelled, with files put in by
// mcopy (dates set with touch).
inline std::filesystem::path make(const std::filesystem::path& dir, const std::string& label,
                                  const std::string& name = "tool.img") {
    std::filesystem::path img = dir / name;
    std::string lab = label.empty() ? "" : " -n " + label;
    EXPECT_EQ(harness::host_short_names("mkfs.fat -F 12 -C" + lab + " " + img.string() + " 1440").status, 0);
    auto big = bytes_of(30000, 1);
    harness::write_bytes(dir / "big.bin", big);
    harness::host_short_names("touch -d '1990-05-06 07:08:10' " + (dir / "big.bin").string());
    EXPECT_EQ(harness::host_short_names("mcopy -m -i " + img.string() + " " + (dir / "big.bin").string() + " ::/BIG.BIN").status, 0);
    harness::write_bytes(dir / "small.txt", {'a', 'b', 'c'});
    EXPECT_EQ(harness::host_short_names("mmd -i " + img.string() + " ::/SETUP").status, 0);
    EXPECT_EQ(harness::host_short_names("mcopy -i " + img.string() + " " + (dir / "small.txt").string() + " ::/SETUP/CONFIG.ORG").status, 0);
    return img;
}

// The volume label test of utils, one table for both editions: the label
// on the diskette in A: ("" none), the label asked for, and what each
// edition's is_vol_label answers (the suite edition passes over the eighth
// character, where its labels carry a placeholder).
struct LabelCase {
    const char* label;
    const char* asked;
    int suite, setup;
};
inline constexpr LabelCase LABEL_CASES[] = {
    {"DOS330R1SYS", "DOS330RxSYS", 1, 0},
    {"DOS330R1SET", "DOS330RxSYS", 0, 0},
    {"DOS330RXSYS", "DOS330RXSYS", 1, 1},
    {"DOS330R1SYS", "DOS330R1SYS", 1, 1},
    {"", "DOS330RxSYS", 0, 0},
};

}  // namespace tool_diskette
