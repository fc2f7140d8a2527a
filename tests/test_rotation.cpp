// The rotation model's phase: the integer remainder must be the very double
// std::fmod gives, for the clock times the machine runs at (microseconds
// since 1970, whole or with the fractions that sector times add up to).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "hw/disk_model.h"

namespace {

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(RotationPhase, IsBitForBitTheFloatingRemainder) {
    std::mt19937_64 rng(20261220);
    const int rpms[] = {300, 360, 3600, 3597, 5400, 7200, 20000};
    const int slots[] = {17, 26, 35};
    for (int rpm : rpms) {
        pc::RotationModel m;
        m.rpm = rpm;
        const double rev = m.revolution_us();
        for (int s : slots) {
            m.slots = s;
            for (int i = 0; i < 20000; ++i) {
                // Whole microseconds around today, then times moved on by
                // sector and overhead times, then small ones.
                double t = double(1'500'000'000'000'000LL + int64_t(rng() % 400'000'000'000'000ULL));
                if (i % 3 == 1) t += double(rng() % 40) * m.slot_us() + 600.0;
                if (i % 3 == 2) t = double(rng() % 100'000) / 7.0;
                const double want = std::fmod(t, rev);
                const double got = pc::RotationModel::phase_of(t, rev);
                ASSERT_TRUE(same_bits(want, got)) << "rpm " << rpm << " t " << t << ": fmod " << want
                                                  << ", integer " << got;
                // A disk works out 1 / rev once; the remainder is the same.
                const double kept = pc::RotationModel::phase_of(t, rev, 1.0 / rev);
                ASSERT_TRUE(same_bits(want, kept)) << "rpm " << rpm << " t " << t << ": fmod " << want
                                                   << ", with 1 / rev kept " << kept;
            }
        }
    }
    // Exact multiples and the edges.
    EXPECT_EQ(pc::RotationModel::phase_of(0.0, 16666.0), 0.0);
    EXPECT_EQ(pc::RotationModel::phase_of(16666.0 * 1e9, 16666.0), 0.0);
    EXPECT_EQ(pc::RotationModel::phase_of(5.5, 16666.0), 5.5);
}

}  // namespace
