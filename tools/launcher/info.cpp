// qevpc info and qevpc types: the machine's state as its hardware
// description, its CMOS bytes, its disks' format state and its volumes give
// it, and the BIOS fixed disk type list.
#include <cstdio>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <variant>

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
    Json& add(const std::string& key, Json value) {
        std::get<Object>(v).emplace_back(key, std::move(value));
        return *this;
    }
    Json& push(Json value) {
        std::get<Array>(v).push_back(std::move(value));
        return *this;
    }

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

// The path to show for a file of the machine: relative inside its directory.
std::string shown_path(const fs::path& dir, const fs::path& p) {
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

Json volume_json(const Mounted& v) {
    Json j = Json::object().add("status", v.status);
    if (!v.volume) {
        j.add("detail", v.detail);
        return j;
    }
    uint32_t free_clusters = 0;
    v.volume->free_clusters(free_clusters);
    std::string label = label_of(*v.volume);
    j.add("label", label.empty() ? Json() : Json(label));
    j.add("fat_bits", v.volume->fat_bits());
    j.add("cluster_bytes", v.volume->cluster_bytes());
    j.add("total_bytes", uint64_t(v.volume->cluster_count()) * v.volume->cluster_bytes());
    j.add("free_bytes", uint64_t(free_clusters) * v.volume->cluster_bytes());
    return j;
}

std::string volume_text(const Mounted& v) {
    if (!v.volume) return v.status + (v.detail.empty() || v.status == "empty" ? "" : " (" + v.detail + ")");
    uint32_t free_clusters = 0;
    v.volume->free_clusters(free_clusters);
    std::string label = label_of(*v.volume);
    return (label.empty() ? std::string("no label") : label) + ", FAT" + std::to_string(v.volume->fat_bits()) + ", " +
           mb(uint64_t(v.volume->cluster_count()) * v.volume->cluster_bytes()) + ", " +
           mb(uint64_t(free_clusters) * v.volume->cluster_bytes()) + " free";
}

// --- Gathering ---------------------------------------------------------------

struct Gathered {
    Json json;
    std::string text;
};

Gathered gather(pc::Machine& m) {
    const pc::MachineConfig& cfg = m.config();
    std::ostringstream t;
    Json root = Json::object();
    root.add("machine", fs::absolute(m.dir()).lexically_normal().string());
    t << "Machine  " << fs::absolute(m.dir()).lexically_normal().string() << "\n";

    // Board, firmware, video, memory, ports: machine.toml.
    const char* cpu = pc::cpu_model_name(cfg.cpu);
    const char* video = pc::video_adapter_name(cfg.video);
    root.add("board", Json::object()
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
    Json serial = Json::array(), parallel = Json::array();
    std::string ports_text;
    for (uint16_t p : cfg.serial) serial.push(int(p)), ports_text += " " + hex(p, 3).substr(2);
    ports_text += ", parallel";
    for (uint16_t p : cfg.parallel) parallel.push(int(p)), ports_text += " " + hex(p, 3).substr(2);
    root.add("memory", Json::object().add("base_kb", cfg.base_kb).add("ext_kb", cfg.ext_kb));
    root.add("ports", Json::object().add("serial", serial).add("parallel", parallel));
    t << "Board    " << cfg.board_id << ", " << cpu << (cfg.fpu ? " with" : " without") << " coprocessor, BIOS "
      << cfg.bios_date << (cfg.low_speed ? ", low speed" : "") << "\n";
    t << "Video    " << video << ", mode " << int(cfg.video_mode) << ", display switch "
      << (cfg.display_mono ? "mono" : "color") << "; shadowing switches: video "
      << (cfg.video_shadow_switch ? "on" : "off") << ", system ROM " << (cfg.bios_shadow_switch ? "on" : "off")
      << "\n";
    t << "Memory   " << cfg.base_kb << " KB base, " << cfg.ext_kb << " KB extended\n";
    t << "Ports    serial" << ports_text << "\n";

    // CMOS.
    const pc::CmosBytes b = m.rtc().bytes();
    char clock[40];
    std::snprintf(clock, sizeof clock, "%02d%02d-%02d-%02d %02d:%02d:%02d", bcd_or_binary(b, RTC_CENTURY),
                  bcd_or_binary(b, RTC_YEAR), bcd_or_binary(b, RTC_MONTH), bcd_or_binary(b, RTC_DAY_OF_MONTH),
                  clock_hour(b), bcd_or_binary(b, RTC_MINUTES), bcd_or_binary(b, RTC_SECONDS));
    const int fda = b[CMOS_DISKETTE_TYPES] >> CMOS_DISKETTE_A_SHIFT, fdb = b[CMOS_DISKETTE_TYPES] & CMOS_DISKETTE_B;
    const int hd0 = cmos_disk_type(b, 0), hd1 = cmos_disk_type(b, 1);
    const int base = b[CMOS_MEM_BASE_LOW] | (b[CMOS_MEM_BASE_HIGH] << 8);
    const int ext = b[CMOS_MEM_EXTMEM_LOW] | (b[CMOS_MEM_EXTMEM_HIGH] << 8);
    const int ext_found = b[CMOS_MEM_EXTMEM2_LOW] | (b[CMOS_MEM_EXTMEM2_HIGH] << 8);
    const uint8_t eq = b[CMOS_EQUIPMENT_INFO];
    const int display = (eq & CMOS_EQUIP_DISPLAY) >> CMOS_EQUIP_DISPLAY_SHIFT;
    const bool copro = eq & CMOS_EQUIP_FPU;
    const int drives = (eq & CMOS_EQUIP_DISKETTE) ? ((eq & CMOS_EQUIP_DRIVES) >> CMOS_EQUIP_DRIVES_SHIFT) + 1 : 0;
    const bool resume = eq & CMOS_EQUIP_RESUME_SET;
    Json diag_bits = Json::array();
    std::string diag_text;
    for (int bit = 7; bit >= 0; --bit) {
        if (!(b[CMOS_DIAG_STATUS] & (1 << bit))) continue;
        diag_bits.push(DIAG_BITS[bit]);
        diag_text += std::string(diag_text.empty() ? "" : ", ") + DIAG_BITS[bit];
    }
    const unsigned std_stored = unsigned(b[CMOS_CHECKSUM_HI] << 8 | b[CMOS_CHECKSUM_LO]);
    const unsigned std_sum = pc::cmos_standard_sum(b);
    const bool has_ext = cfg.board_id == BOARD_ID_K3 || cfg.board_id == BOARD_ID_K3_20;
    const unsigned ext_stored = unsigned(b[CMOS_EXT_CHECKSUM_HI] << 8 | b[CMOS_EXT_CHECKSUM_LO]);
    const unsigned ext_sum = pc::cmos_extended_sum(b);
    Json cmos = Json::object()
                    .add("clock", clock)
                    .add("diskette_a", Json::object().add("code", fda).add("name", diskette_type_name(fda)))
                    .add("diskette_b", Json::object().add("code", fdb).add("name", diskette_type_name(fdb)))
                    .add("fixed_disk_0", hd0)
                    .add("fixed_disk_1", hd1)
                    .add("base_kb", base)
                    .add("ext_kb", ext)
                    .add("ext_kb_found", ext_found)
                    .add("display", Json::object().add("code", display).add("name", display_name(display)))
                    .add("coprocessor", copro)
                    .add("diskette_drives", drives)
                    .add("diagnostic_status", Json::object().add("value", int(b[0x0E])).add("bits", diag_bits))
                    .add("resume_flag", resume)
                    .add("standard_checksum", checksum(std_stored, std_sum))
                    .add("extended_checksum", has_ext ? checksum(ext_stored, ext_sum) : Json());
    root.add("cmos", cmos);
    auto sum_text = [](unsigned stored, unsigned computed) {
        return hex(stored, 4) + (stored == computed ? " valid" : " invalid (the bytes sum to " + hex(computed, 4) + ")");
    };
    auto type_text = [](int type) { return type ? "type " + std::to_string(type) : std::string("none"); };
    t << "\nCMOS\n";
    t << "  Clock               " << clock << "\n";
    t << "  Diskette drives     A: " << diskette_type_name(fda) << ", B: " << diskette_type_name(fdb) << " ("
      << drives << " flagged in the equipment byte)\n";
    t << "  Fixed disks         0: " << type_text(hd0) << ", 1: " << type_text(hd1) << "\n";
    t << "  Memory              " << base << " KB base, " << ext << " KB extended (" << ext_found
      << " KB found at power-on)\n";
    t << "  Display             " << display_name(display) << "\n";
    t << "  Coprocessor         " << (copro ? "installed" : "not installed") << "\n";
    t << "  Diagnostic status   " << hex(b[0x0E], 2) << (diag_text.empty() ? "" : ": " + diag_text) << "\n";
    t << "  Resume flag         " << (resume ? "set" : "clear") << "\n";
    t << "  Standard checksum   " << sum_text(std_stored, std_sum) << "\n";
    t << "  Extended checksum   "
      << (has_ext ? sum_text(ext_stored, ext_sum) : "not used on board " + std::to_string(cfg.board_id)) << "\n";

    // Fixed disks: machine.toml's drives, the BIOS's view and the format state.
    pc::DiskSystem& ds = m.disks();
    Json disks = Json::array();
    for (int u = 0; u < 2; ++u) {
        fs::path image = ds.image_path(u);
        if (image.empty()) continue;
        int own_type = 0;
        if (auto sec = cfg.section("disk"))
            if (auto hd = sec->table(u == 0 ? "hd0" : "hd1")) own_type = int(hd->integer("type", 0, 255, 0));
        const int cmos_type = u == 0 ? hd0 : hd1;
        const pc::DiskGeometry bios = ds.bios_geometry(u), phys = ds.physical_geometry(u);
        const bool seen = ds.fixed_disk(u) != nullptr;
        const bool hc = ds.high_capacity(u);
        int tracks = 0, formatted = 0;
        std::map<int, int> interleaves;
        Json bad = Json::array(), defects = Json::array();
        std::string bad_text, defect_text;
        int bad_count = 0, defect_count = 0;
        for (int c = 0; c < phys.cylinders; ++c) {
            for (int h = 0; h < phys.heads; ++h) {
                auto ts = ds.track_state(u, c, h);
                if (!ts) continue;
                ++tracks;
                if (ts->defect) {
                    defects.push(Json::Array{Json(c), Json(h)});
                    if (++defect_count <= 20) defect_text += " " + std::to_string(c) + "/" + std::to_string(h);
                }
                if (!ts->formatted) continue;
                ++formatted;
                bool any_bad = false;
                for (bool x : ts->bad) any_bad = any_bad || x;
                if (any_bad) {
                    bad.push(Json::Array{Json(c), Json(h)});
                    if (++bad_count <= 20) bad_text += " " + std::to_string(c) + "/" + std::to_string(h);
                }
                // The interleave: how many positions on from sector 1 the
                // head finds sector 2.
                const int n = int(ts->sector_ids.size());
                int p1 = -1, p2 = -1;
                for (int k = 0; k < n; ++k) {
                    if (ts->sector_ids[size_t(k)] == 1) p1 = k;
                    if (ts->sector_ids[size_t(k)] == 2) p2 = k;
                }
                if (p1 >= 0 && p2 >= 0) ++interleaves[(p2 - p1 + n) % n];
            }
        }
        int common = 0, common_tracks = 0;
        Json il = Json::array();
        std::string il_text;
        for (auto [k, count] : interleaves) {
            il.push(Json::object().add("interleave", k).add("tracks", count));
            il_text += std::string(il_text.empty() ? "" : ", ") + std::to_string(k) + ":1 on " +
                       std::to_string(count) + " tracks";
            if (count > common_tracks) common = k, common_tracks = count;
        }
        std::error_code ec;
        uintmax_t image_bytes = fs::file_size(image, ec);
        Json d = Json::object()
                     .add("unit", u)
                     .add("type", own_type)
                     .add("cmos_type", cmos_type)
                     .add("seen_by_bios", seen)
                     .add("image", shown_path(m.dir(), image))
                     .add("image_bytes", ec ? Json() : Json(uint64_t(image_bytes)))
                     .add("high_capacity", hc)
                     .add("bios_geometry", seen ? geometry_json(bios) : Json())
                     .add("controller_geometry", hc ? geometry_json(phys) : Json())
                     .add("tracks", tracks)
                     .add("formatted_tracks", formatted)
                     .add("interleave", common_tracks ? Json(common) : Json())
                     .add("interleaves", il)
                     .add("bad_tracks", bad)
                     .add("defects", defects);
        disks.push(d);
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
        std::snprintf(pct, sizeof pct, "%.1f%%", tracks ? 100.0 * formatted / tracks : 0.0);
        t << "  Formatted           " << formatted << " of " << tracks << " tracks (" << pct << ")\n";
        t << "  Interleave          " << (il_text.empty() ? "none (no formatted track)" : il_text) << "\n";
        t << "  Bad tracks          " << (bad_count ? std::to_string(bad_count) + ":" + bad_text : "none")
          << (bad_count > 20 ? " ..." : "") << "\n";
        t << "  Defects             " << (defect_count ? std::to_string(defect_count) + ":" + defect_text : "none")
          << (defect_count > 20 ? " ..." : "") << "\n";
    }
    root.add("fixed_disks", disks);

    // DOS drive letters C: onwards.
    pc::Drives& dr = m.dos().drives();
    Json letters = Json::array();
    t << "\nDrives\n";
    if (dr.count() <= 2) t << "  none on the fixed disks\n";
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
        letters.push(Json::object()
                         .add("drive", letter)
                         .add("unit", dr.fixed_unit(d))
                         .add("logical", p->logical)
                         .add("table_entry", p->table_entry)
                         .add("system_indicator", int(p->sys_ind))
                         .add("first_sector", p->first_sector)
                         .add("sectors", p->sector_count)
                         .add("bytes", uint64_t(p->sector_count) * pc::SECTOR_SIZE)
                         .add("volume", volume_json(v)));
        t << "  " << letter << "  disk " << dr.fixed_unit(d) << ", " << (p->logical ? "logical drive" : "primary")
          << ", system " << hex(p->sys_ind, 2) << ", sectors " << p->first_sector << "-"
          << (p->sector_count ? p->first_sector + p->sector_count - 1 : p->first_sector) << " ("
          << mb(uint64_t(p->sector_count) * pc::SECTOR_SIZE) << "): " << volume_text(v) << "\n";
    }
    root.add("drives", letters);

    // Diskettes: the drives and the shelf.
    Json fds = Json::array();
    t << "\nDiskettes\n";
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
            t << "  " << letter << " no drive\n";
            continue;
        }
        Mounted v = mount_drive(m, d, false);
        j.add("volume", in ? volume_json(v) : Json());
        fds.push(j);
        t << "  " << letter << " " << diskette_type_name(type) << " drive: "
          << (in ? shown_path(m.dir(), *in) + " (" + volume_text(v) + ")" : std::string("empty")) << "\n";
    }
    root.add("diskette_drives", fds);
    Json shelf = Json::array();
    t << "\nShelf\n";
    auto images = ds.shelf();
    if (images.empty()) t << "  empty\n";
    for (const fs::path& img : images) {
        std::error_code ec;
        uintmax_t size = fs::file_size(img, ec);
        Mounted v = mount_image(img);
        shelf.push(Json::object()
                       .add("image", shown_path(m.dir(), img))
                       .add("bytes", ec ? Json() : Json(uint64_t(size)))
                       .add("volume", volume_json(v)));
        t << "  " << shown_path(m.dir(), img) << "  " << volume_text(v) << "\n";
    }
    root.add("shelf", shelf);
    return {root, t.str()};
}

const char* const INFO_HELP =
    "usage: qevpc info [DIR] [--json]\n"
    "\n"
    "The machine's state: board, processor, BIOS, video and switches, memory;\n"
    "the CMOS bytes decoded (drive types, memory, display, the diagnostic\n"
    "status bits, the resume flag, both checksums); each fixed disk with its\n"
    "type, geometry, image, how much of it is physically formatted, the\n"
    "interleave on its tracks and its bad tracks; the DOS drives with their\n"
    "labels, FAT type, size and free space; the diskettes in the drives and\n"
    "on the shelf.  Changes nothing.\n"
    "\n"
    "  --json   the same as one JSON object (fields in docs/INFO.md)\n";

const char* const TYPES_HELP =
    "usage: qevpc types\n"
    "\n"
    "The BIOS fixed disk type list: each type with a built-in geometry\n"
    "(cylinders x heads x sectors per track), write precompensation, landing\n"
    "zone and size in megabytes of 2^20 bytes.\n";

}  // namespace

int cmd_info(const std::vector<std::string>& args) {
    std::optional<fs::path> dir;
    bool json = false;
    for (const std::string& a : args) {
        if (a == "--help" || a == "-h") {
            std::cout << INFO_HELP;
            return 0;
        }
        if (a == "--json") json = true;
        else if (a.size() > 1 && a[0] == '-') throw Failure("info: unknown option " + a, 2);
        else if (dir) throw Failure("info: more than one directory given", 2);
        else dir = fs::path(a);
    }
    fs::path d;
    try {
        d = dir ? *dir : pc::ensure_default_machine();
    } catch (const pc::MachineError& e) {
        throw Failure(e.what(), 2);
    }
    std::error_code ec;
    if (!fs::is_regular_file(d / "machine.toml", ec)) throw Failure("no machine in " + d.string() + " (no machine.toml)", 2);
    std::unique_ptr<pc::MachineLock> lock;
    std::unique_ptr<pc::Machine> m;
    try {
        lock = std::make_unique<pc::MachineLock>(d, pc::MachineLock::Mode::Shared, "qevpc info");
        m = std::make_unique<pc::Machine>(d, pc::ClockMode::Interactive);
    } catch (const pc::MachineError& e) {
        throw Failure(e.what(), 2);
    }
    pc::MachineBinding bind(*m);
    Gathered g = gather(*m);
    if (json) {
        std::ostringstream out;
        g.json.write(out);
        std::cout << out.str() << "\n";
    } else {
        std::cout << g.text;
    }
    return 0;
}

int cmd_types(const std::vector<std::string>& args) {
    for (const std::string& a : args) {
        if (a == "--help" || a == "-h") {
            std::cout << TYPES_HELP;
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
    std::cout << out.str();
    return 0;
}

}  // namespace qevpc::host
