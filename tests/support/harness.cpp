#include "harness.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "pc/events.h"
#include "pc/rtc.h"
#include "programs.h"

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
    b[0x2E] = uint8_t(s >> 8);
    b[0x2F] = uint8_t(s);
    if (extended) {
        uint16_t e = pc::cmos_extended_sum(b);
        b[0x7E] = uint8_t(e >> 8);
        b[0x7F] = uint8_t(e);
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

}  // namespace harness
