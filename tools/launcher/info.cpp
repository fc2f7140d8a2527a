// qevpc info and qevpc types: the machine's state as its hardware
// description, its CMOS bytes, its disks' format state and its volumes give
// it, and the BIOS fixed disk type list.
#include <cstdio>
#include <map>
#include <optional>
#include <sstream>
#include <variant>

#include "cli.h"
#include "host.h"
#include "pc/config.h"
#include "pc/disks.h"
#include "pc/dos.h"
#include "pc/drives.h"
#include "pc/events.h"
#include "pc/hw/board_ports.h"
#include "pc/hw/cmos.h"
#include "pc/machine.h"
#include "pc/machine_lock.h"
#include "pc/new_machine.h"
#include "pc/rtc.h"
#include "text_out.h"

namespace qevpc::host {

using namespace pc::hw;

namespace fs = std::filesystem;

namespace {

// --- A small JSON tree, written with members in the order they were added --
struct Json {
    using Object = std::vector<std::pair<std::string, Json>>;
    using Array = std::vector<Json>;
    std::variant<std::nullptr_t, bool, int64_t, std::string, Array, Object> v;

    Json() : v(nullptr) {}
    Json(std::nullptr_t) : v(nullptr) {}
    Json(bool b) : v(b) {}
    Json(int i) : v(int64_t(i)) {}
    Json(int64_t i) : v(i) {}
    Json(uint64_t i) : v(int64_t(i)) {}
    Json(uint32_t i) : v(int64_t(i)) {}
    Json(const char* s) : v(std::string(s)) {}
    Json(std::string s) : v(std::move(s)) {}
    Json(Array a) : v(std::move(a)) {}
    static Json object() { Json j; j.v = Object{}; return j; }
    static Json array() { Json j; j.v = Array{}; return j; }
    // On a temporary (Json::object().add(...).add(...)) the chain hands the
    // tree on by moving it, not copying it.
    Json& add(const std::string& key, Json value) & {
        std::get<Object>(v).emplace_back(key, std::move(value));
        return *this;
    }
    Json&& add(const std::string& key, Json value) && { return std::move(add(key, std::move(value))); }
    Json& push(Json value) & {
        std::get<Array>(v).push_back(std::move(value));
        return *this;
    }
    Json&& push(Json value) && { return std::move(push(std::move(value))); }

    void write(std::ostream& out, int indent = 0) const {
        const std::string pad(size_t(indent) * 2, ' '), inner(size_t(indent + 1) * 2, ' ');
        if (std::holds_alternative<std::nullptr_t>(v)) out << "null";
        else if (auto* b = std::get_if<bool>(&v)) out << (*b ? "true" : "false");
        else if (auto* i = std::get_if<int64_t>(&v)) out << *i;
        else if (auto* s = std::get_if<std::string>(&v)) write_string(out, *s);
        else if (auto* a = std::get_if<Array>(&v)) {
            if (a->empty()) {
                out << "[]";
                return;
            }
            out << "[\n";
            for (size_t k = 0; k < a->size(); ++k) {
                out << inner;
                (*a)[k].write(out, indent + 1);
                out << (k + 1 < a->size() ? ",\n" : "\n");
            }
            out << pad << "]";
        } else {
            const Object& o = std::get<Object>(v);
            if (o.empty()) {
                out << "{}";
                return;
            }
            out << "{\n";
            for (size_t k = 0; k < o.size(); ++k) {
                out << inner;
                write_string(out, o[k].first);
                out << ": ";
                o[k].second.write(out, indent + 1);
                out << (k + 1 < o.size() ? ",\n" : "\n");
            }
            out << pad << "}";
        }
    }
    static void write_string(std::ostream& out, const std::string& s) {
        out << '"';
        for (unsigned char c : s) {
            if (c == '"' || c == '\\') out << '\\' << char(c);
            else if (c == '\n') out << "\\n";
            else if (c < 0x20 || c >= 0x7F) {
                // Volume labels are code page 437 bytes; anything outside
                // printable ASCII is escaped as its byte value.
                char b[8];
                std::snprintf(b, sizeof b, "\\u%04x", c);
                out << b;
            } else out << char(c);
        }
        out << '"';
    }
};

std::string hex(unsigned v, int digits) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%0*X", digits, v);
    return b;
}

// Megabytes of 2^20 bytes; kilobytes below 2 MB (diskettes).
std::string mb(uint64_t bytes) {
    char b[32];
    if (bytes < 2 * 1024 * 1024)
        std::snprintf(b, sizeof b, "%llu KB", (unsigned long long)(bytes / 1024));
    else
        std::snprintf(b, sizeof b, "%.1f MB", double(bytes) / (1024.0 * 1024.0));
    return b;
}

// Names separated by single '/' (the first one empty in an absolute path),
// none of them "." or "..".
bool plain_names(std::string_view s) {
    if (s.empty()) return false;
    size_t b = 0;
    for (;;) {
        const size_t e = std::min(s.find('/', b), s.size());
        const std::string_view name = s.substr(b, e - b);
        if (name.empty() ? b != 0 : name == "." || name == "..") return false;
        if (e == s.size()) return true;
        b = e + 1;
    }
}

// The path to show for a file of the machine: relative inside its directory.
std::string shown_path(const fs::path& dir, const fs::path& p) {
    // The usual case, a file named below the directory by plain names: the
    // rest of its name, as the lexical resolution below gives it.
    const std::string_view d = dir.native(), f = p.native();
    if (f.size() > d.size() + 1 && f.compare(0, d.size(), d) == 0 && f[d.size()] == '/' &&
        f[d.size() + 1] != '/' && plain_names(d) &&
        plain_names(f.substr(d.size() + 1)))
        return std::string(f.substr(d.size() + 1));
    fs::path rel = p.lexically_normal().lexically_relative(dir.lexically_normal());
    if (!rel.empty() && *rel.begin() != "..") return rel.generic_string();
    return p.string();
}

// --- The CMOS bytes decoded ----------------------------------------------------

const char* const DIAG_BITS[8] = {"bit 0", "bit 1", "time invalid", "fixed disk failed", "memory size mismatch",
                                  "configuration mismatch", "checksum bad", "clock lost power"};

const char* display_name(int code) {
    switch (code) {
    case 0: return "board with its own BIOS (EGA/VGA)";
    case 1: return "colour 40 columns";
    case 2: return "colour 80 columns";
    default: return "monochrome";
    }
}

int cmos_disk_type(const pc::CmosBytes& b, int unit) {
    int nibble = unit == 0 ? b[CMOS_DISK_TYPES] >> CMOS_DISK_1_SHIFT : b[CMOS_DISK_TYPES] & CMOS_DISK_2;
    if (nibble != CMOS_DISK_EXTENDED) return nibble;
    return b[unit == 0 ? CMOS_DISK_1_TYPE : CMOS_DISK_2_TYPE];
}

// A clock register as register B codes it (binary or BCD).
int clock_field(const pc::CmosBytes& b, int v) {
    if (b[RTC_STATUS_B] & RTC_B_BIN) return v;
    return (v >> 4) * 10 + (v & 0x0F);
}
int bcd_or_binary(const pc::CmosBytes& b, int reg) { return clock_field(b, b[size_t(reg)]); }
// The hours register: 24-hour, or 12-hour with PM in bit 7.
int clock_hour(const pc::CmosBytes& b) {
    const int raw = b[RTC_HOURS];
    if (b[RTC_STATUS_B] & RTC_B_24H) return clock_field(b, raw);
    const int h = clock_field(b, raw & ~RTC_HOUR_PM) % 12;
    return (raw & RTC_HOUR_PM) ? h + 12 : h;
}

Json checksum(unsigned stored, unsigned computed) {
    return Json::object().add("stored", int(stored)).add("computed", int(computed)).add("valid", stored == computed);
}

Json geometry_json(const pc::DiskGeometry& g) {
    return Json::object()
        .add("cylinders", g.cylinders)
        .add("heads", g.heads)
        .add("sectors", g.sectors)
        .add("bytes", uint64_t(g.bytes()));
}

std::string geometry_text(const pc::DiskGeometry& g) {
    return std::to_string(g.cylinders) + " x " + std::to_string(g.heads) + " x " + std::to_string(g.sectors);
}

// What `info` shows of a volume, read once for both forms (the free
// clusters are a walk of the whole FAT).
struct VolumeFacts {
    std::string status, detail;
    bool usable = false;
    std::string label;
    int fat_bits = 0;
    uint64_t total_bytes = 0, free_bytes = 0;
    unsigned cluster_bytes = 0;
};

VolumeFacts volume_facts(const Mounted& v) {
    VolumeFacts f;
    f.status = v.status;
    f.detail = v.detail;
    if (!v.volume) return f;
    f.usable = true;
    uint32_t free_clusters = 0;
    v.volume->free_clusters(free_clusters);
    f.label = label_of(*v.volume);
    f.fat_bits = v.volume->fat_bits();
    f.cluster_bytes = v.volume->cluster_bytes();
    f.total_bytes = uint64_t(v.volume->cluster_count()) * v.volume->cluster_bytes();
    f.free_bytes = uint64_t(free_clusters) * v.volume->cluster_bytes();
    return f;
}

Json volume_json(const VolumeFacts& f) {
    Json j = Json::object().add("status", f.status);
    if (!f.usable) {
        j.add("detail", f.detail);
        return j;
    }
    j.add("label", f.label.empty() ? Json() : Json(f.label));
    j.add("fat_bits", f.fat_bits);
    j.add("cluster_bytes", f.cluster_bytes);
    j.add("total_bytes", f.total_bytes);
    j.add("free_bytes", f.free_bytes);
    return j;
}

std::string volume_text(const VolumeFacts& f) {
    if (!f.usable) return f.status + (f.detail.empty() || f.status == "empty" ? "" : " (" + f.detail + ")");
    return (f.label.empty() ? std::string("no label") : visible(f.label)) + ", FAT" + std::to_string(f.fat_bits) +
           ", " + mb(f.total_bytes) + ", " + mb(f.free_bytes) + " free";
}

// --- Gathering ---------------------------------------------------------------

// What `info` reports, as it is gathered: the JSON tree and the text, one
// section after the other in the same order.
struct Report {
    Json root = Json::object();
    std::ostringstream t;
};

struct Gathered {
    Json json;
    std::string text;
};

std::string type_text(int type) { return type ? "type " + std::to_string(type) : std::string("none"); }

std::string sum_text(unsigned stored, unsigned computed) {
    return hex(stored, 4) + (stored == computed ? " valid" : " invalid (the bytes sum to " + hex(computed, 4) + ")");
}

// I/O port addresses: the numbers for the JSON, three hex digits each
// after `text`.
Json port_list(const std::vector<uint16_t>& ports, std::string& text) {
    Json::Array list;
    for (uint16_t p : ports) {
        list.emplace_back(int(p));
        text += " " + hex(p, 3).substr(2);
    }
    return Json(std::move(list));
}

// Board, firmware, video, memory, ports: machine.toml.
void gather_board(const pc::MachineConfig& cfg, Report& r) {
    const char* cpu = pc::cpu_model_name(cfg.cpu);
    const char* video = pc::video_adapter_name(cfg.video);
    r.root.add("board", Json::object()
                            .add("id", cfg.board_id)
                            .add("cpu", cpu)
                            .add("fpu", cfg.fpu)
                            .add("bios_date", cfg.bios_date)
                            .add("video", video)
                            .add("video_mode", int(cfg.video_mode))
                            .add("display_switch", cfg.display_mono ? "mono" : "color")
                            .add("video_shadow_switch", cfg.video_shadow_switch)
                            .add("bios_shadow_switch", cfg.bios_shadow_switch)
                            .add("low_speed", cfg.low_speed));
    std::string ports_text;
    Json serial = port_list(cfg.serial, ports_text);
    ports_text += ", parallel";
    Json parallel = port_list(cfg.parallel, ports_text);
    r.root.add("memory", Json::object().add("base_kb", cfg.base_kb).add("ext_kb", cfg.ext_kb));
    r.root.add("ports", Json::object().add("serial", serial).add("parallel", parallel));
    r.t << "Board    " << cfg.board_id << ", " << cpu << (cfg.fpu ? " with" : " without") << " coprocessor, BIOS "
        << cfg.bios_date << (cfg.low_speed ? ", low speed" : "") << "\n";
    r.t << "Video    " << video << ", mode " << int(cfg.video_mode) << ", display switch "
        << (cfg.display_mono ? "mono" : "color") << "; shadowing switches: video "
        << (cfg.video_shadow_switch ? "on" : "off") << ", system ROM " << (cfg.bios_shadow_switch ? "on" : "off")
        << "\n";
    r.t << "Memory   " << cfg.base_kb << " KB base, " << cfg.ext_kb << " KB extended\n";
    r.t << "Ports    serial" << ports_text << "\n";
}

// The CMOS bytes decoded.
struct CmosView {
    char clock[40];
    int fda, fdb, hd0, hd1;
    int base, ext, ext_found;
    int display, drives;
    bool copro, resume;
    int diag;
    Json diag_bits = Json::array();
    std::string diag_text;
    unsigned std_stored, std_sum;
    bool has_ext;  // boards 1 and 7 keep an extended checksum
    unsigned ext_stored, ext_sum;
};

CmosView decode_cmos(const pc::CmosBytes& b, int board_id) {
    CmosView c;
    std::snprintf(c.clock, sizeof c.clock, "%02d%02d-%02d-%02d %02d:%02d:%02d", bcd_or_binary(b, RTC_CENTURY),
                  bcd_or_binary(b, RTC_YEAR), bcd_or_binary(b, RTC_MONTH), bcd_or_binary(b, RTC_DAY_OF_MONTH),
                  clock_hour(b), bcd_or_binary(b, RTC_MINUTES), bcd_or_binary(b, RTC_SECONDS));
    c.fda = b[CMOS_DISKETTE_TYPES] >> CMOS_DISKETTE_A_SHIFT;
    c.fdb = b[CMOS_DISKETTE_TYPES] & CMOS_DISKETTE_B;
    c.hd0 = cmos_disk_type(b, 0);
    c.hd1 = cmos_disk_type(b, 1);
    c.base = b[CMOS_MEM_BASE_LOW] | (b[CMOS_MEM_BASE_HIGH] << 8);
    c.ext = b[CMOS_MEM_EXTMEM_LOW] | (b[CMOS_MEM_EXTMEM_HIGH] << 8);
    c.ext_found = b[CMOS_MEM_EXTMEM2_LOW] | (b[CMOS_MEM_EXTMEM2_HIGH] << 8);
    const uint8_t eq = b[CMOS_EQUIPMENT_INFO];
    c.display = (eq & CMOS_EQUIP_DISPLAY) >> CMOS_EQUIP_DISPLAY_SHIFT;
    c.copro = eq & CMOS_EQUIP_FPU;
    c.drives = (eq & CMOS_EQUIP_DISKETTE) ? ((eq & CMOS_EQUIP_DRIVES) >> CMOS_EQUIP_DRIVES_SHIFT) + 1 : 0;
    c.resume = eq & CMOS_EQUIP_RESUME_SET;
    c.diag = b[CMOS_DIAG_STATUS];
    for (int bit = 7; bit >= 0; --bit) {
        if (!(c.diag & (1 << bit))) continue;
        c.diag_bits.push(DIAG_BITS[bit]);
        c.diag_text += std::string(c.diag_text.empty() ? "" : ", ") + DIAG_BITS[bit];
    }
    c.std_stored = unsigned(b[CMOS_CHECKSUM_HI] << 8 | b[CMOS_CHECKSUM_LO]);
    c.std_sum = pc::cmos_standard_sum(b);
    c.has_ext = board_is_k3(board_id);
    c.ext_stored = unsigned(b[CMOS_EXT_CHECKSUM_HI] << 8 | b[CMOS_EXT_CHECKSUM_LO]);
    c.ext_sum = pc::cmos_extended_sum(b);
    return c;
}

Json cmos_json(const CmosView& c) {
    return Json::object()
        .add("clock", c.clock)
        .add("diskette_a", Json::object().add("code", c.fda).add("name", diskette_type_name(c.fda)))
        .add("diskette_b", Json::object().add("code", c.fdb).add("name", diskette_type_name(c.fdb)))
        .add("fixed_disk_0", c.hd0)
        .add("fixed_disk_1", c.hd1)
        .add("base_kb", c.base)
        .add("ext_kb", c.ext)
        .add("ext_kb_found", c.ext_found)
        .add("display", Json::object().add("code", c.display).add("name", display_name(c.display)))
        .add("coprocessor", c.copro)
        .add("diskette_drives", c.drives)
        .add("diagnostic_status", Json::object().add("value", c.diag).add("bits", c.diag_bits))
        .add("resume_flag", c.resume)
        .add("standard_checksum", checksum(c.std_stored, c.std_sum))
        .add("extended_checksum", c.has_ext ? checksum(c.ext_stored, c.ext_sum) : Json());
}

void print_cmos(const CmosView& c, int board_id, std::ostream& t) {
    t << "\nCMOS\n";
    t << "  Clock               " << c.clock << "\n";
    t << "  Diskette drives     A: " << diskette_type_name(c.fda) << ", B: " << diskette_type_name(c.fdb) << " ("
      << c.drives << " flagged in the equipment byte)\n";
    t << "  Fixed disks         0: " << type_text(c.hd0) << ", 1: " << type_text(c.hd1) << "\n";
    t << "  Memory              " << c.base << " KB base, " << c.ext << " KB extended (" << c.ext_found
      << " KB found at power-on)\n";
    t << "  Display             " << display_name(c.display) << "\n";
    t << "  Coprocessor         " << (c.copro ? "installed" : "not installed") << "\n";
    t << "  Diagnostic status   " << hex(unsigned(c.diag), 2) << (c.diag_text.empty() ? "" : ": " + c.diag_text)
      << "\n";
    t << "  Resume flag         " << (c.resume ? "set" : "clear") << "\n";
    t << "  Standard checksum   " << sum_text(c.std_stored, c.std_sum) << "\n";
    t << "  Extended checksum   "
      << (c.has_ext ? sum_text(c.ext_stored, c.ext_sum) : "not used on board " + std::to_string(board_id)) << "\n";
}

// Tracks listed by cylinder and head: all of them in the JSON, the first 20
// in the text.
struct TrackList {
    Json list = Json::array();
    std::string text;
    int count = 0;

    void add(int c, int h) {
        list.push(Json::Array{Json(c), Json(h)});
        if (++count <= 20) text += " " + std::to_string(c) + "/" + std::to_string(h);
    }
    std::string shown() const {
        return (count ? std::to_string(count) + ":" + text : "none") + (count > 20 ? " ..." : "");
    }
};

// A fixed disk's format state, track by track.
struct TrackSurvey {
    int tracks = 0, formatted = 0;
    std::map<int, int> interleaves;  // interleave -> formatted tracks with it
    TrackList bad, defects;
};

// The interleave of a formatted track: how many positions on from sector 1
// the head finds sector 2; -1 where the track lacks either.
int track_interleave(const std::vector<uint8_t>& ids) {
    const int n = int(ids.size());
    int p1 = -1, p2 = -1;
    for (int k = 0; k < n; ++k) {
        if (ids[size_t(k)] == 1) p1 = k;
        if (ids[size_t(k)] == 2) p2 = k;
    }
    return p1 >= 0 && p2 >= 0 ? (p2 - p1 + n) % n : -1;
}

// The format state goes by runs of tracks formatted alike, so the survey
// costs what the runs do, not what the tracks do.
TrackSurvey survey_tracks(pc::DiskSystem& ds, int u) {
    TrackSurvey s;
    std::vector<std::pair<int, int>> bad;
    ds.for_each_track_run(u, [&](int first, int n, int h, const pc::TrackState& ts) {
        s.tracks += n;
        if (!ts.formatted) return;
        s.formatted += n;
        if (std::find(ts.bad.begin(), ts.bad.end(), true) != ts.bad.end())
            for (int c = first; c < first + n; ++c) bad.emplace_back(c, h);
        const int il = track_interleave(ts.sector_ids);
        if (il >= 0) s.interleaves[il] += n;
    });
    std::sort(bad.begin(), bad.end());
    for (auto [c, h] : bad) s.bad.add(c, h);
    for (auto [c, h] : ds.defects(u)) s.defects.add(c, h);
    return s;
}

// Fixed disk U: machine.toml's drive, the BIOS's view and the format state.
void gather_fixed_disk(pc::Machine& m, int u, int cmos_type, const fs::path& image, Json& disks, std::ostream& t) {
    pc::DiskSystem& ds = m.disks();
    int own_type = 0;
    if (auto sec = m.config().section("disk"))
        if (auto hd = sec->table(u == 0 ? "hd0" : "hd1")) own_type = int(hd->integer("type", 0, 255, 0));
    const pc::DiskGeometry bios = ds.bios_geometry(u), phys = ds.physical_geometry(u);
    const bool seen = ds.fixed_disk(u) != nullptr;
    const bool hc = ds.high_capacity(u);
    const TrackSurvey s = survey_tracks(ds, u);
    int common = 0, common_tracks = 0;
    Json il = Json::array();
    std::string il_text;
    for (auto [k, count] : s.interleaves) {
        il.push(Json::object().add("interleave", k).add("tracks", count));
        il_text += std::string(il_text.empty() ? "" : ", ") + std::to_string(k) + ":1 on " + std::to_string(count) +
                   " tracks";
        if (count > common_tracks) common = k, common_tracks = count;
    }
    std::error_code ec;
    uintmax_t image_bytes = fs::file_size(image, ec);
    disks.push(Json::object()
                   .add("unit", u)
                   .add("type", own_type)
                   .add("cmos_type", cmos_type)
                   .add("seen_by_bios", seen)
                   .add("image", shown_path(m.dir(), image))
                   .add("image_bytes", ec ? Json() : Json(uint64_t(image_bytes)))
                   .add("high_capacity", hc)
                   .add("bios_geometry", seen ? geometry_json(bios) : Json())
                   .add("controller_geometry", hc ? geometry_json(phys) : Json())
                   .add("tracks", s.tracks)
                   .add("formatted_tracks", s.formatted)
                   .add("interleave", common_tracks ? Json(common) : Json())
                   .add("interleaves", il)
                   .add("bad_tracks", s.bad.list)
                   .add("defects", s.defects.list));
    t << "\nFixed disk " << u << " (" << shown_path(m.dir(), image) << ")\n";
    t << "  Type                " << own_type;
    if (cmos_type != own_type) t << " (CMOS says " << type_text(cmos_type) << ")";
    t << "\n";
    if (seen)
        t << "  BIOS geometry       " << geometry_text(bios) << ", " << mb(bios.bytes()) << "\n";
    else
        t << "  BIOS geometry       none: the BIOS does not see this disk (CMOS " << type_text(cmos_type) << ")\n";
    if (hc) t << "  Controller          " << geometry_text(phys) << " (high-capacity unit)\n";
    char pct[16];
    std::snprintf(pct, sizeof pct, "%.1f%%", s.tracks ? 100.0 * s.formatted / s.tracks : 0.0);
    t << "  Formatted           " << s.formatted << " of " << s.tracks << " tracks (" << pct << ")\n";
    t << "  Interleave          " << (il_text.empty() ? "none (no formatted track)" : il_text) << "\n";
    t << "  Bad tracks          " << s.bad.shown() << "\n";
    t << "  Defects             " << s.defects.shown() << "\n";
}

// DOS drive letters C: onwards.
void gather_dos_drives(pc::Machine& m, Report& r) {
    pc::Drives& dr = m.dos().drives();
    Json letters = Json::array();
    r.t << "\nDrives\n";
    if (dr.count() <= 2) r.t << "  none on the fixed disks\n";
    for (int d = 2; d < dr.count(); ++d) {
        const pc::DosPartition* p = dr.partition(d);
        if (!p) continue;
        const std::string letter = std::string(1, char('A' + d)) + ":";
        Mounted v;
        if (p->sector_count) {
            v = mount_drive(m, d, false);
        } else {
            v.status = "no volume";
            v.detail = "system indicator " + hex(p->sys_ind, 2) + " is not a DOS partition";
        }
        const VolumeFacts f = volume_facts(v);
        letters.push(Json::object()
                         .add("drive", letter)
                         .add("unit", dr.fixed_unit(d))
                         .add("logical", p->logical)
                         .add("table_entry", p->table_entry)
                         .add("system_indicator", int(p->sys_ind))
                         .add("first_sector", p->first_sector)
                         .add("sectors", p->sector_count)
                         .add("bytes", uint64_t(p->sector_count) * pc::SECTOR_SIZE)
                         .add("volume", volume_json(f)));
        r.t << "  " << letter << "  disk " << dr.fixed_unit(d) << ", " << (p->logical ? "logical drive" : "primary")
            << ", system " << hex(p->sys_ind, 2) << ", sectors " << p->first_sector << "-"
            << (p->sector_count ? p->first_sector + p->sector_count - 1 : p->first_sector) << " ("
            << mb(uint64_t(p->sector_count) * pc::SECTOR_SIZE) << "): " << volume_text(f) << "\n";
    }
    r.root.add("drives", letters);
}

// The diskette drives and what is in them.
void gather_diskette_drives(pc::Machine& m, Report& r) {
    pc::DiskSystem& ds = m.disks();
    Json fds = Json::array();
    r.t << "\nDiskettes\n";
    for (int d = 0; d < 2; ++d) {
        const int type = ds.diskette_drive_type(d);
        const std::string letter = d == 0 ? "A:" : "B:";
        auto in = ds.inserted(d);
        Json j = Json::object()
                     .add("drive", letter)
                     .add("type", type)
                     .add("type_name", diskette_type_name(type))
                     .add("inserted", in ? Json(shown_path(m.dir(), *in)) : Json());
        if (type == pc::FD_NONE) {
            fds.push(j.add("volume", Json()));
            r.t << "  " << letter << " no drive\n";
            continue;
        }
        const VolumeFacts f = volume_facts(mount_drive(m, d, false));
        j.add("volume", in ? volume_json(f) : Json());
        fds.push(j);
        r.t << "  " << letter << " " << diskette_type_name(type) << " drive: "
            << (in ? shown_path(m.dir(), *in) + " (" + volume_text(f) + ")" : std::string("empty")) << "\n";
    }
    r.root.add("diskette_drives", fds);
}

// The diskette images on the shelf.
void gather_shelf(pc::Machine& m, Report& r) {
    Json shelf = Json::array();
    r.t << "\nShelf\n";
    auto images = m.disks().shelf();
    if (images.empty()) r.t << "  empty\n";
    for (const fs::path& img : images) {
        std::error_code ec;
        uintmax_t size = fs::file_size(img, ec);
        const VolumeFacts f = volume_facts(mount_image(img));
        const std::string shown = shown_path(m.dir(), img);
        shelf.push(Json::object()
                       .add("image", shown)
                       .add("bytes", ec ? Json() : Json(uint64_t(size)))
                       .add("volume", volume_json(f)));
        r.t << "  " << shown << "  " << volume_text(f) << "\n";
    }
    r.root.add("shelf", shelf);
}

Gathered gather(pc::Machine& m) {
    const pc::MachineConfig& cfg = m.config();
    Report r;
    const std::string dir = fs::absolute(m.dir()).lexically_normal().string();
    r.root.add("machine", dir);
    r.t << "Machine  " << dir << "\n";
    gather_board(cfg, r);
    const CmosView cmos = decode_cmos(m.rtc().bytes(), cfg.board_id);
    r.root.add("cmos", cmos_json(cmos));
    print_cmos(cmos, cfg.board_id, r.t);
    Json disks = Json::array();
    for (int u = 0; u < 2; ++u) {
        const fs::path image = m.disks().image_path(u);
        if (!image.empty()) gather_fixed_disk(m, u, u == 0 ? cmos.hd0 : cmos.hd1, image, disks, r.t);
    }
    r.root.add("fixed_disks", disks);
    gather_dos_drives(m, r);
    gather_diskette_drives(m, r);
    gather_shelf(m, r);
    return {std::move(r.root), r.t.str()};
}

const char* const INFO_HELP =
    "usage: qevpc info [DIR] [--json] [--force-share]\n"
    "\n"
    "The machine's state: board, processor, BIOS, video and switches, memory;\n"
    "the CMOS bytes decoded (drive types, memory, display, the diagnostic\n"
    "status bits, the resume flag, both checksums); each fixed disk with its\n"
    "type, geometry, image, how much of it is physically formatted, the\n"
    "interleave on its tracks and its bad tracks; the DOS drives with their\n"
    "labels, FAT type, size and free space; the diskettes in the drives and\n"
    "on the shelf.  Changes nothing.\n"
    "\n"
    "  --json          the same as one JSON object (fields in docs/INFO.md)\n"
    FORCE_SHARE_HELP;

const char* const TYPES_HELP =
    "usage: qevpc types\n"
    "\n"
    "The BIOS fixed disk type list: each type with a built-in geometry\n"
    "(cylinders x heads x sectors per track), write precompensation, landing\n"
    "zone and size in megabytes of 2^20 bytes.\n";

}  // namespace

int cmd_info(const std::vector<std::string>& args) {
    std::optional<fs::path> dir;
    bool json = false, force_share = false;
    for (const std::string& a : args) {
        if (a == "--help" || a == "-h") {
            write_stdout(INFO_HELP);
            return 0;
        }
        if (a == "--json") json = true;
        else if (a == "--force-share") force_share = true;
        else if (a.size() > 1 && a[0] == '-') throw Failure("info: unknown option " + a, 2);
        else if (dir) throw Failure("info: more than one directory given", 2);
        else dir = fs::path(a);
    }
    fs::path d;
    try {
        d = dir ? *dir : pc::existing_default_machine();
    } catch (const pc::MachineError& e) {
        throw Failure(e.what(), 2);
    }
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(d / "machine.toml", ec))) throw Failure("no machine in " + d.string() + " (no machine.toml)", 2);
    std::unique_ptr<pc::MachineLock> lock;
    std::unique_ptr<pc::Machine> m;
    try {
        lock = cli::lock_for_reading(d, "qevpc info", force_share);
        m = std::make_unique<pc::Machine>(d, pc::ClockMode::Interactive, pc::MachineUse::Read);
        m->set_device_time(false);
    } catch (const pc::MachineError& e) {
        throw Failure(e.what(), 2);
    }
    pc::MachineBinding bind(*m);
    // Beside a run (--force-share): every drive's volume, watched while
    // it is read.
    std::vector<VolumeWatch> watches;
    if (!lock)
        for (int drive = 0; drive < m->dos().drives().count(); ++drive) watches.emplace_back(*m, drive);
    Gathered g = gather(*m);
    if (json) {
        std::ostringstream out;
        g.json.write(out);
        write_stdout(out.str() + "\n");
    } else {
        write_stdout(g.text);
    }
    flush_stdout();
    for (size_t drive = 0; drive < watches.size(); ++drive)
        if (watches[drive].changed()) throw Failure(changed_while_read(char('A' + drive)));
    return 0;
}

int cmd_types(const std::vector<std::string>& args) {
    for (const std::string& a : args) {
        if (a == "--help" || a == "-h") {
            write_stdout(TYPES_HELP);
            return 0;
        }
        throw Failure("types: takes no arguments", 2);
    }
    std::ostringstream out;
    out << "Type  Cylinders  Heads  Sectors  Precomp  Landing   Size\n";
    std::string without;
    for (int type = 1; type <= 47; ++type) {
        auto info = pc::builtin_disk_type(type);
        if (!info) {
            without += (without.empty() ? "" : ", ") + std::to_string(type);
            continue;
        }
        const pc::DiskGeometry& g = info->geometry;
        char line[160];
        std::snprintf(line, sizeof line, "%4d  %9d  %5d  %7d  %7s  %7d  %6.1f MB", type, g.cylinders, g.heads,
                      g.sectors, info->write_precomp < 0 ? "none" : std::to_string(info->write_precomp).c_str(),
                      info->landing_zone, double(g.bytes()) / (1024.0 * 1024.0));
        out << line;
        if (pc::is_high_capacity(g)) {
            pc::DiskGeometry c = pc::default_controller_geometry(g);
            out << "  (BIOS; controller " << geometry_text(c) << ")";
        }
        out << "\n";
    }
    out << "Without a built-in geometry (give cylinders, heads and sectors in machine.toml): " << without
        << "\n";
    write_stdout(out.str());
    return 0;
}

}  // namespace qevpc::host
