// The track format state: its runs of cylinders against a plain table of
// every track, its file (the second version, and the first as machines made
// before it hold), and a machine whose state file is of the first version.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"
#include "hw/format_state.h"
#include "pc/api.h"
#include "pc/disks.h"
#include "pc/events.h"
#include "pc/machine.h"

namespace fs = std::filesystem;
using harness::BoundMachine;
using harness::TempMachine;

namespace {

// One track as the first version stored it, and as the state answers.
struct Track {
    int n = 0;
    std::vector<uint8_t> ids;
    std::vector<bool> bad;
    bool operator==(const Track&) const = default;
};

Track from_state(const pc::TrackState& t) {
    Track k;
    k.n = int(t.sector_ids.size());
    k.ids = t.sector_ids;
    k.bad = t.bad;
    return k;
}

Track interleaved(int n, int factor, int turn = 0, std::vector<int> bad = {}) {
    Track t;
    t.n = n;
    t.ids.assign(size_t(n), 0);
    t.bad.assign(size_t(n), false);
    for (int s = 0, pos = 0; s < n; ++s, pos = (pos + factor) % n) {
        while (t.ids[size_t((pos + turn) % n)]) pos = (pos + 1) % n;
        t.ids[size_t((pos + turn) % n)] = uint8_t(s + 1);
    }
    for (int p : bad) t.bad[size_t(p)] = true;
    return t;
}

void put32(std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(char(v >> (8 * i)));
}

// A state file in the first version's byte layout: "QEVTRK1\n", the
// geometry, one record per track (count, sector numbers, bad flags).
std::string first_version(int cyl, int heads, int slots, const std::function<Track(int, int)>& at) {
    std::string s = "QEVTRK1\n";
    put32(s, uint32_t(cyl));
    put32(s, uint32_t(heads));
    put32(s, uint32_t(slots));
    for (int c = 0; c < cyl; ++c)
        for (int h = 0; h < heads; ++h) {
            const Track t = at(c, h);
            std::string r(size_t(1 + slots + (slots + 7) / 8), '\0');
            r[0] = char(t.n);
            for (int p = 0; p < t.n; ++p) {
                r[size_t(1 + p)] = char(t.ids[size_t(p)]);
                if (t.bad[size_t(p)]) r[size_t(1 + slots + p / 8)] |= char(1 << (p % 8));
            }
            s += r;
        }
    return s;
}

void set(pc::FormatState& st, int c, int h, const Track& t) {
    std::vector<bool> b = t.bad;
    bool bad[256] = {};
    for (size_t p = 0; p < b.size(); ++p) bad[p] = b[p];
    st.set_track(c, h, t.n, t.ids.data(), bad);
}

}  // namespace

TEST(FormatState, RunsAnswerLikeATableOfEveryTrackThroughRandomFormatsAndSaves) {
    harness::TempDir tmp;
    const int C = 40, H = 3, S = 17;
    pc::FormatState st(C, H, S);
    std::vector<Track> model(size_t(C * H));
    // A few dozen formats, so that neighbours are often alike and formats
    // given up are taken again by others.
    std::vector<Track> kinds = {Track{}, interleaved(9, 1), interleaved(S, 1, 0, {2, 16})};
    for (int factor = 1; factor <= 4; ++factor)
        for (int turn = 0; turn < 6; ++turn) kinds.push_back(interleaved(S, factor, turn));
    uint32_t seed = 2024;
    auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 8; };
    for (int step = 0; step < 3000; ++step) {
        const int c = int(next() % C), h = int(next() % H);
        // Mostly a sweep from c on, as a format goes, sometimes one track.
        const int len = next() % 3 == 0 ? 1 : int(next() % 12);
        const Track& k = kinds[next() % kinds.size()];
        for (int i = 0; i < len && c + i / H < C; ++i) {
            const int cc = c + (h + i) / H, hh = (h + i) % H;
            if (cc >= C) break;
            set(st, cc, hh, k);
            model[size_t(cc * H + hh)] = k;
        }
        if (step % 500 == 499) {
            st.save(tmp.path() / "s.fmt");
            EXPECT_EQ(st.changed(), 0u);
            pc::FormatState back(C, H, S);
            back.load(tmp.path() / "s.fmt");
            for (int cc = 0; cc < C; ++cc)
                for (int hh = 0; hh < H; ++hh)
                    ASSERT_EQ(from_state(back.track(cc, hh)), model[size_t(cc * H + hh)]) << cc << "/" << hh;
            EXPECT_EQ(back.runs(), st.runs());
        }
        for (int cc = 0; cc < C; ++cc)
            for (int hh = 0; hh < H; ++hh) {
                const Track& want = model[size_t(cc * H + hh)];
                ASSERT_EQ(st.count(cc, hh), want.n) << "step " << step << " track " << cc << "/" << hh;
                for (int id = 1; id <= S; ++id) {
                    int pos = -1;
                    for (int p = 0; p < want.n; ++p)
                        if (want.ids[size_t(p)] == id) pos = p;
                    ASSERT_EQ(st.position_of(cc, hh, id), pos);
                    if (pos >= 0) {
                        ASSERT_EQ(st.bad_at(cc, hh, pos), bool(want.bad[size_t(pos)]));
                    }
                }
            }
    }
    // The runs cover the disk once, each as the table has it.
    int covered = 0;
    st.for_each_run([&](int first, int n, int h, const pc::TrackState& t) {
        if (h == 0) covered += n;
        for (int c = first; c < first + n; ++c) EXPECT_EQ(from_state(t), model[size_t(c * H + h)]);
    });
    EXPECT_EQ(covered, C);
}

TEST(FormatState, AWholeUnitFormattedTrackAfterTrackStaysAFewRunsAndASmallFile) {
    harness::TempDir tmp;
    // The high-capacity unit's controller geometry: 1207 x 15 x 35.
    const int C = 1207, H = 15, S = 35;
    pc::FormatState st(C, H, S);
    size_t most = 0;
    for (int c = 0; c < C; ++c)
        for (int h = 0; h < H; ++h) {
            set(st, c, h, interleaved(34, 1, (2 * h) % 34));  // the head skew: every head its own format
            most = std::max(most, st.runs());
        }
    EXPECT_LE(most, 3u);
    EXPECT_EQ(st.runs(), 1u);
    st.save(tmp.path() / "s.fmt");
    EXPECT_LT(fs::file_size(tmp.path() / "s.fmt"), 1024u);  // the first version held 742,455 bytes
}

TEST(FormatState, DamagedFilesOfEitherVersionAreRefusedByName) {
    harness::TempDir tmp;
    const fs::path p = tmp.path() / "hd0.fmt";
    pc::FormatState good(4, 2, 17);
    set(good, 1, 1, interleaved(17, 2));
    const std::vector<uint8_t> v2 = good.bytes();
    const std::string v1 = first_version(4, 2, 17, [](int c, int h) { return c == 1 && h == 1 ? interleaved(17, 2) : Track{}; });
    auto as_string = [](const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); };
    auto with = [](std::string s, size_t at, char v) {
        s[at] = v;
        return s;
    };
    struct Case {
        const char* what;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"first version: a count beyond the track", with(v1, 20 + 21 * 3, char(200)), "damaged record for cylinder 1 head 1"},
        {"first version: cut short", v1.substr(0, 100), "truncated"},
        {"second version: cut short", as_string(v2).substr(0, v2.size() - 3), "truncated"},
        {"second version: a header cut short", as_string(v2).substr(0, 24), "too short"},
        {"second version: a format with a sector past its count", with(as_string(v2), 28 + 18, 5), "track format 0"},
        {"second version: a run naming no format", with(as_string(v2), v2.size() - 4, 9), "names track format 9"},
        {"second version: runs short of the cylinders", with(as_string(v2), 28 + 2 * 21 + 2 * 12, 1), "cover 3 cylinders"},
        {"another geometry", with(as_string(v2), 8, 5), "made for a disk of 5 x 2 x 17"},
        {"a foreign file", "QEVTRK3\n" + as_string(v2).substr(8), "not a track format state file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        harness::write_text(p, c.bytes);
        pc::FormatState st(4, 2, 17);
        try {
            st.load(p);
            ADD_FAILURE() << "loaded";
        } catch (const pc::MachineError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("hd0.fmt"), std::string::npos) << e.what();
        }
    }
}

TEST(FormatState, AMachineWhoseStateFileIsOfTheFirstVersionLoadsAndIsRewrittenAtItsFirstFormat) {
    TempMachine tm([](pc::NewOptions& o) { o.hd0 = 2; });
    const int C = 615, H = 4, S = 17;
    auto old = [](int c, int h) {
        if (c == 0) return Track{};                               // never formatted
        if (c < 10) return interleaved(S, 2);                     // 2:1
        if (c == 10 && h == 2) return interleaved(S, 1, 0, {3, 5});  // two bad sectors
        if (c == 300) return interleaved(S, 3, h);                // 3:1, each head turned
        return interleaved(S, 1);
    };
    const std::string v1 = first_version(C, H, S, old);
    harness::write_text(tm.dir() / "hd0.fmt", v1);
    auto check_all = [&](const std::function<Track(int, int)>& want) {
        BoundMachine bm(tm.dir());
        for (int c = 0; c < C; ++c)
            for (int h = 0; h < H; ++h) {
                auto t = bm.machine().disks().track_state(0, c, h);
                ASSERT_TRUE(t);
                ASSERT_EQ(from_state(*t), want(c, h)) << c << "/" << h;
            }
    };
    check_all(old);
    // Read-only commands leave it as it is.
    for (const char* cmd : {"info", "cmos"}) {
        char* argv[] = {const_cast<char*>("qevpc"), const_cast<char*>(cmd), const_cast<char*>(tm.dir().c_str())};
        testing::internal::CaptureStdout();
        EXPECT_EQ(qevpc::qevpc_main(3, argv), 0) << cmd;
        testing::internal::GetCapturedStdout();
    }
    EXPECT_EQ(tm.read_file("hd0.fmt"), v1);
    // A track format writes the second version, every other track kept.
    {
        BoundMachine bm(tm.dir());
        const Track t = interleaved(S, 4);
        std::vector<uint8_t> table(512, 0);
        for (int p = 0; p < S; ++p) table[size_t(2 * p + 1)] = t.ids[size_t(p)];
        pc::Regs r;
        r.ax = 0x0501;
        r.cx = 0x0001;  // cylinder 0, sector 1
        r.dx = 0x0180;  // head 1, drive 80h
        r.ptr = table.data();
        pc::int86(0x13, r);
        ASSERT_FALSE(r.carry()) << int(r.ah());
    }
    EXPECT_EQ(tm.read_file("hd0.fmt").substr(0, 8), "QEVTRK2\n");
    EXPECT_LT(tm.read_file("hd0.fmt").size(), v1.size() / 100);
    check_all([&](int c, int h) { return c == 0 && h == 1 ? interleaved(S, 4) : old(c, h); });
}
