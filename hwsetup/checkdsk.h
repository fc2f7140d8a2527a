// Interleave measurement helpers (checkdsk.cpp); TimeTrack and
// DetermineInterleave themselves are declared in physfmt.h.
#pragma once
#include <cstdint>

namespace hwsetup {

// The factors (1 to 6, at most three, in ascending order) whose sector order
// fills every position of a track of `numsecs` sectors; returns their count.
// Leaves interlv_ref holding the order of the last factor tried.
int interleave_candidates(int numsecs, int candidates[3]);

// The factor to format with, from the candidates' times (BIOS ticks, compared
// unsigned, so a time that wrapped at midnight is never the fastest).
int fastest_candidate(const int candidates[], const uint32_t times[], int count);

}  // namespace hwsetup
