// qevpc info --json read back field by field (with a small JSON reader of
// its own), on machines with two partitioned disks, a high-capacity unit,
// a partly formatted disk and a bad CMOS; qevpc types.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "harness.h"
#include "launcher.h"
#include "pc/api.h"
#include "pc/disks.h"
#include "pc/dos.h"
#include "pc/drives.h"
#include "pc/fat.h"
#include "pc/machine.h"
#include "pc/rtc.h"

namespace hw = pc::hw;

namespace fs = std::filesystem;
using harness::BoundMachine;
using harness::TempMachine;

namespace {

// --- A JSON reader: objects, arrays, strings, integers, true/false/null -----
struct JValue {
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    bool b = false;
    int64_t n = 0;
    std::string s;
    std::vector<JValue> items;
    std::vector<std::pair<std::string, JValue>> members;

    const JValue& operator[](const std::string& key) const {
        for (const auto& [k, v] : members)
            if (k == key) return v;
        throw std::runtime_error("no member '" + key + "'");
    }
    const JValue& operator[](size_t i) const {
        if (kind != Array || i >= items.size()) throw std::runtime_error("no item " + std::to_string(i));
        return items[i];
    }
    bool has(const std::string& key) const {
        for (const auto& m : members)
            if (m.first == key) return true;
        return false;
    }
    bool null() const { return kind == Null; }
    int64_t num() const {
        if (kind != Number) throw std::runtime_error("not a number");
        return n;
    }
    const std::string& str() const {
        if (kind != String) throw std::runtime_error("not a string");
        return s;
    }
    bool boolean() const {
        if (kind != Bool) throw std::runtime_error("not a boolean");
        return b;
    }
    size_t size() const { return kind == Array ? items.size() : members.size(); }
};

class JReader {
public:
    explicit JReader(const std::string& text) : t_(text) {}
    JValue document() {
        JValue v = value();
        space();
        if (i_ != t_.size()) fail("text after the value");
        return v;
    }

private:
    [[noreturn]] void fail(const std::string& why) {
        throw std::runtime_error("JSON: " + why + " at offset " + std::to_string(i_));
    }
    void space() {
        while (i_ < t_.size() && std::strchr(" \t\r\n", t_[i_])) ++i_;
    }
    bool take(char c) {
        space();
        if (i_ < t_.size() && t_[i_] == c) return ++i_, true;
        return false;
    }
    void expect(char c) {
        if (!take(c)) fail(std::string("expected '") + c + "'");
    }
    std::string string() {
        expect('"');
        std::string out;
        while (i_ < t_.size() && t_[i_] != '"') {
            char c = t_[i_++];
            if (static_cast<unsigned char>(c) < 0x20) fail("control character in a string");
            if (c != '\\') {
                out.push_back(c);
                continue;
            }
            if (i_ >= t_.size()) fail("escape at the end");
            char e = t_[i_++];
            if (e == 'u') {
                if (i_ + 4 > t_.size()) fail("short \\u escape");
                out.push_back(char(std::stoi(t_.substr(i_, 4), nullptr, 16)));
                i_ += 4;
            } else if (e == 'n') out.push_back('\n');
            else if (e == '"' || e == '\\' || e == '/') out.push_back(e);
            else fail("unknown escape");
        }
        expect('"');
        return out;
    }
    JValue value() {
        space();
        JValue v;
        if (i_ >= t_.size()) fail("missing value");
        char c = t_[i_];
        if (c == '{') {
            ++i_;
            v.kind = JValue::Object;
            if (take('}')) return v;
            do {
                std::string k = string();
                expect(':');
                v.members.emplace_back(k, value());
            } while (take(','));
            expect('}');
        } else if (c == '[') {
            ++i_;
            v.kind = JValue::Array;
            if (take(']')) return v;
            do v.items.push_back(value());
            while (take(','));
            expect(']');
        } else if (c == '"') {
            v.kind = JValue::String;
            v.s = string();
        } else if (t_.compare(i_, 4, "true") == 0 || t_.compare(i_, 5, "false") == 0) {
            v.kind = JValue::Bool;
            v.b = t_[i_] == 't';
            i_ += v.b ? 4 : 5;
        } else if (t_.compare(i_, 4, "null") == 0) {
            i_ += 4;
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            size_t used = 0;
            v.kind = JValue::Number;
            v.n = std::stoll(t_.substr(i_), &used);
            i_ += used;
        } else {
            fail("unexpected character");
        }
        return v;
    }
    const std::string& t_;
    size_t i_ = 0;
};

struct Ran {
    int status;
    std::string out;
};
// `qevpc ARGS...` in this process, standard output captured.
Ran run_qevpc(std::vector<std::string> args) {
    args.insert(args.begin(), "qevpc");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    // The launcher prints through the C library's stdout: captured at its
    // descriptor.
    testing::internal::CaptureStdout();
    int status = qevpc::qevpc_main(int(argv.size()), argv.data());
    return {status, testing::internal::GetCapturedStdout()};
}

JValue info_json(const fs::path& dir) {
    Ran r = run_qevpc({"info", dir.string(), "--json"});
    EXPECT_EQ(r.status, 0);
    return JReader(r.out).document();
}

// A partition table entry (LBA fields; CHS left zero).
void put_entry(uint8_t* sector, int index, uint8_t sys, uint32_t first, uint32_t count, bool active = false) {
    uint8_t* e = sector + 0x1BE + 16 * index;
    e[0] = active ? 0x80 : 0;
    e[4] = sys;
    for (int i = 0; i < 4; ++i) {
        e[8 + i] = uint8_t(first >> (8 * i));
        e[12 + i] = uint8_t(count >> (8 * i));
    }
    sector[510] = 0x55;
    sector[511] = 0xAA;
}

uint64_t format_drive(pc::Machine& m, int drive, uint32_t hidden, const std::string& label) {
    pc::fat::FormatOptions o;
    o.hidden_sectors = hidden;
    o.label = label;
    pc::BlockDevice* dev = m.dos().drives().device(drive);
    EXPECT_NE(dev, nullptr);
    if (!dev) return 0;
    EXPECT_EQ(pc::fat::format(*dev, o), pc::fat::FatError::None);
    return 0;
}

uint64_t free_bytes(pc::Machine& m, int drive) {
    pc::fat::FatError e;
    auto v = m.dos().drives().mount(drive, e);
    if (!v) return 0;
    uint32_t n = 0;
    v->free_clusters(n);
    return uint64_t(n) * v->cluster_bytes();
}

// int 13h AH=05h on fixed disk 0: `order` the sector numbers by position,
// `bad` the positions flagged bad.
void format_track(int cyl, int head, const std::vector<int>& order, const std::vector<int>& bad = {}) {
    std::vector<uint8_t> t(512, 0);
    for (size_t p = 0; p < order.size(); ++p) t[2 * p + 1] = uint8_t(order[p]);
    for (int p : bad) t[size_t(2 * p)] = 0x80;
    pc::Regs r;
    r.set_ah(0x05);
    r.set_al(uint8_t(order.size()));
    r.set_ch(uint8_t(cyl));
    r.set_cl(uint8_t((cyl >> 2) & 0xC0));
    r.set_dh(uint8_t(head));
    r.set_dl(0x80);
    r.ptr = t.data();
    pc::int86(0x13, r);
    EXPECT_FALSE(r.carry()) << "format of " << cyl << "/" << head << ": " << int(r.ah());
}

std::vector<int> two_to_one(int n) {
    std::vector<int> order(size_t(n), 0);
    for (int s = 0, pos = 0; s < n; ++s, pos = (pos + 2) % n) {
        while (order[size_t(pos)]) pos = (pos + 1) % n;
        order[size_t(pos)] = s + 1;
    }
    return order;
}

std::string listing(const fs::path& dir) {
    std::ostringstream out;
    for (auto& e : fs::recursive_directory_iterator(dir))
        if (e.path().filename() != ".lock")
            out << e.path().string() << " " << (e.is_regular_file() ? fs::file_size(e.path()) : 0) << " "
            << e.last_write_time().time_since_epoch().count() << "\n";
    return out.str();
}

}  // namespace

TEST(HostInfo, TwoDisksShowTheirGeometryAndEveryDosDriveWithLabelAndSpace) {
    TempMachine tm([](pc::NewOptions& o) {
        o.hd0 = 40;
        o.hd1 = 2;
    });
    uint64_t free_c = 0, free_e = 0;
    {
        BoundMachine bm(tm.dir());
        pc::Machine& m = bm.machine();
        uint8_t s[512] = {};
        put_entry(s, 0, 0x04, 17, 83028, true);
        ASSERT_EQ(m.disks().fixed_disk(0)->write(0, 1, s), 0);
        std::memset(s, 0, sizeof s);
        put_entry(s, 0, 0x04, 17, 20383);
        put_entry(s, 1, 0x05, 20400, 21420);
        ASSERT_EQ(m.disks().fixed_disk(1)->write(0, 1, s), 0);
        std::memset(s, 0, sizeof s);
        put_entry(s, 0, 0x04, 17, 21403);  // relative to its extended boot record
        ASSERT_EQ(m.disks().fixed_disk(1)->write(20400, 1, s), 0);
        m.dos().drives().rescan();
        ASSERT_EQ(m.dos().drives().count(), 5);
        format_drive(m, 2, 17, "CDRIVE");
        format_drive(m, 3, 17, "");
        format_drive(m, 4, 20417, "LOGICAL");
        pc::fat::FatError e;
        auto v = m.dos().drives().mount(4, e);
        ASSERT_TRUE(v);
        ASSERT_EQ(v->write_file("DATA.BIN", std::vector<uint8_t>(100000, 7), pc::fat::Stamp{}),
                  pc::fat::FatError::None);
        v.reset();
        free_c = free_bytes(m, 2);
        free_e = free_bytes(m, 4);
    }
    const std::string before = listing(tm.dir());
    JValue j = info_json(tm.dir());
    EXPECT_EQ(listing(tm.dir()), before) << "info changed the machine directory";

    EXPECT_EQ(j["machine"].str(), fs::absolute(tm.dir()).lexically_normal().string());
    EXPECT_EQ(j["board"]["id"].num(), 1);
    EXPECT_EQ(j["board"]["cpu"].str(), "80386");
    EXPECT_EQ(j["board"]["bios_date"].str(), "06/01/88");
    EXPECT_EQ(j["board"]["video"].str(), "vga");
    EXPECT_EQ(j["memory"]["base_kb"].num(), 640);
    EXPECT_EQ(j["memory"]["ext_kb"].num(), 1024);

    const JValue& c = j["cmos"];
    EXPECT_EQ(c["diskette_a"]["code"].num(), 2);
    EXPECT_EQ(c["diskette_a"]["name"].str(), "1.2 MB");
    EXPECT_EQ(c["diskette_b"]["code"].num(), 0);
    EXPECT_EQ(c["fixed_disk_0"].num(), 40);
    EXPECT_EQ(c["fixed_disk_1"].num(), 2);
    EXPECT_EQ(c["base_kb"].num(), 640);
    EXPECT_EQ(c["ext_kb"].num(), 1024);
    EXPECT_EQ(c["display"]["code"].num(), 0);
    EXPECT_FALSE(c["coprocessor"].boolean());
    EXPECT_EQ(c["diskette_drives"].num(), 1);
    EXPECT_EQ(c["diagnostic_status"]["value"].num(), 0);
    EXPECT_EQ(c["diagnostic_status"]["bits"].size(), 0u);
    EXPECT_FALSE(c["resume_flag"].boolean());
    EXPECT_TRUE(c["standard_checksum"]["valid"].boolean());
    EXPECT_EQ(c["standard_checksum"]["stored"].num(),
              tm.cmos(hw::CMOS_CHECKSUM_HI) << 8 | tm.cmos(hw::CMOS_CHECKSUM_LO));
    EXPECT_TRUE(c["extended_checksum"]["valid"].boolean());

    ASSERT_EQ(j["fixed_disks"].size(), 2u);
    struct DiskCase {
        int type, cyl, heads, spt;
        const char* image;
    };
    const DiskCase dc[] = {{40, 977, 5, 17, "hd0.img"}, {2, 615, 4, 17, "hd1.img"}};
    for (size_t u = 0; u < 2; ++u) {
        const JValue& d = j["fixed_disks"][u];
        SCOPED_TRACE("unit " + std::to_string(u));
        EXPECT_EQ(d["unit"].num(), int64_t(u));
        EXPECT_EQ(d["type"].num(), dc[u].type);
        EXPECT_EQ(d["cmos_type"].num(), dc[u].type);
        EXPECT_TRUE(d["seen_by_bios"].boolean());
        EXPECT_FALSE(d["high_capacity"].boolean());
        EXPECT_TRUE(d["controller_geometry"].null());
        EXPECT_EQ(d["image"].str(), dc[u].image);
        const int64_t bytes = int64_t(dc[u].cyl) * dc[u].heads * dc[u].spt * 512;
        EXPECT_EQ(d["image_bytes"].num(), bytes);
        EXPECT_EQ(d["bios_geometry"]["cylinders"].num(), dc[u].cyl);
        EXPECT_EQ(d["bios_geometry"]["heads"].num(), dc[u].heads);
        EXPECT_EQ(d["bios_geometry"]["sectors"].num(), dc[u].spt);
        EXPECT_EQ(d["bios_geometry"]["bytes"].num(), bytes);
        EXPECT_EQ(d["tracks"].num(), dc[u].cyl * dc[u].heads);
        EXPECT_EQ(d["formatted_tracks"].num(), dc[u].cyl * dc[u].heads);
        EXPECT_EQ(d["interleave"].num(), 1);
        EXPECT_EQ(d["bad_tracks"].size(), 0u);
        EXPECT_EQ(d["defects"].size(), 0u);
    }

    ASSERT_EQ(j["drives"].size(), 3u);
    struct DriveCase {
        const char* letter;
        int unit;
        bool logical;
        int64_t first, sectors;
        const char* label;  // null: none
        int fat;
        uint64_t free;      // 0: the whole volume
    };
    const DriveCase drv[] = {{"C:", 0, false, 17, 83028, "CDRIVE", 16, free_c},
                             {"D:", 1, false, 17, 20383, nullptr, 12, 0},
                             {"E:", 1, true, 20417, 21403, "LOGICAL", 12, free_e}};
    for (size_t k = 0; k < 3; ++k) {
        const JValue& d = j["drives"][k];
        SCOPED_TRACE(drv[k].letter);
        EXPECT_EQ(d["drive"].str(), drv[k].letter);
        EXPECT_EQ(d["unit"].num(), drv[k].unit);
        EXPECT_EQ(d["logical"].boolean(), drv[k].logical);
        EXPECT_EQ(d["system_indicator"].num(), 4);
        EXPECT_EQ(d["first_sector"].num(), drv[k].first);
        EXPECT_EQ(d["sectors"].num(), drv[k].sectors);
        EXPECT_EQ(d["bytes"].num(), drv[k].sectors * 512);
        const JValue& v = d["volume"];
        EXPECT_EQ(v["status"].str(), "ok");
        if (drv[k].label) EXPECT_EQ(v["label"].str(), drv[k].label);
        else EXPECT_TRUE(v["label"].null());
        EXPECT_EQ(v["fat_bits"].num(), drv[k].fat);
        EXPECT_GT(v["total_bytes"].num(), drv[k].sectors * 512 * 95 / 100);
        EXPECT_LE(v["total_bytes"].num(), drv[k].sectors * 512);
        EXPECT_EQ(uint64_t(v["free_bytes"].num()), drv[k].free ? drv[k].free : uint64_t(v["total_bytes"].num()));
    }
    EXPECT_LT(j["drives"][2]["volume"]["free_bytes"].num(), j["drives"][2]["volume"]["total_bytes"].num() - 99999);

    const JValue& a = j["diskette_drives"][0];
    EXPECT_EQ(a["drive"].str(), "A:");
    EXPECT_EQ(a["type"].num(), 2);
    EXPECT_EQ(a["inserted"].str(), "shelf/setup-1200k.img");
    EXPECT_EQ(a["volume"]["label"].str(), "DOS330R1SET");
    EXPECT_EQ(j["diskette_drives"][1]["type"].num(), 0);
    EXPECT_TRUE(j["diskette_drives"][1]["volume"].null());
    bool found_setup = false;
    for (const JValue& s : j["shelf"].items) {
        EXPECT_EQ(s["volume"]["status"].str(), "ok") << s["image"].str();
        if (s["image"].str() == "shelf/setup-1200k.img") {
            found_setup = true;
            EXPECT_EQ(s["bytes"].num(), 1228800);
            EXPECT_EQ(s["volume"]["label"].str(), "DOS330R1SET");
        }
    }
    EXPECT_TRUE(found_setup);
    EXPECT_GE(j["shelf"].size(), 5u);
}

TEST(HostInfo, HighCapacityUnitShowsTheBiosAndTheControllerGeometry) {
    TempMachine tm([](pc::NewOptions& o) { o.hd0 = 33; });
    JValue j = info_json(tm.dir());
    const JValue& d = j["fixed_disks"][0];
    EXPECT_EQ(d["type"].num(), 33);
    EXPECT_TRUE(d["high_capacity"].boolean());
    EXPECT_EQ(d["bios_geometry"]["cylinders"].num(), 610);
    EXPECT_EQ(d["bios_geometry"]["heads"].num(), 16);
    EXPECT_EQ(d["bios_geometry"]["sectors"].num(), 63);
    EXPECT_EQ(d["controller_geometry"]["cylinders"].num(), 1207);
    EXPECT_EQ(d["controller_geometry"]["heads"].num(), 15);
    EXPECT_EQ(d["controller_geometry"]["sectors"].num(), 35);
    EXPECT_EQ(d["image_bytes"].num(), 610LL * 16 * 63 * 512);
    // Tracks are the controller's; its physical format is 1:1 with head
    // skew (the skew moves sector 1, not the distance to sector 2).
    EXPECT_EQ(d["tracks"].num(), 1207 * 15);
    EXPECT_EQ(d["formatted_tracks"].num(), 1207 * 15);
    EXPECT_EQ(d["interleave"].num(), 1);
    EXPECT_EQ(j["drives"].size(), 0u);
}

TEST(HostInfo, PartlyFormattedDiskShowsItsTracksInterleavesBadTracksAndDefects) {
    TempMachine tm([](pc::NewOptions& o) {
        o.hd0 = 2;
        o.blank_disks = true;
    });
    std::string toml = tm.read_file("machine.toml");
    size_t at = toml.find("[disk.hd0]\n");
    ASSERT_NE(at, std::string::npos);
    toml.insert(at + 11, "defects = [[5, 2], [3, 1], [5, 2]]\n");
    tm.write_file("machine.toml", toml);
    {
        BoundMachine bm(tm.dir());
        for (int h = 0; h < 4; ++h) format_track(0, h, two_to_one(17));
        format_track(1, 0, two_to_one(17), {3});
        format_track(5, 2, two_to_one(17));
        // Two cylinders formatted alike, bad on two heads: one run of
        // tracks, listed by cylinder and head.
        for (int c : {8, 9})
            for (int h : {2, 0}) format_track(c, h, two_to_one(17), {4});
        std::vector<int> one(17);
        for (int s = 0; s < 17; ++s) one[size_t(s)] = s + 1;
        format_track(7, 1, one);
    }
    JValue j = info_json(tm.dir());
    const JValue& d = j["fixed_disks"][0];
    EXPECT_EQ(d["tracks"].num(), 615 * 4);
    EXPECT_EQ(d["formatted_tracks"].num(), 11);
    EXPECT_EQ(d["interleave"].num(), 2);
    ASSERT_EQ(d["interleaves"].size(), 2u);
    EXPECT_EQ(d["interleaves"][0]["interleave"].num(), 1);
    EXPECT_EQ(d["interleaves"][0]["tracks"].num(), 1);
    EXPECT_EQ(d["interleaves"][1]["interleave"].num(), 2);
    EXPECT_EQ(d["interleaves"][1]["tracks"].num(), 10);
    const std::vector<std::pair<int, int>> bad = {{1, 0}, {8, 0}, {8, 2}, {9, 0}, {9, 2}};
    ASSERT_EQ(d["bad_tracks"].size(), bad.size());
    for (size_t i = 0; i < bad.size(); ++i) {
        EXPECT_EQ(d["bad_tracks"][i][0].num(), bad[i].first) << i;
        EXPECT_EQ(d["bad_tracks"][i][1].num(), bad[i].second) << i;
    }
    // The defect list by cylinder and head, each track once.
    ASSERT_EQ(d["defects"].size(), 2u);
    EXPECT_EQ(d["defects"][0][0].num(), 3);
    EXPECT_EQ(d["defects"][0][1].num(), 1);
    EXPECT_EQ(d["defects"][1][0].num(), 5);
    EXPECT_EQ(d["defects"][1][1].num(), 2);
    // No partition table can be read from an unformatted first track.
    EXPECT_EQ(j["drives"].size(), 0u);

    Ran text = run_qevpc({"info", tm.dir().string()});
    EXPECT_EQ(text.status, 0);
    EXPECT_NE(text.out.find("Formatted           11 of 2460 tracks (0.4%)"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("Interleave          1:1 on 1 tracks, 2:1 on 10 tracks"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("Bad tracks          5: 1/0 8/0 8/2 9/0 9/2\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("Defects             2: 3/1 5/2\n"), std::string::npos) << text.out;
}

TEST(HostInfo, BadCmosIsReportedNotRefused) {
    TempMachine tm([](pc::NewOptions& o) {
        o.hd0 = 40;
        o.board = 3;
    });
    // Diagnostic bits, the resume flag, a wrong standard checksum, and no
    // fixed disk type: the BIOS then does not see the disk.
    const uint8_t sum_hi = tm.cmos(hw::CMOS_CHECKSUM_HI);
    tm.set_cmos({{hw::CMOS_DIAG_STATUS, 0xC4},
                 {hw::CMOS_EQUIPMENT_INFO, uint8_t(tm.cmos(hw::CMOS_EQUIPMENT_INFO) | 0x04)},
                 {hw::CMOS_DISK_TYPES, 0x00},
                 {hw::CMOS_CHECKSUM_HI, uint8_t(sum_hi ^ 0x11)}});
    const std::string before = listing(tm.dir());
    JValue j = info_json(tm.dir());
    EXPECT_EQ(listing(tm.dir()), before);
    const JValue& c = j["cmos"];
    EXPECT_EQ(c["diagnostic_status"]["value"].num(), 0xC4);
    ASSERT_EQ(c["diagnostic_status"]["bits"].size(), 3u);
    EXPECT_EQ(c["diagnostic_status"]["bits"][0].str(), "clock lost power");
    EXPECT_EQ(c["diagnostic_status"]["bits"][1].str(), "checksum bad");
    EXPECT_EQ(c["diagnostic_status"]["bits"][2].str(), "time invalid");
    EXPECT_TRUE(c["resume_flag"].boolean());
    EXPECT_FALSE(c["standard_checksum"]["valid"].boolean());
    EXPECT_EQ(c["standard_checksum"]["stored"].num(),
              tm.cmos(hw::CMOS_CHECKSUM_HI) << 8 | tm.cmos(hw::CMOS_CHECKSUM_LO));
    EXPECT_EQ(c["standard_checksum"]["computed"].num(), pc::cmos_standard_sum(tm.cmos()));
    EXPECT_TRUE(c["extended_checksum"].null()) << "board 3 keeps no extended checksum";
    EXPECT_EQ(c["fixed_disk_0"].num(), 0);
    const JValue& d = j["fixed_disks"][0];
    EXPECT_EQ(d["type"].num(), 40);
    EXPECT_EQ(d["cmos_type"].num(), 0);
    EXPECT_FALSE(d["seen_by_bios"].boolean());
    EXPECT_TRUE(d["bios_geometry"].null());
    EXPECT_EQ(j["drives"].size(), 0u);

    Ran text = run_qevpc({"info", tm.dir().string()});
    EXPECT_EQ(text.status, 0);
    EXPECT_NE(text.out.find("Diagnostic status   0xC4: clock lost power, checksum bad, time invalid"),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("Standard checksum   0x"), std::string::npos);
    EXPECT_NE(text.out.find(" invalid (the bytes sum to 0x"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("none: the BIOS does not see this disk (CMOS none)"), std::string::npos) << text.out;
}

TEST(HostTypes, ListTheBiosTypesWithGeometryAndSize) {
    Ran r = run_qevpc({"types"});
    EXPECT_EQ(r.status, 0);
    struct Case {
        const char* line;
    };
    const Case rows[] = {
        {"   1        306      4       17      128      305    10.2 MB"},
        {"  24        919     12       26     none      919   140.0 MB"},
        {"  33        610     16       63     none      610   300.2 MB  (BIOS; controller 1207 x 15 x 35)"},
        {"  40        977      5       17      300      977    40.5 MB"},
        {"  45       1024      5       17     none     1024    42.5 MB"},
    };
    for (const Case& c : rows) EXPECT_NE(r.out.find(std::string(c.line) + "\n"), std::string::npos) << c.line;
    EXPECT_EQ(r.out.find("\n  15 "), std::string::npos) << "type 15 has no geometry";
    EXPECT_NE(r.out.find(": 15, 25, 26, 27, 28, 29, 30, 32, 35"), std::string::npos) << r.out;
}
