// Reading the disk sections of machine.toml.
#include "core/disk_config.h"

#include "pc/disks.h"
#include "pc/events.h"
#include "pc/machine_files.h"

namespace pc {

namespace fs = std::filesystem;

// The extension is swapped rather than appended, so hd0.img gives hd0.fmt and a bare hd0 gives
// hd0.fmt too.
fs::path format_state_path(const fs::path& image) {
    fs::path p = image;
    p.replace_extension(".fmt");
    // An image that already ends in .fmt would be its own state file. It gets a second extension
    // instead, so disk.fmt is paired with disk.fmt.fmt.
    if (p == image) p += ".fmt";
    return p;
}

namespace {

// A fixed disk image must stay inside the machine directory: the disk
// system writes the image and a state file beside it.
fs::path inside_dir(const ConfigTable& t, std::string_view key, const fs::path& dir,
                    const std::string& rel) {
    fs::path p(rel);
    if (rel.empty() || p.is_absolute()) t.fail(key, "expected a file name inside the machine directory");
    // The test is on the written parts, so even a/../b.img is refused although it would end up
    // inside. Links are not looked at here; DiskSystem::attach_fixed_disks passes the finished
    // path to check_machine_file.
    for (const auto& part : p) {
        if (part == "..") t.fail(key, "expected a file name inside the machine directory");
    }
    return dir / p;
}

// The drive's parameter table: cylinders, heads and sectors from
// machine.toml (all three together), else its type's built-in geometry;
// write precompensation and landing zone may be given with either.
void read_parameter_table(const ConfigTable& t, FixedDiskConfig& c) {
    // Looked up before the branch, but a geometry given in machine.toml wins even when the type
    // has a built-in one.
    auto builtin = builtin_disk_type(c.type);
    if (c.explicit_geometry) {
        // A geometry given in part is named by the key that was given, with
        // the ones it lacks.
        std::string missing;
        // Needs explicit_geometry to mean that at least one of the three keys is present: then
        // this is non-null by the time fail uses it. With heads alone, given is "heads" and
        // missing is "cylinders, sectors".
        const char* given = nullptr;
        for (const char* k : {"cylinders", "heads", "sectors"}) {
            if (t.has(k)) {
                if (!given) given = k;
            } else {
                missing += (missing.empty() ? "" : ", ") + std::string(k);
            }
        }
        if (!missing.empty())
            t.fail(given, "cylinders, heads and sectors are given together (missing: " + missing + ")");
        c.table.type = c.type;
        c.table.geometry.cylinders = int(t.integer("cylinders", 1, 65535));
        c.table.geometry.heads = int(t.integer("heads", 1, 16));
        c.table.geometry.sectors = int(t.integer("sectors", 1, 63));
        c.table.write_precomp = int(t.integer("write_precomp", -1, 65535, -1));
        // Without a key the landing zone is the cylinder count, one past the last cylinder: 615
        // cylinders (0-614) give 615.
        c.table.landing_zone = int(t.integer("landing_zone", 0, 65535, c.table.geometry.cylinders));
        // Bit 3 of the control byte marks a drive with more than eight heads, so 8 heads give 0x00
        // and 9 give 0x08.
        c.table.control = c.table.geometry.heads > 8 ? 0x08 : 0x00;
    } else if (builtin) {
        c.table = *builtin;
        c.table.write_precomp = int(t.integer("write_precomp", -1, 65535, builtin->write_precomp));
        c.table.landing_zone = int(t.integer("landing_zone", 0, 65535, builtin->landing_zone));
    } else {
        t.fail("type", "type " + std::to_string(c.type) + " has no built-in geometry: give cylinders, heads and sectors");
    }
}

// The geometry the controller works in: a high-capacity unit's own (given,
// or the default for its BIOS geometry), holding every sector the BIOS
// addresses; any other unit's is its parameter table's, and it takes no
// controller keys.
void read_controller_geometry(const ConfigTable& t, FixedDiskConfig& c) {
    if (!c.high_capacity) {
        // These keys are refused rather than ignored, so a setting that would have no effect is
        // reported at the start.
        for (auto k : {"controller_cylinders", "controller_heads", "controller_sectors", "spare_sectors"}) {
            if (t.has(k)) t.fail(k, "only a high-capacity unit (16 heads, 63 sectors) has one");
        }
        c.physical = c.table.geometry;
        return;
    }
    // The defaults apply key by key: giving controller_heads alone still takes cylinders and
    // sectors from here.
    DiskGeometry d = default_controller_geometry(c.table.geometry);
    c.physical.cylinders = int(t.integer("controller_cylinders", 1025, 65535, d.cylinders));
    c.physical.heads = int(t.integer("controller_heads", 1, 16, d.heads));
    // The minimum of 2 keeps the default of one spare sector within the range checked next.
    c.physical.sectors = int(t.integer("controller_sectors", 2, 255, d.sectors));
    // Spares are counted per track and stop one short of the track's sectors, so each track keeps
    // at least one usable sector.
    c.spare = int(t.integer("spare_sectors", 0, c.physical.sectors - 1, 1));
    // Spares hold no BIOS data, so they are left out of the capacity. For a BIOS geometry of 1024
    // x 16 x 63 = 1032192 sectors, a controller geometry of 1100 x 16 x 60 with one spare maps
    // 1100 x 16 x 59 = 1038400 and passes; with two spares it maps 1020800 and fails.
    const uint64_t mapped = uint64_t(c.physical.cylinders) * c.physical.heads * uint64_t(c.physical.sectors - c.spare);
    if (mapped < c.table.geometry.sector_count())
        t.fail("controller_cylinders", "the controller geometry holds fewer sectors than the BIOS geometry addresses");
}

// defects = [[cylinder, head], ...], each inside the controller geometry.
void read_defects(const ConfigTable& t, FixedDiskConfig& c) {
    const toml::node* n = t.raw().get("defects");
    if (!n) return;
    const toml::array* a = n->as_array();
    if (!a) t.fail("defects", "expected an array of [cylinder, head] pairs");
    for (const toml::node& e : *a) {
        const toml::array* pair = e.as_array();
        std::optional<int64_t> cyl, head;
        if (pair && pair->size() == 2) {
            // value_exact takes TOML integers without conversion, so 5.0 or "5" leaves the
            // optional empty and fails below.
            cyl = (*pair)[0].value_exact<int64_t>();
            head = (*pair)[1].value_exact<int64_t>();
        }
        // Compared as 64-bit values before the narrowing to int, and against c.physical, so
        // read_controller_geometry must have run first.
        if (!cyl || !head || *cyl < 0 || *cyl >= c.physical.cylinders || *head < 0 || *head >= c.physical.heads) {
            t.fail("defects", "expected [cylinder, head] pairs inside the drive (cylinders 0-" +
                                  std::to_string(c.physical.cylinders - 1) + ", heads 0-" +
                                  std::to_string(c.physical.heads - 1) + ")");
        }
        // Pairs are kept in file order, duplicates included; DiskSystem::defects sorts them and
        // drops repeats.
        c.defects.emplace_back(int(*cyl), int(*head));
    }
}

}  // namespace

std::optional<FixedDiskConfig> fixed_disk_config(const MachineConfig& cfg, const fs::path& dir,
                                                 int unit) {
    auto disks = cfg.section("disk");
    if (!disks) return std::nullopt;
    // The section's table names are checked on the call for unit 0 alone, which attach_fixed_disks
    // makes first.
    if (unit == 0) disks->only({"hd0", "hd1"});
    const std::string name = unit == 0 ? "hd0" : "hd1";
    auto t = disks->table(name);
    if (!t) return std::nullopt;
    t->only({"type", "image", "cylinders", "heads", "sectors", "write_precomp", "landing_zone",
             "rpm", "sector_overhead_us", "defects", "controller_cylinders", "controller_heads",
             "controller_sectors", "spare_sectors"});

    FixedDiskConfig c;
    c.unit = unit;
    c.type = int(t->integer("type", 1, 47));
    if (c.type == 15) t->fail("type", "type 15 is reserved (it marks an extended type in CMOS)");
    // One key of the three is enough to choose the explicit path, where read_parameter_table then
    // insists on the other two.
    c.explicit_geometry = t->has("cylinders") || t->has("heads") || t->has("sectors");
    read_parameter_table(*t, c);
    // Judged from the BIOS geometry, so the parameter table has to be filled in first; the
    // controller geometry and the default overhead both depend on the answer.
    c.high_capacity = is_high_capacity(c.table.geometry);
    // int 13h carries ten bits of the cylinder number: a unit the BIOS
    // addresses with more cylinders would wrap (cylinder 1050 is cylinder
    // 26 to it), so its upper cylinders could never be formatted or used.
    if (c.table.geometry.cylinders > 1024) {
        // The message names the key that brought the cylinders in: the type when the geometry is
        // built in.
        t->fail(c.explicit_geometry ? "cylinders" : "type",
                "the BIOS addresses at most 1024 cylinders (a larger drive is a high-capacity unit: 16 heads, "
                "63 sectors and its own controller_cylinders)");
    }
    read_controller_geometry(*t, c);
    c.rpm = double(t->integer("rpm", 300, 20000, 3600));
    // A buffered high-capacity controller keeps up with the platter; the
    // ordinary controller needs most of a sector's time per sector.
    c.overhead_us = double(t->integer("sector_overhead_us", 0, 1000000, c.high_capacity ? 0 : 600));
    read_defects(*t, c);
    c.image = inside_dir(*t, "image", dir, t->string("image", name + ".img"));
    c.state = format_state_path(c.image);
    return c;
}

DisketteConfig diskette_config(const MachineConfig& cfg, int drive) {
    DisketteConfig d;
    auto fd = cfg.section("diskette");
    if (!fd) return d;
    fd->only({"a", "b"});
    auto t = fd->table(drive == 0 ? "a" : "b");
    if (!t) return d;
    t->only({"type", "inserted"});
    // A type of 0 still sets the optional, which overrides the CMOS drive type; leaving the key
    // out lets CMOS decide.
    if (t->has("type")) d.type = int(t->integer("type", 0, 4));
    if (t->has("inserted")) {
        std::string s = t->string("inserted");
        // An empty name leaves the optional unset, the same as no key.
        if (!s.empty()) d.inserted = fs::path(s);
    }
    return d;
}

ShelfConfig shelf_config(const MachineConfig& cfg) {
    ShelfConfig s;
    auto t = cfg.section("shelf");
    if (!t) return s;
    t->only({"images", "dirs"});
    // The first letter of the key picks the destination list below, so a further key starting with
    // 'i' would land in images.
    for (const char* key : {"images", "dirs"}) {
        const toml::node* n = t->raw().get(key);
        if (!n) continue;
        const toml::array* a = n->as_array();
        if (!a) t->fail(key, "expected an array of file names");
        for (const toml::node& e : *a) {
            auto v = e.value_exact<std::string>();
            if (!v || v->empty()) t->fail(key, "expected an array of file names");
            (key[0] == 'i' ? s.images : s.dirs).emplace_back(*v);
        }
    }
    return s;
}

DisketteState parse_diskette_state(std::string_view text, const fs::path& name) {
    const std::string hint = " (remove the file to start with machine.toml's diskettes)";
    std::string ascii;
    try {
        ascii = toml_ascii(text, name.string());
    } catch (const MachineError& e) {
        throw MachineError(e.what() + hint);
    }
    toml::table t;
    try {
        t = toml::parse(ascii, name.string());
    } catch (const toml::parse_error& e) {
        throw MachineError(name.string() + ":" + std::to_string(e.source().begin.line) + ": " +
                           std::string(e.description()) + hint);
    }
    DisketteState st;
    for (const auto& [k, v] : t) {
        // The value's line is preferred, then the key's; 0 means the parser recorded none, and the
        // message then carries the file name alone.
        const int line = int(v.source().begin.line ? v.source().begin.line : k.source().begin.line);
        const std::string where = name.string() + (line > 0 ? ":" + std::to_string(line) : "");
        const int d = k.str() == "a" ? 0 : k.str() == "b" ? 1 : -1;
        if (d < 0) throw MachineError(where + ": key '" + std::string(k.str()) + "': unknown key (a or b)" + hint);
        auto s = v.value_exact<std::string>();
        if (!s) throw MachineError(where + ": key '" + std::string(k.str()) + "': expected a string" + hint);
        // An empty string is stored, not skipped: initial_diskette reads it as a drive left empty,
        // while an absent key falls back to machine.toml.
        st.drive[d] = *s;
        st.line[d] = line;
    }
    return st;
}

fs::path named_place(const fs::path& dir, const fs::path& p) {
    // Dots are folded in the text before links are resolved: with dir /m, shelf/../a.img becomes
    // /m/a.img.
    const fs::path full = (p.is_absolute() ? p : dir / p).lexically_normal();
    return p.is_absolute() ? resolved_below(dir, full) : resolved_inside(dir, full);
}

bool on_machine_shelves(const MachineConfig& cfg, const fs::path& dir, const fs::path& image) {
    if (resolves_inside(dir, image)) return true;
    std::error_code ec;
    // The image is resolved through its links so that it can be compared with the resolved places
    // from named_place. A path that cannot be resolved counts as off the shelves.
    const fs::path real = fs::weakly_canonical(image, ec);
    if (ec) return false;
    const ShelfConfig sc = shelf_config(cfg);
    for (const fs::path& d : sc.dirs) {
        const fs::path place = named_place(dir, d);
        if (!place.empty() && resolves_inside(place, real)) return true;
    }
    // Single files must match exactly, unlike the folders above, which take in what lies below
    // them. Both drives' inserted names count, so a diskette named for A may be recorded in B.
    std::vector<fs::path> files = sc.images;
    for (int drive = 0; drive < 2; ++drive)
        if (auto in = diskette_config(cfg, drive).inserted) files.push_back(*in);
    for (const fs::path& f : files) {
        const fs::path place = named_place(dir, f);
        if (!place.empty() && place == real) return true;
    }
    return false;
}

}  // namespace pc
