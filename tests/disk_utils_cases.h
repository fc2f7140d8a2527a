// What the fixed disk routines of both utils editions share, for each
// edition's own test file (test_disk_utils.cpp: setup, test_suite_utils.cpp:
// suite), which builds against that edition only.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace disk_utils_cases {

// A format table of n sectors numbered 1..n in order, those from position
// `bad_from` on flagged bad (0x80).
inline std::vector<unsigned char> table_1to1(int n, int bad_from = 99) {
    std::vector<unsigned char> t(512, 0);
    for (int p = 0; p < n; ++p) {
        t[size_t(2 * p)] = p >= bad_from ? 0x80 : 0;
        t[size_t(2 * p + 1)] = uint8_t(p + 1);
    }
    return t;
}

// build_dpb's fields for the BIOS table of type 40 (977 cylinders, 5 heads,
// write precompensation from 300, landing zone 977, 17 sectors); `Dpb` is
// the edition's DPB_FORM.
template <class Dpb>
void expect_type_40_fields(const Dpb& d) {
    EXPECT_EQ(int(d.num_cylinders), 977);
    EXPECT_EQ(int(d.num_heads), 5);
    EXPECT_EQ(int(d.write_precomp_cyl), 300);
    EXPECT_EQ(int(d.landing_zone), 977);
    EXPECT_EQ(int(d.sect_per_track), 17);
    EXPECT_EQ(int(d.junk6), 0);
}

}  // namespace disk_utils_cases
