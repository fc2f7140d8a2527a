#include "pc/config.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

#include "core/plain_toml.h"
#include "pc/ascii.h"
#include "pc/events.h"
#include "pc/machine_files.h"
#include "pc/hw/board_ports.h"

namespace pc {

namespace {
std::string range_text(int64_t lo, int64_t hi) {
    auto hexish = [](int64_t v) {
        if (v > 0xFFF && (v & (v + 1)) == 0) {  // masks such as 0xFFFF
            std::ostringstream o;
            o << "0x" << std::uppercase << std::hex << v;
            return o.str();
        }
        return std::to_string(v);
    };
    return hexish(lo) + "-" + hexish(hi);
}
}  // namespace

const toml::table& ConfigText::with_lines() const {
    if (!parsed) {
        try {
            parsed = toml::parse(toml_ascii(text, name), name);
        } catch (const std::exception&) {
            parsed.emplace();  // (the quick reader took only text this parser reads)
        }
    }
    return *parsed;
}

ConfigTable::ConfigTable(const std::filesystem::path& file, const toml::table& table, std::string prefix,
                         const ConfigText* text)
    : file_(&file), table_(&table), prefix_(std::move(prefix)), text_(text) {}

const toml::table* ConfigTable::lined() const {
    if (!text_) return table_;
    // The quick reader takes bare keys only: the prefix's names are its
    // parts between dots.
    const toml::table* t = &text_->with_lines();
    std::string_view rest = prefix_;
    while (t && !rest.empty()) {
        const size_t dot = rest.find('.');
        const toml::node* n = t->get(rest.substr(0, dot));
        t = n ? n->as_table() : nullptr;
        rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
    }
    return t;
}

int ConfigTable::entry_line(std::string_view key) const {
    const toml::table* t = lined();
    if (!t) return 0;
    auto it = t->find(key);
    if (it == t->end()) return 0;
    return int(it->second.source().begin.line ? it->second.source().begin.line : it->first.source().begin.line);
}

const toml::node* ConfigTable::node(std::string_view key) const { return table_->get(key); }

std::string ConfigTable::full(std::string_view key) const {
    return prefix_.empty() ? std::string(key) : prefix_ + "." + std::string(key);
}

int ConfigTable::line_of(std::string_view key) const {
    const toml::table* t = lined();
    if (!t) return 0;
    if (const toml::node* n = t->get(key)) return int(n->source().begin.line);
    return int(t->source().begin.line);
}

void ConfigTable::fail(std::string_view key, std::string_view problem) const {
    std::string where = file_->string();
    int line = line_of(key);
    if (line > 0) where += ":" + std::to_string(line);
    throw MachineError(where + ": key '" + full(key) + "': " + std::string(problem));
}

int64_t ConfigTable::integer(std::string_view key, int64_t lo, int64_t hi) const {
    const toml::node* n = node(key);
    if (!n) fail(key, "missing (expected an integer " + range_text(lo, hi) + ")");
    auto v = n->value_exact<int64_t>();
    if (!v || *v < lo || *v > hi) fail(key, "expected an integer " + range_text(lo, hi));
    return *v;
}

int64_t ConfigTable::integer(std::string_view key, int64_t lo, int64_t hi, int64_t fallback) const {
    return has(key) ? integer(key, lo, hi) : fallback;
}

bool ConfigTable::boolean(std::string_view key) const {
    const toml::node* n = node(key);
    if (!n) fail(key, "missing (expected true or false)");
    auto v = n->value_exact<bool>();
    if (!v) fail(key, "expected true or false");
    return *v;
}

bool ConfigTable::boolean(std::string_view key, bool fallback) const { return has(key) ? boolean(key) : fallback; }

std::string ConfigTable::string(std::string_view key) const {
    const toml::node* n = node(key);
    if (!n) fail(key, "missing (expected a string)");
    auto v = n->value_exact<std::string>();
    if (!v) fail(key, "expected a string");
    return *v;
}

std::string ConfigTable::string(std::string_view key, std::string_view fallback) const {
    return has(key) ? string(key) : std::string(fallback);
}

std::string ConfigTable::choice(std::string_view key, std::initializer_list<std::string_view> allowed) const {
    std::string list;
    for (auto a : allowed) list += (list.empty() ? "" : ", ") + std::string("\"") + std::string(a) + "\"";
    const toml::node* n = node(key);
    if (!n) fail(key, "missing (expected one of " + list + ")");
    auto v = n->value_exact<std::string>();
    if (v)
        for (auto a : allowed)
            if (lower(a) == lower(*v)) return std::string(a);
    fail(key, "expected one of " + list);
}

std::string ConfigTable::choice(std::string_view key, std::initializer_list<std::string_view> allowed,
                                std::string_view fallback) const {
    return has(key) ? choice(key, allowed) : std::string(fallback);
}

std::vector<int64_t> ConfigTable::integers(std::string_view key, int64_t lo, int64_t hi,
                                           std::vector<int64_t> fallback) const {
    const toml::node* n = node(key);
    if (!n) return fallback;
    const toml::array* a = n->as_array();
    auto refuse = [&] { fail(key, "expected an array of integers " + range_text(lo, hi)); };
    if (!a) refuse();
    std::vector<int64_t> out;
    for (const toml::node& e : *a) {
        auto v = e.value_exact<int64_t>();
        if (!v || *v < lo || *v > hi) refuse();
        out.push_back(*v);
    }
    return out;
}

std::optional<ConfigTable> ConfigTable::table(std::string_view key) const {
    const toml::node* n = node(key);
    if (!n) return std::nullopt;
    const toml::table* t = n->as_table();
    if (!t) fail(key, "expected a table");
    return ConfigTable(*file_, *t, full(key), text_);
}

std::vector<std::pair<std::string, ConfigTable>> ConfigTable::tables() const {
    std::vector<std::pair<std::string, ConfigTable>> out;
    for (const auto& [k, v] : *table_)
        if (const toml::table* t = v.as_table()) out.emplace_back(std::string(k.str()), ConfigTable(*file_, *t, full(k.str()), text_));
    return out;
}

void ConfigTable::only(std::initializer_list<std::string_view> known) const {
    for (const auto& [k, v] : *table_) {
        if (std::find(known.begin(), known.end(), k.str()) == known.end()) {
            std::string where = file_->string();
            const int line = entry_line(k.str());
            if (line > 0) where += ":" + std::to_string(line);
            throw MachineError(where + ": key '" + full(k.str()) + "': unknown key");
        }
    }
}

std::optional<VideoAdapter> parse_video_adapter(std::string_view name) {
    std::string n = lower(name);
    if (n == "vga") return VideoAdapter::Vga;
    if (n == "ega") return VideoAdapter::Ega;
    if (n == "cga") return VideoAdapter::Cga;
    if (n == "mda") return VideoAdapter::Mda;
    return std::nullopt;
}

const char* video_adapter_name(VideoAdapter v) {
    switch (v) {
        case VideoAdapter::Vga: return "vga";
        case VideoAdapter::Ega: return "ega";
        case VideoAdapter::Cga: return "cga";
        case VideoAdapter::Mda: return "mda";
    }
    return "?";
}

bool valid_bios_date(std::string_view d) {
    if (d.size() != 8 || d[2] != '/' || d[5] != '/') return false;
    for (int i : {0, 1, 3, 4, 6, 7})
        if (!std::isdigit(static_cast<unsigned char>(d[size_t(i)]))) return false;
    int mm = (d[0] - '0') * 10 + (d[1] - '0');
    int dd = (d[3] - '0') * 10 + (d[4] - '0');
    return mm >= 1 && mm <= 12 && dd >= 1 && dd <= 31;
}

namespace {
// The tables of machine.toml.  A subsystem that reads a table of its own
// adds its name here; anything else is a misspelling or a table of another
// program and is named rather than ignored.
constexpr std::string_view MACHINE_TABLES[] = {"board", "bios", "video", "memory", "ports", "disk", "diskette", "shelf"};

void check_sections(const ConfigTable& root) {
    std::string known;
    for (std::string_view t : MACHINE_TABLES) known += (known.empty() ? "" : ", ") + std::string(t);
    for (const auto& [k, v] : root.raw()) {
        if (std::find(std::begin(MACHINE_TABLES), std::end(MACHINE_TABLES), k.str()) != std::end(MACHINE_TABLES))
            continue;
        std::string where = root.file().string();
        const int line = root.entry_line(k.str());
        if (line > 0) where += ":" + std::to_string(line);
        throw MachineError(where + ": " + (v.is_table() ? "table [" + std::string(k.str()) + "]: unknown table"
                                                          : "key '" + std::string(k.str()) + "': unknown key") +
                           " (the tables are " + known + ")");
    }
}
// [board]: the board ID, processor, coprocessor and switches (the display
// switch waits for the adapter: read_display_switch).
void read_board(const ConfigTable& root, MachineConfig& c) {
    auto b = root.table("board");
    if (!b) return;
    b->only({"id", "cpu", "fpu", "display_switch", "video_shadow_switch", "bios_shadow_switch", "low_speed"});
    c.board_id = int(b->integer("id", 0, hw::BOARD_ID_MASK, hw::BOARD_ID_K3));
    std::string cpu = b->choice("cpu", {"8088", "80186", "80286", "80386"}, "80386");
    c.cpu = *parse_cpu_model(cpu);
    c.fpu = b->boolean("fpu", false);
    c.video_shadow_switch = b->boolean("video_shadow_switch", false);
    c.bios_shadow_switch = b->boolean("bios_shadow_switch", false);
    c.low_speed = b->boolean("low_speed", false);
}

// [video]: the adapter and the mode it starts in.
void read_video(const ConfigTable& root, MachineConfig& c) {
    auto v = root.table("video");
    if (!v) return;
    v->only({"adapter", "mode"});
    c.video = *parse_video_adapter(v->choice("adapter", {"vga", "ega", "cga", "mda"}, "vga"));
    bool mono = c.video == VideoAdapter::Mda;
    c.video_mode = uint8_t(v->integer("mode", 0, 0x13, mono ? 7 : 3));
    if (mono && c.video_mode != 7) v->fail("mode", "a monochrome adapter has only mode 7");
    if (!mono && c.video_mode == 7) v->fail("mode", "mode 7 needs the monochrome adapter (adapter = \"mda\")");
}

// [board] display_switch, which defaults to what the adapter is.
void read_display_switch(const ConfigTable& root, MachineConfig& c) {
    c.display_mono = c.video == VideoAdapter::Mda;
    if (auto b = root.table("board"))
        if (b->has("display_switch")) c.display_mono = b->choice("display_switch", {"color", "mono"}) == "mono";
}

// [bios]: the release date, the speed entry points and the data area bytes
// that keep the current speed: bit 3 of 0040:0072 (earlier releases) and
// bit 2 of 0040:00B5 (later ones), set from the board's low speed switch
// unless given.
void read_bios(const ConfigTable& root, MachineConfig& c) {
    auto b = root.table("bios");
    if (b) {
        b->only({"date", "speed_entry", "speed_service", "data_72", "data_b5"});
        c.bios_date = b->string("date", c.bios_date);
        if (!valid_bios_date(c.bios_date)) b->fail("date", "expected a date \"MM/DD/YY\"");
        c.speed_entry = b->boolean("speed_entry", true);
        c.speed_service = b->boolean("speed_service", true);
    }
    c.bda_72 = c.low_speed ? 0x08 : 0x00;
    c.bda_b5 = c.low_speed ? 0x04 : 0x00;
    if (b) {
        c.bda_72 = uint8_t(b->integer("data_72", 0, 255, c.bda_72));
        c.bda_b5 = uint8_t(b->integer("data_b5", 0, 255, c.bda_b5));
    }
}

// [memory] and [ports].
void read_memory_and_ports(const ConfigTable& root, MachineConfig& c) {
    if (auto m = root.table("memory")) {
        m->only({"base_kb", "ext_kb"});
        c.base_kb = int(m->integer("base_kb", 64, 640, 640));
        c.ext_kb = int(m->integer("ext_kb", 0, 15360, 1024));
    }
    if (auto p = root.table("ports")) {
        p->only({"serial", "parallel"});
        auto s = p->integers("serial", 0, 0xFFFF, {hw::PORT_COM1, hw::PORT_COM2});
        auto l = p->integers("parallel", 0, 0xFFFF, {hw::PORT_LPT1});
        if (s.size() > 4) p->fail("serial", "at most 4 serial ports");
        if (l.size() > 3) p->fail("parallel", "at most 3 parallel ports");
        c.serial.assign(s.begin(), s.end());
        c.parallel.assign(l.begin(), l.end());
    }
}
}  // namespace

MachineConfig parse_machine_config(std::string_view text, const std::filesystem::path& name) {
    MachineConfig c;
    c.file = name;
    if (auto plain = read_plain_toml(text)) {
        // The file as the project writes it: read quickly, its lines kept
        // for messages.
        c.table = std::move(*plain);
        c.text = std::make_shared<const ConfigText>(ConfigText{name.string(), std::string(text), std::nullopt});
    } else {
        const std::string ascii = toml_ascii(text, name.string());
        try {
            c.table = toml::parse(ascii, name.string());
        } catch (const toml::parse_error& e) {
            throw MachineError(name.string() + ":" + std::to_string(e.source().begin.line) + ": " +
                               std::string(e.description()));
        }
    }
    ConfigTable root = c.root();
    check_sections(root);
    read_board(root, c);
    read_video(root, c);
    read_display_switch(root, c);
    read_bios(root, c);
    read_memory_and_ports(root, c);
    return c;
}

MachineConfig load_machine_config(const std::filesystem::path& file) {
    std::string text;
    try {
        text = read_machine_file(file);
    } catch (const MachineError&) {
        // What is there instead of a machine description, named as such
        // (asked of the host only when the read failed).
        std::error_code dec;
        if (std::filesystem::is_directory(file, dec))
            throw MachineError(file.string() + ": is a directory, not a machine description");
        std::error_code ec;
        if (!std::filesystem::exists(std::filesystem::symlink_status(file, ec)))
            throw MachineError(file.string() + ": no such file (not a machine directory?)");
        throw;
    }
    return parse_machine_config(text, file);
}

}  // namespace pc
