#include "screen_file.h"

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

namespace harness {

namespace fs = std::filesystem;

namespace {

constexpr int ROWS = pc::Video::ROWS, COLS = pc::Video::COLS;
const char* const NUL_GLYPH = "\xE2\x90\x80";  // U+2400, not a code page 437 glyph

std::string trim(const std::string& s) {
    const size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos) return "";
    const size_t b = s.find_last_not_of(" \t\r");
    return s.substr(a, b - a + 1);
}

// Drops a # comment outside double quotes.
std::string strip_comment(const std::string& s) {
    bool quoted = false;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && quoted) ++i;
        else if (s[i] == '"') quoted = !quoted;
        else if (s[i] == '#' && !quoted) return s.substr(0, i);
    }
    return s;
}

std::vector<std::string> words(const std::string& s) {
    std::istringstream in(s);
    std::vector<std::string> w;
    for (std::string t; in >> t;) w.push_back(t);
    return w;
}

long number(const std::string& s, const std::string& what) {
    size_t used = 0;
    long v = 0;
    try {
        v = std::stol(s, &used, 0);
    } catch (const std::exception&) {
        used = 0;
    }
    if (s.empty() || used != s.size()) throw std::runtime_error(what + ": not a number: '" + s + "'");
    return v;
}

std::string glyph(uint8_t ch) { return ch == 0 ? NUL_GLYPH : pc::cp437_utf8(ch); }

// Glyph -> code page 437 byte.
const std::map<std::string, uint8_t>& glyph_bytes() {
    static const std::map<std::string, uint8_t> m = [] {
        std::map<std::string, uint8_t> g;
        for (int c = 0; c < 256; ++c)
            if (!g.emplace(glyph(uint8_t(c)), uint8_t(c)).second)
                throw std::logic_error("two bytes share the glyph " + glyph(uint8_t(c)));
        return g;
    }();
    return m;
}

// One character for each attribute: the two most common fixed, the others
// lettered in order of first appearance.
struct Legend {
    std::map<uint8_t, char> code;
    std::map<char, uint8_t> attr;
    Legend() {
        add(0x07, '.');
        add(0x70, '#');
    }
    void add(uint8_t a, char c) {
        code[a] = c;
        attr[c] = a;
    }
    char of(uint8_t a) {
        static const std::string spare =
            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-*=%&@$~^:;!?<>()[]{}";
        auto it = code.find(a);
        if (it != code.end()) return it->second;
        for (char c : spare)
            if (!attr.count(c)) {
                add(a, c);
                return c;
            }
        throw std::runtime_error("more attributes on one screen than legend characters");
    }
    std::string line() const {
        std::string s;
        char buf[8];
        for (auto [c, a] : attr) {
            std::snprintf(buf, sizeof buf, "%c=%02X", c, a);
            s += (s.empty() ? "" : " ") + std::string(buf);
        }
        return s;
    }
};

std::string row_label(int r) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%2d|", r);
    return buf;
}

std::string text_row(const pc::Screen& s, int r) {
    std::string t;
    for (int c = 0; c < COLS; ++c) t += glyph(s[size_t(r * COLS + c)].ch);
    return t;
}

std::string attr_row(const pc::Screen& s, int r, Legend& l) {
    std::string t;
    for (int c = 0; c < COLS; ++c) t += l.of(s[size_t(r * COLS + c)].attr);
    return t;
}

// Splits "NN|...|" into the row number and what is between the bars.
std::pair<int, std::string> split_row(const std::string& line, int want) {
    const size_t bar = line.find('|');
    if (bar == std::string::npos || line.size() < bar + 2 || line.back() != '|')
        throw std::runtime_error("row " + std::to_string(want) + ": expected 'NN|...|', found '" + line + "'");
    const int n = int(number(trim(line.substr(0, bar)), "row number"));
    if (n != want) throw std::runtime_error("expected row " + std::to_string(want) + ", found row " + std::to_string(n));
    return {n, line.substr(bar + 1, line.size() - bar - 2)};
}

std::string marks(const std::vector<bool>& differ) {
    std::string m(12, ' ');
    for (bool d : differ) m += d ? '^' : ' ';
    while (!m.empty() && m.back() == ' ') m.pop_back();
    return m;
}

}  // namespace

ScreenCase read_case(const fs::path& file) {
    std::ifstream in(file);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    ScreenCase c;
    bool in_script = false;
    int n = 0;
    for (std::string line; std::getline(in, line);) {
        ++n;
        if (in_script) {
            c.script += line + "\n";
            continue;
        }
        const std::string t = trim(strip_comment(line));
        if (t == "---") {
            in_script = true;
        } else if (t.rfind("program ", 0) == 0) {
            c.program = trim(t.substr(8));
        } else if (!t.empty()) {
            c.setup.push_back(t);
        }
    }
    if (!in_script) throw std::runtime_error(file.string() + ": no '---' line before the key script");
    if (c.program.empty()) throw std::runtime_error(file.string() + ": no 'program' line");
    return c;
}

RunResult run_case(const ScreenCase& c) {
    pc::NewOptions opt;
    for (const std::string& line : c.setup) {
        const auto w = words(line);
        if (w[0] != "machine") continue;
        for (size_t i = 1; i < w.size(); ++i) {
            const size_t eq = w[i].find('=');
            const std::string k = w[i].substr(0, eq), v = eq == std::string::npos ? "" : w[i].substr(eq + 1);
            if (k == "board") opt.board = int(number(v, k));
            else if (k == "cpu") opt.cpu = v;
            else if (k == "bios_date") opt.bios_date = v;
            else if (k == "video") opt.video = v;
            else if (k == "display_switch") opt.display_switch = v;
            else if (k == "fda") opt.fda = pc::DisketteDriveType(number(v, k));
            else if (k == "fdb") opt.fdb = pc::DisketteDriveType(number(v, k));
            else if (k == "hd0") opt.hd0 = int(number(v, k));
            else if (k == "hd1") opt.hd1 = int(number(v, k));
            else if (k == "base_kb") opt.base_kb = int(number(v, k));
            else if (k == "ext_kb") opt.ext_kb = int(number(v, k));
            else if (k == "fpu") opt.fpu = true;
            else if (k == "blank_disks") opt.blank_disks = true;
            else throw std::runtime_error("machine: unknown option '" + k + "'");
        }
    }
    TempMachine tm(opt);
    for (const std::string& line : c.setup) {
        const auto w = words(line);
        if (w[0] == "machine") continue;
        if (w[0] == "cmos") {
            if (w.size() == 2 && w[1] == "sample") {
                const pc::CmosBytes b = sample_cmos();
                std::vector<std::pair<int, uint8_t>> all;
                for (int r = 0; r < 128; ++r) all.emplace_back(r, b[size_t(r)]);
                tm.set_cmos(all);
                continue;
            }
            for (size_t i = 1; i < w.size(); ++i) {
                // REG=VALUE, or REG^=BITS and REG+=N on the byte as it is.
                const size_t eq = w[i].find('=');
                if (eq == std::string::npos || eq == 0) throw std::runtime_error("cmos: expected REG=VALUE, not '" + w[i] + "'");
                const char op = (w[i][eq - 1] == '^' || w[i][eq - 1] == '+') ? w[i][eq - 1] : '=';
                const long reg = number(w[i].substr(0, op == '=' ? eq : eq - 1), "cmos register");
                const long v = number(w[i].substr(eq + 1), "cmos value");
                if (reg < 0 || reg > 127 || v < 0 || v > 255) throw std::runtime_error("cmos: out of range: " + w[i]);
                const uint8_t old = tm.cmos(int(reg));
                tm.set_cmos(int(reg), op == '^' ? uint8_t(old ^ v) : op == '+' ? uint8_t(old + v) : uint8_t(v));
            }
        } else if (w[0] == "checksums" && w.size() == 2 && (w[1] == "standard" || w[1] == "extended")) {
            tm.fix_checksums(w[1] == "extended");
        } else if (w[0] == "toml" && w.size() >= 3) {
            const size_t at = line.find(w[1], 4) + w[1].size();
            tm.set_toml(w[1], trim(line.substr(at)));
        } else if (w[0] == "partition" && w.size() == 7) {
            std::map<std::string, long> v;
            for (size_t i = 2; i < w.size(); ++i) {
                const size_t eq = w[i].find('=');
                if (eq == std::string::npos) throw std::runtime_error("partition: expected KEY=VALUE, not '" + w[i] + "'");
                v[w[i].substr(0, eq)] = number(w[i].substr(eq + 1), w[i].substr(0, eq));
            }
            for (const char* k : {"heads", "spt", "sys", "first", "count"})
                if (!v.count(k)) throw std::runtime_error(std::string("partition: no ") + k + "=");
            write_sector(tm.dir() / (w[1] + ".img"), 0,
                         boot_record({{uint8_t(v["sys"]), uint32_t(v["first"]), uint32_t(v["count"])}},
                                     uint32_t(v["heads"]), uint32_t(v["spt"])));
        } else {
            throw std::runtime_error("unknown set-up line '" + line + "'");
        }
    }
    return run_script(tm.dir(), c.program, c.script);
}

std::string golden_text(const RunResult& r) {
    std::ostringstream o;
    const char* ended = r.script_end    ? "script"
                        : r.restarted   ? "restart"
                        : r.powered_off ? "power-off"
                        : r.refused     ? "refused"
                                        : "exit";
    o << "ended: " << ended << "\n";
    o << "exit code: " << r.exit_code << "\n";
    o << "status: " << r.status << "\n";
    if (!r.error.empty()) o << "error: " << r.error << "\n";
    o << "cursor: " << r.cursor_row << " " << r.cursor_col << (r.cursor_visible ? " visible" : " hidden") << "\n";
    o << "video mode: " << int(r.video_mode) << "\n";
    o << "beeps: " << r.beeps << "\n";
    for (const std::string& c : r.commands) o << "command: [" << c << "]\n";
    o << "text:\n";
    for (int row = 0; row < ROWS; ++row) o << row_label(row) << text_row(r.cells, row) << "|\n";
    Legend l;
    std::string rows;
    for (int row = 0; row < ROWS; ++row) rows += row_label(row) + attr_row(r.cells, row, l) + "|\n";
    o << "attributes: " << l.line() << "\n" << rows;
    return o.str();
}

Golden parse_golden(const std::string& text) {
    Golden g;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line) && line != "text:") {
        const size_t colon = line.find(": ");
        if (colon == std::string::npos) throw std::runtime_error("expected 'field: value', found '" + line + "'");
        g.fields.emplace_back(line.substr(0, colon), line.substr(colon + 2));
    }
    if (line != "text:") throw std::runtime_error("no 'text:' line");
    const auto& bytes = glyph_bytes();
    for (int row = 0; row < ROWS; ++row) {
        if (!std::getline(in, line)) throw std::runtime_error("the text ends before row " + std::to_string(row));
        const std::string t = split_row(line, row).second;
        int col = 0;
        for (size_t i = 0; i < t.size(); ++col) {
            size_t n = 1;
            const unsigned char b = static_cast<unsigned char>(t[i]);
            if (b >= 0xF0) n = 4;
            else if (b >= 0xE0) n = 3;
            else if (b >= 0xC0) n = 2;
            auto it = bytes.find(t.substr(i, n));
            if (it == bytes.end() || col >= COLS)
                throw std::runtime_error("row " + std::to_string(row) + ": not 80 code page 437 glyphs");
            g.cells[size_t(row * COLS + col)].ch = it->second;
            i += n;
        }
        if (col != COLS) throw std::runtime_error("row " + std::to_string(row) + ": " + std::to_string(col) + " glyphs, not 80");
    }
    if (!std::getline(in, line) || line.rfind("attributes:", 0) != 0)
        throw std::runtime_error("no 'attributes:' line after the text");
    std::map<char, uint8_t> legend;
    for (const std::string& w : words(line.substr(11))) {
        if (w.size() < 3 || w[1] != '=') throw std::runtime_error("bad legend entry '" + w + "'");
        legend[w[0]] = uint8_t(number("0x" + w.substr(2), "attribute"));
    }
    for (int row = 0; row < ROWS; ++row) {
        if (!std::getline(in, line)) throw std::runtime_error("the attributes end before row " + std::to_string(row));
        const std::string t = split_row(line, row).second;
        if (int(t.size()) != COLS) throw std::runtime_error("attribute row " + std::to_string(row) + " is not 80 wide");
        for (int col = 0; col < COLS; ++col) {
            auto it = legend.find(t[size_t(col)]);
            if (it == legend.end()) throw std::runtime_error("attribute row " + std::to_string(row) + ": '" +
                                                             t[size_t(col)] + "' is not in the legend");
            g.cells[size_t(row * COLS + col)].attr = it->second;
        }
    }
    return g;
}

std::string compare_golden(const Golden& want, const RunResult& got_run) {
    const Golden got = parse_golden(golden_text(got_run));
    std::ostringstream o;
    const size_t n = std::max(want.fields.size(), got.fields.size());
    for (size_t i = 0; i < n; ++i) {
        const std::string w = i < want.fields.size() ? want.fields[i].first + ": " + want.fields[i].second : "(none)";
        const std::string g = i < got.fields.size() ? got.fields[i].first + ": " + got.fields[i].second : "(none)";
        if (w != g) o << "expected  " << w << "\n     got  " << g << "\n";
    }
    Legend l;  // the expected screen's codes first, then any new ones
    for (int row = 0; row < ROWS; ++row) attr_row(want.cells, row, l);
    for (int row = 0; row < ROWS; ++row) {
        std::vector<bool> text_differs(COLS), attr_differs(COLS);
        bool any_text = false, any_attr = false;
        for (int c = 0; c < COLS; ++c) {
            const pc::Cell& a = want.cells[size_t(row * COLS + c)];
            const pc::Cell& b = got.cells[size_t(row * COLS + c)];
            any_text |= text_differs[size_t(c)] = a.ch != b.ch;
            any_attr |= attr_differs[size_t(c)] = a.attr != b.attr;
        }
        if (any_text)
            o << "row " << row << " text\n  expected |" << text_row(want.cells, row) << "|\n       got |"
              << text_row(got.cells, row) << "|\n" << marks(text_differs) << "\n";
        if (any_attr) {
            const std::string ws = attr_row(want.cells, row, l), gs = attr_row(got.cells, row, l);
            o << "row " << row << " attributes\n  expected |" << ws << "|\n       got |" << gs << "|\n"
              << marks(attr_differs) << "\n";
        }
    }
    const std::string report = o.str();
    if (report.empty()) return "";
    // Print the legend only once every code in the report is in it.
    return report + "attribute legend: " + l.line() + "\n";
}

}  // namespace harness
