// The Hard Disk Physical Format Menu's effects: HWSETUP run headless from
// the Main Setup Menu with a key script, the disks and the program's disk
// calls examined afterwards.  The menu's screens themselves (unit
// selection, the bad-track entry and its box, the confirmation) are cases
// under tests/screens/physfmt.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "physfmt.h"
#include "physfmt_rig.h"
#include "pc/rtc.h"

namespace hw = pc::hw;

using rig::MachineDir;
using rig::Session;

namespace {

// From the Main Setup Menu into the physical format menu, and from there
// (one unit: the bar starts on "Specify Bad Tracks") into its items.
const std::string TO_MENU = "Down,Enter";
const std::string TO_ENTRY = TO_MENU + ",Enter";
const std::string TO_CONFIRM = TO_MENU + ",Down,Enter";

const char* const HELP[4] = {
    "        Specify which Hard Disk Unit to Physical Format.       ",
    "   Input bad track information for this particular disk unit.  ",
    "        Physical format the specified Hard Disk unit.          ",
    "   Exit Hard Disk Physical Format Menu, back to previous Menu. ",
};

pc::NewOptions disks(int hd0, int hd1 = 0, bool blank = true) {
    pc::NewOptions o;
    o.hd0 = hd0;
    o.hd1 = hd1;
    o.blank_disks = blank;
    return o;
}

// The highlighted item of the menu (rows 10 to 13), or 0.
int bar_item(const Session& s) {
    for (int item = 1; item <= 4; ++item)
        if (s.attrs_are(item + 9, 21, 27, 0x70)) return item;
    return 0;
}

std::string cell(const Session& s, int j) {
    return s.text(14 + j / 5, 10 + 12 * (j % 5), 9);
}

// Box cell text "cyl  /hd " for an entry.
std::string cell_of(int cyl, int head) {
    std::string c = "     /   ";
    const std::string cs = std::to_string(cyl), hs = std::to_string(head);
    c.replace(0, cs.size(), cs);
    c.replace(7, hs.size(), hs);
    return c;
}

// Whether every sector of track (c, h) of the unit reads.
bool track_reads(pc::Machine& m, int unit, int c, int h) {
    pc::BlockDevice* d = m.disks().fixed_disk(unit);
    const pc::DiskGeometry g = m.disks().bios_geometry(unit);
    std::vector<uint8_t> buf(size_t(g.sectors) * 512);
    const uint32_t lba = uint32_t((c * g.heads + h) * g.sectors);
    return d->read(lba, uint32_t(g.sectors), buf.data()) == 0;
}

TEST(PhysFmtConfirm, NoAndEscLeaveTheDiskUntouched) {
    MachineDir md(disks(2));
    for (const std::string keys : {"\"n\"", "\"N\"", "Esc", "\"x\",Enter,\"n\""}) {
        Session s(md.dir, TO_CONFIRM + "," + keys);
        s.run_program();
        EXPECT_EQ(s.text(3, 6, 64), "================ Hard Disk Physical Format Menu ================")
            << keys;
        EXPECT_EQ(bar_item(s), 3) << keys;
        for (const rig::DiskCall& c : s.calls)
            EXPECT_TRUE(c.ah == 0x10 || c.ah == 0x00 || c.ah == 0x08)
                << keys << ": disk call " << std::hex << c.ah;
        const auto t = s.m->disks().track_state(0, 614, 3);
        ASSERT_TRUE(t);
        EXPECT_FALSE(t->formatted) << keys;
    }
}

// --- Format runs ---------------------------------------------------------------

// The sector order of factor f on n sectors (the one the format uses).
std::vector<int> order_of(int n, int factor, int skew = 0) {
    std::vector<int> v(size_t(n), 0);
    int pos = 0;
    for (int sec = 1; sec <= n; ++sec) {
        int value = ((sec - 1 - skew) % n + n) % n + 1;
        v[size_t(pos)] = value;
        pos = (pos + factor) % n;
    }
    return v;
}

std::string bad_tracks_keys(const std::vector<std::pair<int, int>>& tracks) {
    std::string k;
    for (auto [c, h] : tracks) k += ",\"" + std::to_string(c) + "/" + std::to_string(h) + "\",Enter";
    return k;
}

TEST(PhysFmtRun, SmallUnitWithListedAndNewBadTracks) {
    struct Case {
        std::string defects;                        // found by verification
        std::vector<std::pair<int, int>> listed;    // typed in
        std::vector<std::pair<int, int>> box;       // the list at the end, as shown
        std::string message;
    };
    const std::vector<Case> cases = {
        {"[[200, 2]]", {{305, 3}, {10, 1}}, {{10, 1}, {200, 2}, {305, 3}},
         " Format Completed, new bad track(s) flagged.  Press any key.   "},
        {"[]", {{305, 3}, {10, 1}}, {{10, 1}, {305, 3}},
         "  Format Completed.    Press any key to return to Format Menu. "},
    };
    for (const Case& c : cases) {
        pc::NewOptions o = disks(1);  // 306 x 4 x 17
        MachineDir md(o);
        md.disk_keys(0, "defects = " + c.defects);
        Session s(md.dir, TO_ENTRY + bad_tracks_keys(c.listed) + ",Enter,Down,Enter,\"y\"");
        s.run_program();
        ASSERT_EQ(s.ended, "script") << c.defects;

        EXPECT_EQ(s.text(8, 4, 63), c.message);
        EXPECT_TRUE(s.attrs_are(8, 4, 63, 0x70));
        EXPECT_EQ(s.text(9, 22, 23), "Interleave Factor : 2:1");
        EXPECT_EQ(s.text(10, 24, 25), std::string(25, ' '));
        EXPECT_EQ(s.text(11, 24, 25), std::string(25, ' '));
        for (size_t j = 0; j < 50; ++j)
            EXPECT_EQ(cell(s, int(j)), j < c.box.size() ? cell_of(c.box[j].first, c.box[j].second)
                                                         : "     /   ")
                << "cell " << j;

        std::set<std::pair<int, int>> bad(c.box.begin(), c.box.end());
        const std::vector<int> order2 = order_of(17, 2);
        int unreadable_good = 0, readable_bad = 0, wrong_state = 0;
        for (int cyl = 0; cyl < 306; ++cyl)
            for (int h = 0; h < 4; ++h) {
                const auto t = s.m->disks().track_state(0, cyl, h);
                const bool is_bad = bad.count({cyl, h}) != 0;
                const bool flags_ok =
                    t && t->formatted &&
                    std::vector<int>(t->sector_ids.begin(), t->sector_ids.end()) == order2 &&
                    std::all_of(t->bad.begin(), t->bad.end(), [&](bool b) { return b == is_bad; });
                wrong_state += !flags_ok;
                const bool reads = track_reads(*s.m, 0, cyl, h);
                unreadable_good += !is_bad && !reads;
                readable_bad += is_bad && reads;
            }
        EXPECT_EQ(wrong_state, 0) << c.defects;
        EXPECT_EQ(unreadable_good, 0) << c.defects;
        EXPECT_EQ(readable_bad, 0) << c.defects;

        // In the run (after the measurement's timing reads) listed tracks are
        // formatted once and never verified; a newly found one is formatted
        // twice, first as good, then as bad.
        size_t from = 0;
        for (size_t i = 0; i < s.calls.size(); ++i)
            if (s.calls[i].ah == 0x02) from = i + 1;
        auto calls_on = [&](int ah, std::pair<int, int> track) {
            int n = 0;
            for (size_t i = from; i < s.calls.size(); ++i)
                n += s.calls[i].ah == ah && s.calls[i].cyl == track.first &&
                     s.calls[i].head == track.second;
            return n;
        };
        for (auto track : c.listed) {
            EXPECT_EQ(calls_on(0x05, track), 1);
            EXPECT_EQ(calls_on(0x04, track), 0);
        }
        for (auto track : c.box)
            if (std::find(c.listed.begin(), c.listed.end(), track) == c.listed.end()) {
                EXPECT_EQ(calls_on(0x05, track), 2);
                EXPECT_EQ(calls_on(0x04, track), 1);
            }
        EXPECT_EQ(calls_on(0x05, {150, 1}), 1);
        EXPECT_EQ(calls_on(0x04, {150, 1}), 1);
    }
}

TEST(PhysFmtRun, HeadOrder) {
    // Each pass starts with a recalibration on the last cylinder at its
    // highest head, then goes cylinder by cylinder from the last one down.
    struct Case { int type, cyls; std::vector<std::pair<int, int>> passes; };
    for (const Case& c : {Case{2, 615, {{3, 0}}}, Case{9, 900, {{7, 0}, {14, 8}}}}) {
        MachineDir md(disks(c.type));
        Session s(md.dir, TO_CONFIRM + ",\"Y\"");
        s.run_program();
        ASSERT_EQ(s.text(8, 4, 20), "  Format Completed. ") << c.type;

        std::vector<std::tuple<int, int, int>> expect;
        for (auto [high, low] : c.passes) {
            expect.emplace_back(0x11, c.cyls - 1, high);
            for (int cyl = c.cyls - 1; cyl >= 0; --cyl)
                for (int h = high; h >= low; --h) expect.emplace_back(0x05, cyl, h);
        }
        // The run's calls follow the measurement's last timing read.
        size_t from = 0;
        for (size_t i = 0; i < s.calls.size(); ++i)
            if (s.calls[i].ah == 0x02) from = i + 1;
        std::vector<std::tuple<int, int, int>> got;
        for (size_t i = from; i < s.calls.size(); ++i)
            if (s.calls[i].ah == 0x05 || s.calls[i].ah == 0x11)
                got.emplace_back(s.calls[i].ah, s.calls[i].cyl, s.calls[i].head);
        EXPECT_EQ(got.size(), expect.size()) << c.type;
        EXPECT_TRUE(got == expect) << "type " << c.type << ": order differs";
    }
}

TEST(PhysFmtRun, EscStopsBetweenTracksAndEscInTheMeasurementFails) {
    {
        MachineDir md(disks(1));
        Session s(md.dir, TO_CONFIRM + ",\"Y\"");
        // The operator presses Esc while cylinder 303 head 3 is formatted.
        s.on_call = [&](const rig::DiskCall& c) {
            if (c.ah == 0x05 && c.cyl == 303 && c.head == 3) s.m->keyboard().push(0x011B);
        };
        s.run_program();
        EXPECT_EQ(s.text(8, 4, 63), "  Format Interrupted.  Press any key to return to Format Menu. ");
        auto formatted = [&](int cyl, int h) {
            const auto t = s.m->disks().track_state(0, cyl, h);
            return t && t->formatted;
        };
        EXPECT_TRUE(formatted(304, 0));
        EXPECT_TRUE(formatted(303, 3));
        EXPECT_FALSE(formatted(303, 2));
        EXPECT_FALSE(formatted(0, 0));
        // Stopped before the next track, whose head is already shown.
        EXPECT_EQ(s.text(10, 42, 3), "303");
        EXPECT_EQ(s.text(11, 42, 1), "2");
    }
    {
        MachineDir md(disks(1));
        Session s(md.dir, TO_CONFIRM + ",\"Y\",now:Esc");
        s.run_program();
        EXPECT_EQ(s.text(8, 4, 63), "    Format Error!!   Press any key to return to Format Menu.   ");
        EXPECT_EQ(s.count_calls(0x05), 0) << "no track formatted";
        // A key returns to the menu.
        Session t(md.dir, TO_CONFIRM + ",\"Y\",now:Esc,Space");
        t.run_program();
        EXPECT_EQ(t.text(3, 6, 64), "================ Hard Disk Physical Format Menu ================");
        EXPECT_EQ(bar_item(t), 3);
    }
}

TEST(PhysFmtRun, HighCapacityUnitThroughTheController) {
    MachineDir md(disks(33));  // the 300 MB unit
    Session s(md.dir, TO_CONFIRM + ",\"Y\"");
    s.run_program();
    ASSERT_EQ(s.ended, "script");
    EXPECT_EQ(s.text(8, 4, 63), "  Format Completed.    Press any key to return to Format Menu. ");
    EXPECT_EQ(s.text(9, 22, 23), "Interleave Factor : 1:1");
    EXPECT_EQ(s.count_calls(0x02), 0) << "no measurement";
    EXPECT_EQ(s.count_calls(0x05), 0) << "no BIOS format";

    // 34 sectors on each 35-position track, numbering turned back by 2 x head.
    const pc::DiskGeometry phys = s.m->disks().physical_geometry(0);
    ASSERT_EQ(phys.sectors, 35);
    ASSERT_GT(phys.cylinders, 1024);
    int wrong = 0;
    for (int cyl : {0, 1, 700, 1024, 1025, phys.cylinders - 2})
        for (int h = 0; h < phys.heads; ++h) {
            const auto t = s.m->disks().track_state(0, cyl, h);
            wrong += !(t && t->formatted &&
                       std::vector<int>(t->sector_ids.begin(), t->sector_ids.end()) ==
                           order_of(34, 1, 2 * h) &&
                       std::none_of(t->bad.begin(), t->bad.end(), [](bool b) { return b; }));
        }
    EXPECT_EQ(wrong, 0);
    const auto head3 = s.m->disks().track_state(0, 5, 3);
    ASSERT_TRUE(head3);
    EXPECT_EQ(head3->sector_ids[0], 29);
    EXPECT_EQ(head3->sector_ids[6], 1);

    // The controller is reset after the run: software reset bit, then the
    // BIOS reset of the drive as the last disk call.
    ASSERT_FALSE(s.reset_writes.empty());
    EXPECT_EQ(s.reset_writes.back() & 0x04, 0x04);
    ASSERT_FALSE(s.calls.empty());
    EXPECT_EQ(s.calls.back().ah, 0x00);
    EXPECT_EQ(s.calls.back().drive, 0x80);

    // Every sector the BIOS addresses reads.
    pc::BlockDevice* d = s.m->disks().fixed_disk(0);
    std::vector<uint8_t> buf(63 * 16 * 512);
    const uint32_t total = d->sector_count();
    uint32_t failed = 0;
    for (uint32_t lba = 0; lba < total; lba += 63 * 16) {
        const uint32_t n = std::min<uint32_t>(63 * 16, total - lba);
        failed += d->read(lba, n, buf.data()) != 0;
    }
    EXPECT_EQ(failed, 0u);
}

TEST(PhysFmtRun, HighCapacityStopAndResetAfterIt) {
    MachineDir md(disks(33));
    Session s(md.dir, TO_CONFIRM + ",\"Y\",now:Esc");
    s.run_program();
    EXPECT_EQ(s.text(8, 4, 63), "  Format Interrupted.  Press any key to return to Format Menu. ");
    EXPECT_FALSE(s.reset_writes.empty());
    ASSERT_FALSE(s.calls.empty());
    EXPECT_EQ(s.calls.back().ah, 0x00);
}

TEST(PhysFmtRun, TheSecondUnitChosenIsTheOneFormatted) {
    {
        // Unit 2 chosen: only it is formatted, with its own geometry.
        MachineDir md(disks(2, 1));
        Session s(md.dir, TO_MENU + ",Enter,Right,Enter,Down,Down,Enter,\"y\"");
        s.run_program();
        EXPECT_EQ(s.text(8, 4, 63), "  Format Completed.    Press any key to return to Format Menu. ");
        for (const rig::DiskCall& c : s.calls)
            if (c.ah == 0x05 || c.ah == 0x04 || c.ah == 0x02) {
                ASSERT_EQ(c.drive, 0x81);
                ASSERT_LT(c.cyl, 306);
            }
        const auto first = s.m->disks().track_state(0, 0, 0);
        const auto second = s.m->disks().track_state(1, 0, 0);
        ASSERT_TRUE(first && second);
        EXPECT_FALSE(first->formatted);
        EXPECT_TRUE(second->formatted);
        EXPECT_TRUE(track_reads(*s.m, 1, 305, 3));
    }
}

TEST(PhysFmtMenu, WithoutAUsableDiskTypeTheMenuSaysSoAndTouchesNothing) {
    // No fixed disk in CMOS, or a CMOS type the BIOS has no table for: the
    // menu opens, but the bad-track entry and the format say why they
    // cannot go on (no "0 - -1" range, no failed format) and the menu stays.
    const std::string msg = "  No usable disk type for Hard Disk Unit 1.  Press any key...  ";
    struct Case {
        const char* name;
        int hd0;
        int cmos_type;  // written to register 0x12's high nibble (-1: as created)
    };
    for (const Case& c : {Case{"no fixed disk", 0, -1}, Case{"a type without a table", 2, 0xF}}) {
        SCOPED_TRACE(c.name);
        MachineDir md(disks(c.hd0));
        if (c.cmos_type >= 0) {
            // Extended type 25, which has no built-in geometry.
            pc::CmosBytes b = pc::Rtc::load_file(md.dir / "cmos.bin");
            b[hw::CMOS_DISK_TYPES] = uint8_t(c.cmos_type << 4);
            b[hw::CMOS_DISK_1_TYPE] = 25;
            const uint16_t sum = pc::cmos_standard_sum(b);
            b[hw::CMOS_CHECKSUM_HI] = uint8_t(sum >> 8);
            b[hw::CMOS_CHECKSUM_LO] = uint8_t(sum);
            pc::Rtc::save_file(md.dir / "cmos.bin", b);
        }
        for (const std::string& item : {std::string(""), std::string(",Down")}) {
            Session s(md.dir, TO_MENU + item + ",Enter");
            s.run_program();
            EXPECT_EQ(s.text(20, 4, 63), msg) << item;
            EXPECT_TRUE(s.attrs_are(20, 4, 63, 0x70));
            EXPECT_EQ(s.text(3, 6, 64), "================ Hard Disk Physical Format Menu ================");
            EXPECT_EQ(bar_item(s), item.empty() ? 2 : 3);
            for (const rig::DiskCall& call : s.calls) EXPECT_NE(call.ah, 0x05) << "a track was formatted";
            // A key puts the help line back; the menu goes on.
            Session t(md.dir, TO_MENU + item + ",Enter,Space");
            t.run_program();
            EXPECT_EQ(t.text(20, 4, 63), HELP[item.empty() ? 1 : 2]);
        }
    }
}

TEST(PhysFmtBadEntry, AThousandEntriesEndTheListAndTheRunAddsNoMore) {
    MachineDir md(disks(2));
    md.disk_keys(0, "defects = [[600, 1]]");
    std::string keys = TO_ENTRY;
    for (int h = 0; h < 4; ++h)
        for (int c = 0; c < 250; ++c) keys += ",\"" + std::to_string(c) + "/" + std::to_string(h) + "\",Enter";
    {
        // The 1000th entry returns to the menu without a key.
        Session s(md.dir, keys);
        s.run_program();
        EXPECT_EQ(s.text(3, 6, 64), "================ Hard Disk Physical Format Menu ================");
        EXPECT_EQ(bar_item(s), 2);
    }
    Session s(md.dir, keys + ",Down,Enter,\"y\"");
    s.run_program();
    EXPECT_EQ(s.text(8, 4, 63), " Format Completed, new bad track(s) flagged.  Press any key.   ");
    // The box shows the end of the full list: entries 955 to 999, head 3.
    EXPECT_EQ(cell(s, 0), cell_of(205, 3));
    EXPECT_EQ(cell(s, 44), cell_of(249, 3));
    EXPECT_EQ(cell(s, 45), "     /   ");
    const auto t = s.m->disks().track_state(0, 600, 1);
    ASSERT_TRUE(t && t->formatted);
    EXPECT_TRUE(std::all_of(t->bad.begin(), t->bad.end(), [](bool b) { return b; }));
    EXPECT_FALSE(track_reads(*s.m, 0, 600, 1));
    EXPECT_FALSE(track_reads(*s.m, 0, 249, 3));
    EXPECT_TRUE(track_reads(*s.m, 0, 250, 3));
}

}  // namespace
