#include "harness.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>
#include <toml++/toml.h>

#include "pc/events.h"
#include "pc/rtc.h"
#include "programs.h"

namespace hw = pc::hw;

namespace harness {

namespace fs = std::filesystem;

TempDir::TempDir() {
    fs::path base = QEVPC_TEST_TMP;
    fs::create_directories(base);
    std::string templ = (base / "m-XXXXXX").string();
    if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed under " + base.string());
    path_ = templ;
}

TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

TempMachine::TempMachine() : TempMachine(pc::NewOptions{}) {}

TempMachine::TempMachine(const std::function<void(pc::NewOptions&)>& adjust)
    : TempMachine([&] {
          pc::NewOptions o;
          adjust(o);
          return o;
      }()) {}

TempMachine::TempMachine(const pc::NewOptions& opt) : dir_(tmp_.path() / "machine"), opt_(opt) {
    pc::create_machine(dir_, opt_);
}

std::array<uint8_t, 128> TempMachine::cmos() const { return pc::Rtc::load_file(dir_ / "cmos.bin"); }

uint8_t TempMachine::cmos(int reg) const { return cmos().at(size_t(reg)); }

void TempMachine::set_cmos(int reg, uint8_t value) { set_cmos({{reg, value}}); }

void TempMachine::set_cmos(const std::vector<std::pair<int, uint8_t>>& values) {
    auto b = cmos();
    for (auto [reg, v] : values) b.at(size_t(reg)) = v;
    pc::Rtc::save_file(dir_ / "cmos.bin", b);
}

void TempMachine::fix_checksums(bool extended) {
    auto b = cmos();
    uint16_t s = pc::cmos_standard_sum(b);
    b[hw::CMOS_CHECKSUM_HI] = uint8_t(s >> 8);
    b[hw::CMOS_CHECKSUM_LO] = uint8_t(s);
    if (extended) {
        uint16_t e = pc::cmos_extended_sum(b);
        b[hw::CMOS_EXT_CHECKSUM_HI] = uint8_t(e >> 8);
        b[hw::CMOS_EXT_CHECKSUM_LO] = uint8_t(e);
    }
    pc::Rtc::save_file(dir_ / "cmos.bin", b);
}

std::string TempMachine::read_file(const fs::path& rel) const {
    std::ifstream in(dir_ / rel, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + (dir_ / rel).string());
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void TempMachine::write_file(const fs::path& rel, const std::string& text) const {
    std::ofstream out(dir_ / rel, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + (dir_ / rel).string());
}

void TempMachine::set_toml(const std::string& table, const std::string& lines) const {
    harness::set_toml(dir_ / "machine.toml", table, lines);
}

void set_toml(const fs::path& file, const std::string& table, const std::string& lines) {
    toml::table doc;
    toml::table add;
    try {
        doc = toml::parse_file(file.string());
        add = toml::parse(lines);
    } catch (const toml::parse_error& e) {
        throw std::runtime_error("set_toml " + file.string() + " [" + table + "]: " + std::string(e.description()));
    }
    toml::table* at = &doc;
    for (size_t from = 0; from <= table.size();) {
        const size_t dot = std::min(table.find('.', from), table.size());
        const std::string name = table.substr(from, dot - from);
        if (name.empty()) throw std::runtime_error("set_toml: bad table name '" + table + "'");
        toml::node* n = at->get(name);
        if (!n) n = &at->insert(name, toml::table{}).first->second;
        at = n->as_table();
        if (!at) throw std::runtime_error("set_toml: '" + name + "' of '" + table + "' is not a table");
        from = dot + 1;
    }
    for (auto&& [key, value] : add) at->insert_or_assign(key, value);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << doc << "\n";
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

pc::CmosBytes sample_cmos() {
    pc::CmosBytes b{};
    b[hw::RTC_SECONDS] = 0x30;  // 10:20:30
    b[hw::RTC_MINUTES] = 0x20;
    b[hw::RTC_HOURS] = 0x10;
    b[hw::RTC_DAY_OF_WEEK] = 0x02;  // Monday 12/15/87
    b[hw::RTC_DAY_OF_MONTH] = 0x15;
    b[hw::RTC_MONTH] = 0x12;
    b[hw::RTC_YEAR] = 0x87;
    b[hw::RTC_STATUS_A] = 0x26;
    b[hw::RTC_STATUS_B] = 0x02;
    b[hw::RTC_STATUS_D] = 0x80;
    b[hw::CMOS_DISKETTE_TYPES] = 0x24;  // 1.2M A:, 1.44M B:
    b[hw::CMOS_EQUIPMENT_INFO] = 0x61;  // two diskette drives, 80-column colour
    b[hw::CMOS_MEM_BASE_LOW] = 0x80;  // 640K base
    b[hw::CMOS_MEM_BASE_HIGH] = 0x02;
    b[hw::CMOS_MEM_EXTMEM_LOW] = 0x00;  // 1024K extended
    b[hw::CMOS_MEM_EXTMEM_HIGH] = 0x04;
    b[hw::RTC_CENTURY] = 0x19;
    b[hw::CMOS_INFO_FLAGS] = 0x80;
    b[hw::CMOS_EXT_CONFIG] = 0x01;  // maximum speed, BIOS shadowing on
    b[hw::CMOS_EXT_VIDEO] = 0x01;  // video shadowing LUM
    return b;
}

std::array<uint8_t, 3> chs(uint32_t lba, uint32_t heads, uint32_t spt) {
    const uint32_t cyl = lba / (heads * spt);
    const uint32_t head = (lba / spt) % heads;
    const uint32_t sec = lba % spt + 1;
    return {uint8_t(head), uint8_t(sec | ((cyl >> 2) & 0xC0)), uint8_t(cyl)};
}

std::vector<uint8_t> boot_record(const std::vector<Part>& parts, uint32_t heads, uint32_t spt) {
    std::vector<uint8_t> s(512, 0);
    for (size_t i = 0; i < parts.size() && i < 4; ++i) {
        const Part& p = parts[i];
        if (p.sys == 0) continue;
        uint8_t* e = s.data() + 0x1BE + 16 * i;
        e[0] = p.boot;
        auto a = chs(p.first, heads, spt);
        auto b = chs(p.first + p.count - 1, heads, spt);
        e[1] = a[0], e[2] = a[1], e[3] = a[2];
        e[4] = p.sys;
        e[5] = b[0], e[6] = b[1], e[7] = b[2];
        for (int k = 0; k < 4; ++k) e[8 + k] = uint8_t(p.first >> (8 * k));
        for (int k = 0; k < 4; ++k) e[12 + k] = uint8_t(p.count >> (8 * k));
    }
    s[510] = 0x55;
    s[511] = 0xAA;
    return s;
}

void write_sector(const fs::path& image, uint32_t lba, const std::vector<uint8_t>& s) {
    std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(std::streamoff(lba) * 512);
    f.write(reinterpret_cast<const char*>(s.data()), std::streamsize(s.size()));
    if (!f) throw std::runtime_error("cannot write a sector of " + image.string());
}

std::vector<uint8_t> read_sector(const fs::path& image, uint32_t lba) {
    std::vector<uint8_t> s(512, 0);
    std::ifstream f(image, std::ios::binary);
    f.seekg(std::streamoff(lba) * 512);
    f.read(reinterpret_cast<char*>(s.data()), 512);
    return s;
}

std::string RunResult::text(int row, int col, int len) const {
    std::string s;
    for (int i = 0; i < len && col + i < pc::Video::COLS; ++i) s.push_back(char(ch(row, col + i)));
    return s;
}

std::string RunResult::screen_text(int row) const {
    std::string s;
    for (int c = 0; c < pc::Video::COLS; ++c) s += pc::cp437_utf8(ch(row, c));
    return s;
}

bool RunResult::attrs_are(int row, int col, int count, uint8_t a) const {
    for (int i = 0; i < count; ++i)
        if (col + i >= pc::Video::COLS || attr(row, col + i) != a) return false;
    return true;
}

std::string RunResult::screen() const { return pc::screen_text(cells); }

std::string RunResult::lines() const {
    std::vector<std::string> rows;
    for (int row = 0; row < pc::Video::ROWS; ++row) {
        std::string t = row_text(row);
        while (!t.empty() && t.back() == ' ') t.pop_back();
        rows.push_back(t);
    }
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    std::string out;
    for (const auto& s : rows) out += s + "\n";
    return out;
}

RunResult run_steps(const fs::path& dir, const std::string& command, std::vector<pc::Step> steps) {
    std::ostringstream printed;
    RunResult r;
    static_cast<qevpc::RunOutcome&>(r) = qevpc::run_headless(dir, command, std::move(steps), &printed);
    r.printed = printed.str();
    return r;
}

RunResult run_keys(const fs::path& dir, const std::string& command, const std::string& keys) {
    return run_steps(dir, command, pc::parse_keys(keys));
}

RunResult run_script(const fs::path& dir, const std::string& command, const std::string& script) {
    return run_steps(dir, command, pc::parse_script(script));
}

BoundMachine::BoundMachine(const fs::path& dir, std::vector<pc::Step> steps)
    : machine_(std::make_unique<pc::Machine>(dir, pc::ClockMode::Headless)),
      console_(std::make_unique<pc::HeadlessConsole>(std::move(steps))) {
    qevpc::register_programs(machine_->programs());
    machine_->set_console(console_.get());
    binding_ = std::make_unique<pc::MachineBinding>(*machine_);
}

BoundMachine::~BoundMachine() {
    binding_.reset();
    machine_->set_console(nullptr);
}

void insert_diskette(const fs::path& dir, const std::string& drive, const std::string& image) {
    auto r = run_script(dir, "command", "insert " + drive + " " + image + "\n\"exit\"\nEnter\n");
    EXPECT_TRUE(r.error.empty()) << r.error;
}

}  // namespace harness
