// The physical format's building blocks: sector orders and format tables,
// the bad-track list's order and lookup, the interleave candidates and the
// measurement's result codes; then the measurement itself on simulated
// drives whose timing favours different factors.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <vector>

#include "checkdsk.h"
#include "physfmt.h"
#include "physfmt_rig.h"
#include "setup.h"

using namespace hwsetup;

namespace {

// Copies the first n table entries, so a failed comparison prints the whole sector order.
std::vector<int> order(const unsigned char* t, int n) { return std::vector<int>(t, t + n); }

// Both ends are included; a first above last gives an empty list.
std::vector<int> iota_from(int first, int last) {
    std::vector<int> v;
    for (int s = first; s <= last; ++s) v.push_back(s);
    return v;
}

TEST(PhysFmtSectorOrder, ExamplesAndRefusals) {
    unsigned char t[100];
    // Sector s goes to position (s - 1) * factor + skew, modulo the sector count. With 17 sectors
    // and factor 3, sector 2 lands at position 3, and sector 7 at 18 mod 17 = 1, right after
    // sector 1.
    ASSERT_EQ(build_interleave(t, 17, 3, 0), 0);
    EXPECT_EQ(order(t, 17),
              (std::vector<int>{1, 7, 13, 2, 8, 14, 3, 9, 15, 4, 10, 16, 5, 11, 17, 6, 12}));

    // With skew 2, sector 1 moves to position 2, and sector 33 wraps round: 32 + 2 = 34, modulo 34
    // gives position 0.
    ASSERT_EQ(build_interleave(t, 34, 1, 2), 0);
    std::vector<int> skewed{33, 34};
    for (int s = 1; s <= 32; ++s) skewed.push_back(s);
    EXPECT_EQ(order(t, 34), skewed);

    // Refused arguments.
    struct Case { unsigned char* table; int n, factor, skew; };
    // The factor has to be at least 1 and below the sector count, so a track of one sector has no
    // valid factor at all. A null table is refused as well.
    for (Case c : {Case{t, 17, 17, 0}, Case{t, 17, 18, 0}, Case{t, 17, 0, 0}, Case{t, 17, -3, 0},
                   Case{t, 0, 1, 0}, Case{t, 1, 1, 0}, Case{nullptr, 17, 1, 0}})
        EXPECT_EQ(build_interleave(c.table, c.n, c.factor, c.skew), 1)
            << "n=" << c.n << " factor=" << c.factor;

    // A factor sharing a divisor with the count leaves half the positions 0.
    EXPECT_EQ(build_interleave(t, 26, 2, 0), 1);
    // Steps of 2 on 26 positions reach only the 13 even ones. The table is left half filled, so a
    // caller must look at the return value before using it.
    EXPECT_EQ(std::count(t, t + 26, 0), 13);
}

TEST(PhysFmtSectorOrder, WhichFactorsFillTheTrack) {
    unsigned char t[100];
    struct Case { int n; std::vector<int> refused; };  // among factors 1 to 6 (17: 1 to 16)
    // A factor fills the track when it shares no divisor with the sector count. 17 is prime, so 1
    // to 16 all work; 63 is 9 times 7, so 3 and 6 fail in this range.
    for (const Case& c : {Case{17, {}}, Case{26, {2, 4, 6}}, Case{63, {3, 6}}, Case{34, {2, 4, 6}}}) {
        const int top = c.n == 17 ? 16 : 6;
        for (int f = 1; f <= top; ++f) {
            const bool refused =
                std::find(c.refused.begin(), c.refused.end(), f) != c.refused.end();
            EXPECT_EQ(build_interleave(t, c.n, f, 0), refused ? 1 : 0) << c.n << " sectors, factor " << f;
        }
    }
    EXPECT_EQ(build_interleave(t, 26, 13, 0), 1);
}

TEST(PhysFmtSectorOrder, SkewPerHeadOnAHighCapacityTrack) {
    unsigned char t[100];
    // Head 3 (skew 6) of a 34-sector track begins 29, 30, ..., 34, 1, 2, ...
    ASSERT_EQ(build_interleave(t, 34, 1, 6), 0);
    std::vector<int> expect = iota_from(29, 34);
    for (int s = 1; s <= 28; ++s) expect.push_back(s);
    EXPECT_EQ(order(t, 34), expect);
}

TEST(PhysFmtSectorOrder, SkewOfTheSectorCountOrMoreStaysInRange) {
    unsigned char t[100];
    // 10 sectors on head 15 would be a skew of 30; 34 sectors, skew 36.
    struct Case { int n, skew, first; };
    // The skew counts modulo the sector count: 13 on 10 sectors acts as 3, so sector 8 comes first
    // (7 + 3 = 10, position 0), and 36 on 34 sectors acts as 2, which puts sector 33 first.
    for (Case c : {Case{10, 30, 1}, Case{10, 13, 8}, Case{34, 36, 33}, Case{17, 17, 1}}) {
        ASSERT_EQ(build_interleave(t, c.n, 1, c.skew), 0) << c.n << "/" << c.skew;
        std::vector<int> got = order(t, c.n);
        EXPECT_EQ(got[0], c.first) << c.n << "/" << c.skew;
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, iota_from(1, c.n)) << "every sector exactly once";
    }
}

TEST(PhysFmtTables, GoodAndBadDifferOnlyInFlags) {
    State st;
    PhysFmt& f = fmt();
    // Filled with a value that setup_interlv does not produce here, so an entry it failed to write
    // shows up, in the unused tail as well.
    std::fill(std::begin(f.interlv_good), std::end(f.interlv_good), 0xEE);
    std::fill(std::begin(f.interlv_bad), std::end(f.interlv_bad), 0xEE);
    f.num_secs = 17;
    ASSERT_EQ(build_interleave(f.interlv_ref, 17, 3, 0), 0);
    setup_interlv();
    // Each position takes two entries, a flag and then the sector number. 17 sectors use entries 0
    // to 33, and the rest up to 512 must be zero.
    for (int p = 0; p < 17; ++p) {
        EXPECT_EQ(f.interlv_good[2 * p], 0x00);
        EXPECT_EQ(f.interlv_bad[2 * p], 0x80);
        EXPECT_EQ(f.interlv_good[2 * p + 1], f.interlv_ref[p]);
        EXPECT_EQ(f.interlv_bad[2 * p + 1], f.interlv_ref[p]);
    }
    EXPECT_EQ(f.interlv_good[1], 1);
    EXPECT_EQ(f.interlv_good[3], 7);
    EXPECT_TRUE(std::all_of(f.interlv_good + 34, f.interlv_good + 512, [](int b) { return b == 0; }));
    EXPECT_TRUE(std::all_of(f.interlv_bad + 34, f.interlv_bad + 512, [](int b) { return b == 0; }));
}

// Pairs are (cylinder, head), the order of the columns in bad_spot. Only the first qty_bad rows
// count as the list; rows beyond it keep what they held.
void set_list(PhysFmt& f, std::vector<std::pair<int, int>> entries) {
    f.qty_bad = int16_t(entries.size());
    for (size_t k = 0; k < entries.size(); ++k) {
        f.bad_spot[k][0] = int16_t(entries[k].first);
        f.bad_spot[k][1] = int16_t(entries[k].second);
    }
}

std::vector<std::pair<int, int>> list_of(const PhysFmt& f) {
    std::vector<std::pair<int, int>> v;
    for (int k = 0; k < f.qty_bad; ++k) v.emplace_back(f.bad_spot[k][0], f.bad_spot[k][1]);
    return v;
}

TEST(PhysFmtBadList, SortsByHeadThenCylinder) {
    State st;
    PhysFmt& f = fmt();
    set_list(f, {{300, 1}, {100, 0}, {200, 0}});
    sort_table();
    EXPECT_EQ(list_of(f), (std::vector<std::pair<int, int>>{{100, 0}, {200, 0}, {300, 1}}));

    // Head 0 comes first with cylinders 0, 5, 700, then head 1 with 5, then head 3 with 2 and 5:
    // the cylinder decides only within one head.
    set_list(f, {{5, 3}, {700, 0}, {5, 1}, {2, 3}, {0, 0}, {5, 0}});
    sort_table();
    EXPECT_EQ(list_of(f), (std::vector<std::pair<int, int>>{
                              {0, 0}, {5, 0}, {700, 0}, {5, 1}, {2, 3}, {5, 3}}));
}

TEST(PhysFmtBadList, MatchAndRepeat) {
    State st;
    PhysFmt& f = fmt();
    EXPECT_EQ(check_match(0, 0), f.interlv_good) << "empty list";
    set_list(f, {{12, 3}, {400, 0}});
    // check_match returns the table to format the track with, so the pointers themselves are
    // compared. The swapped pair (3, 12) and the same cylinder on another head must both count as
    // good.
    EXPECT_EQ(check_match(12, 3), f.interlv_bad);
    EXPECT_EQ(check_match(400, 0), f.interlv_bad);
    EXPECT_EQ(check_match(3, 12), f.interlv_good);
    EXPECT_EQ(check_match(12, 0), f.interlv_good);

    // check_repeat looks at the entry being typed (index qty_bad).
    f.bad_spot[2][0] = 400;
    f.bad_spot[2][1] = 0;
    EXPECT_EQ(check_repeat(), 1);
    f.bad_spot[2][1] = 1;
    EXPECT_EQ(check_repeat(), 0);
}

TEST(PhysFmtInterleave, CandidateSets) {
    State st;
    struct Case { int n; std::vector<int> expect; };
    // Candidates are the lowest factors that fill the track, three at most: 26 and 34 skip the
    // even ones, 63 skips 3. Two sectors leave just factor 1, and one sector leaves none.
    for (const Case& c : {Case{17, {1, 2, 3}}, Case{26, {1, 3, 5}}, Case{34, {1, 3, 5}},
                          Case{63, {1, 2, 4}}, Case{2, {1}}, Case{1, {}}}) {
        int cand[3];
        const int n = interleave_candidates(c.n, cand);
        EXPECT_EQ(std::vector<int>(cand, cand + n), c.expect) << c.n << " sectors";
    }
}

TEST(PhysFmtInterleave, FastestCandidate) {
    const int cand[3] = {1, 2, 3};
    struct Case { uint32_t t1, t2, t3; int expect; };
    // In a tie for fastest that includes the first candidate the first wins, while one between the
    // last two goes to the third: 30/20/20 gives 3. The last row needs an unsigned comparison,
    // since FFFFFFF0h read as signed would be negative and win.
    for (Case c : {Case{30, 20, 30, 2}, Case{30, 30, 30, 1}, Case{30, 20, 20, 3},
                   Case{20, 20, 30, 1}, Case{20, 30, 10, 3}, Case{0xFFFFFFF0u, 25, 30, 2}}) {
        const uint32_t times[3] = {c.t1, c.t2, c.t3};
        EXPECT_EQ(fastest_candidate(cand, times, 3), c.expect) << c.t1 << "/" << c.t2 << "/" << c.t3;
    }
}

TEST(PhysFmtInterleave, ResultsDecidedBeforeAnyDiskAccess) {
    // No machine is bound: any disk access would throw.
    State st;
    utils::DPB_FORM d{};
    d.num_cylinders = 615;
    d.num_heads = 4;
    struct Case { int spt, expect; };
    // 65 sectors are refused outright, one sector has no candidate, and two sectors have a single
    // candidate, which is returned without timing since there is nothing to compare it with.
    for (Case c : {Case{65, INTERLV_TOO_MANY_SECS}, Case{1, INTERLV_NO_FACTOR}, Case{2, 1}}) {
        d.sect_per_track = int8_t(c.spt);
        EXPECT_EQ(DetermineInterleave(0, &d), c.expect) << c.spt << " sectors";
    }
}

// --- The measurement on simulated drives -------------------------------------

// A 306 x 4 x 17 drive, unformatted, with the given timing and defects.
pc::NewOptions small_drive() {
    pc::NewOptions o;
    o.hd0 = 1;
    o.blank_disks = true;
    return o;
}

// The geometry DetermineInterleave is given, from the unit's BIOS table.
utils::DPB_FORM dpb_of(pc::Machine& m, int unit) {
    const pc::DiskGeometry g = m.disks().bios_geometry(unit);
    utils::DPB_FORM d{};
    d.num_cylinders = int16_t(g.cylinders);
    d.num_heads = int8_t(g.heads);
    d.sect_per_track = int8_t(g.sectors);
    return d;
}

// The track the timing reads went to, or {-1, -1}.
std::pair<int, int> timed_track(const rig::Session& s) {
    // The first read (function 02h) is enough to find the track, because the search for a test
    // track issues no reads of that kind.
    for (const rig::DiskCall& c : s.calls)
        if (c.ah == 0x02) return {c.cyl, c.head};
    return {-1, -1};
}

TEST(PhysFmtInterleave, TheDriveDecidesWhichFactorIsFastest) {
    // 17 sectors at 3600 rpm pass the head every 980 us: a controller that
    // needs no time between sectors reads 1:1 fastest, one that needs 600 us
    // misses the next sector unless one is left between (2:1), one that
    // needs 1500 us needs two between (3:1).
    struct Case { int overhead_us, factor; };
    for (Case c : {Case{0, 1}, Case{600, 2}, Case{1500, 3}}) {
        rig::MachineDir md(small_drive());
        // Has to be written before the Session is made, because the session's machine takes its
        // drive timing from the configuration.
        md.disk_keys(0, "sector_overhead_us = " + std::to_string(c.overhead_us));
        rig::Session s(md.dir, "");
        int result = 0;
        s.run_in_hwsetup([&] {
            utils::DPB_FORM d = dpb_of(*s.m, 0);
            // setup_interlv takes the sector count from fmt(), while DetermineInterleave is given
            // the geometry in d, so both are set to the same value.
            fmt().num_secs = d.sect_per_track;
            result = DetermineInterleave(0, &d);
        });
        EXPECT_EQ(result, c.factor) << c.overhead_us << " us overhead";
        // The search starts at the end of the disk: cylinder 305 is the last of 306, and head 3
        // the last of 4.
        EXPECT_EQ(timed_track(s), std::make_pair(305, 3));
        // Three candidates with TIMING_READS reads each; any other read would spoil the count.
        EXPECT_EQ(s.count_calls(0x02), 3 * TIMING_READS);
        // The test track is left formatted with the first candidate's order.
        const auto t = s.m->disks().track_state(0, 305, 3);
        ASSERT_TRUE(t && t->formatted);
        EXPECT_EQ(std::vector<int>(t->sector_ids.begin(), t->sector_ids.end()), iota_from(1, 17));
    }
}

TEST(PhysFmtInterleave, TestTrackSearchSkipsDefectiveListedTracksAndHeadZero) {
    struct Case {
        std::string defects;                       // machine.toml
        std::vector<std::pair<int, int>> listed;   // bad-track list
        std::pair<int, int> expect;
    };
    // The search goes down the heads 3, 2, 1 and then to the next lower cylinder. In the second
    // row 305/3 and 305/2 are defective and 305/1 is listed, so 304/3 is used although head 0 of
    // cylinder 305 was never tried.
    const std::vector<Case> cases = {
        {"[[305, 3]]", {}, {305, 2}},
        {"[[305, 3], [305, 2]]", {{305, 1}}, {304, 3}},
        {"[[305, 3], [305, 2], [305, 1]]", {}, {304, 3}},
        {"[]", {{305, 3}, {305, 2}, {305, 1}, {304, 3}}, {304, 2}},
    };
    for (const Case& c : cases) {
        rig::MachineDir md(small_drive());
        md.disk_keys(0, "defects = " + c.defects);
        rig::Session s(md.dir, "");
        int result = 0;
        s.run_in_hwsetup([&] {
            PhysFmt& f = fmt();
            set_list(f, c.listed);
            utils::DPB_FORM d = dpb_of(*s.m, 0);
            f.num_secs = d.sect_per_track;
            result = DetermineInterleave(0, &d);
        });
        EXPECT_GT(result, 0) << c.defects;
        EXPECT_EQ(timed_track(s), c.expect) << c.defects;
        // Looks at each format call, not just the track finally chosen, so a head 0 track
        // formatted and then dropped would be caught too.
        for (const rig::DiskCall& call : s.calls)
            if (call.ah == 0x05) {
                EXPECT_NE(call.head, 0) << "head 0 is never a test track";
            }
    }
}

TEST(PhysFmtInterleave, FailureCodes) {
    rig::MachineDir md(small_drive());
    struct Case {
        std::string keys;
        int heads;        // given to the measurement
        int expect;
    };
    for (const Case& c : {Case{"now:Esc", 4, INTERLV_ESCAPE},   // Esc at the first track
                          Case{"", 1, INTERLV_NO_TEST_TRACK},   // only head 0
                          Case{"now:\"x\"", 4, 2}}) {            // other keys are dropped
        rig::Session s(md.dir, c.keys);
        int result = 0;
        s.run_in_hwsetup([&] {
            utils::DPB_FORM d = dpb_of(*s.m, 0);
            // Only the geometry passed in is changed. The drive keeps its four heads, so the
            // refusal comes from the search and not from a disk error.
            d.num_heads = int8_t(c.heads);
            fmt().num_secs = d.sect_per_track;
            result = DetermineInterleave(0, &d);
        });
        EXPECT_EQ(result, c.expect) << c.keys << " heads " << c.heads;
        // Failure codes are negative and interleave factors positive, so the sign tells a caller
        // which one it got.
        if (c.expect < 0) {
            EXPECT_EQ(s.count_calls(0x02), 0) << "nothing timed";
        }
    }

    // No track on heads 1 to 3 verifies: the last cylinder's are defective
    // and every other one is in the bad-track list.
    rig::MachineDir bad(small_drive());
    bad.disk_keys(0, "defects = [[305, 3], [305, 2], [305, 1]]");
    rig::Session s(bad.dir, "");
    int result = 0;
    s.run_in_hwsetup([&] {
        PhysFmt& f = fmt();
        std::vector<std::pair<int, int>> all;
        // Lists heads 3 to 1 of the 305 cylinders below the last, 915 entries. Together with the
        // three defective tracks this leaves the search nothing, and it has to end at cylinder 0
        // with a code.
        for (int cyl = 304; cyl >= 0; --cyl)
            for (int h = 3; h >= 1; --h) all.emplace_back(cyl, h);
        set_list(f, all);
        utils::DPB_FORM d = dpb_of(*s.m, 0);
        f.num_secs = d.sect_per_track;
        result = DetermineInterleave(0, &d);
    });
    EXPECT_EQ(result, INTERLV_NO_TEST_TRACK);
}

TEST(PhysFmtBeep, LastsTenMillisecondsOfMachineTimePerUnit) {
    rig::MachineDir md(small_drive());
    for (int time : {10, 15, 20}) {
        rig::Session s(md.dir, "");
        int64_t took = 0;
        // No port value masked with 3 can be -1, so the check for 0 also proves that the lambda
        // ran to its end.
        int port_after = -1;
        s.run_in_hwsetup([&] {
            const int64_t before = s.m->clock().now_us();
            utils::beep(time);
            took = s.m->clock().now_us() - before;
            port_after = pc::inp(0x61) & 0x03;
        });
        // Time is taken from the machine's clock, not the host's, so an exact comparison is
        // possible: 15 units are 150000 us.
        EXPECT_EQ(took, int64_t(time) * 10000) << time;
        EXPECT_EQ(s.beeps(), 1u);
        EXPECT_EQ(port_after, 0) << "speaker off again";
    }
}

}  // namespace
