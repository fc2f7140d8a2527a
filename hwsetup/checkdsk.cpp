// Interleave measurement: formats a test track of the unit with each
// candidate sector order and times 40 full-track reads of it on the BIOS
// tick counter.  The drive itself decides which order reads fastest.
#include "checkdsk.h"

#include "physfmt.h"
#include "utils.h"

namespace hwsetup {

int interleave_candidates(int numsecs, int candidates[3]) {
    PhysFmt& f = fmt();
    int count = 0;
    for (int factor = 1; factor <= 6 && count < 3; ++factor)
        if (build_interleave(f.interlv_ref, numsecs, factor, 0) == 0) candidates[count++] = factor;
    return count;
}

int fastest_candidate(const int candidates[], const uint32_t times[], int count) {
    // The first candidate unless a later one is strictly faster; among
    // later candidates tied for the least time the largest factor wins.
    int best = 0;
    for (int i = count - 1; i >= 0; --i)
        if (times[i] < times[best]) best = i;
    return candidates[best];
}

uint32_t TimeTrack(int TestTrack, int TestHead, int DriveUnit, const utils::DPB_FORM* dpb) {
    PhysFmt& f = fmt();
    uint32_t start = utils::read_bios_time();
    for (int i = 0; i < TIMING_READS; ++i)
        utils::disk_read_track(TestTrack, TestHead, DriveUnit, dpb->sect_per_track, f.SectorBuff1);
    uint32_t end = utils::read_bios_time();
    return end - start;
}

namespace {

// Builds the sector order of `factor` and both format tables, formats the
// track with the table the bad-track list gives it.  0, or the failing code.
int format_with(int factor, int cyl, int head, int unit, int numsecs, bool restore_first) {
    PhysFmt& f = fmt();
    if (build_interleave(f.interlv_ref, numsecs, factor, 0) != 0) return INTERLV_BUILD_REFUSED;
    setup_interlv();
    unsigned char* table = check_match(cyl, head);
    if (restore_first) utils::head_restore(cyl, head, unit);
    if (utils::format(cyl, head, table, unit) != 0) return INTERLV_FORMAT_FAILED;
    return 0;
}

}  // namespace

int DetermineInterleave(int DriveUnit, const utils::DPB_FORM* dpb) {
    const int numsecs = dpb->sect_per_track;
    if (numsecs > MAX_TIMED_SECS) return INTERLV_TOO_MANY_SECS;

    int candidates[3];
    const int count = interleave_candidates(numsecs, candidates);
    if (count == 0) return INTERLV_NO_FACTOR;
    if (count == 1) return candidates[0];
    const int largest = candidates[count - 1];

    // The test track: the highest cylinder whose track on some head other
    // than 0 formats and verifies (listed bad tracks get the all-bad table
    // and so fail their verification).
    int test_cyl = -1, test_head = -1;
    for (int cyl = dpb->num_cylinders - 1; cyl >= 0 && test_cyl < 0; --cyl) {
        for (int head = dpb->num_heads - 1; head >= 1; --head) {
            if (utils::check_key()) {
                if (utils::get_scan() == utils::key::ESC) return INTERLV_ESCAPE;
            }
            if (int rc = format_with(largest, cyl, head, DriveUnit, numsecs, true)) return rc;
            if (utils::verify(cyl, head, numsecs, DriveUnit) == 0) {
                test_cyl = cyl;
                test_head = head;
                break;
            }
        }
    }
    if (test_cyl < 0) return INTERLV_NO_TEST_TRACK;

    utils::head_restore(test_cyl, test_head, DriveUnit);
    uint32_t times[3] = {0, 0, 0};
    for (int i = count - 1; i >= 0; --i) {
        if (int rc = format_with(candidates[i], test_cyl, test_head, DriveUnit, numsecs, false))
            return rc;
        times[i] = TimeTrack(test_cyl, test_head, DriveUnit, dpb);
    }

    return fastest_candidate(candidates, times, count);
}

}  // namespace hwsetup
