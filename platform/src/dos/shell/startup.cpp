// DOS starting from a drive: the checks of the boot drive, CONFIG.SYS with
// its device drivers (our ANSI.SYS and RAMDRIVE.SYS), then COMMAND.COM with
// AUTOEXEC.BAT and the prompt.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "dos/shell/text.h"
#include "pc/config.h"
#include "pc/dos.h"
#include "pc/drives.h"
#include "pc/fat.h"
#include "pc/hw/bda.h"
#include "pc/hw/disk_status.h"
#include "pc/machine.h"
#include "pc/memory.h"
#include "pc/regs.h"
#include "pc/shell.h"

namespace pc {

namespace {

bool parse_number(const std::string& s, long& out) {
    if (s.empty() || s.size() > 6) return false;
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    out = std::stol(s);
    return true;
}

// Sectors in the machine's memory: what a RAM drive holds.
class MemorySectors : public BlockDevice {
public:
    explicit MemorySectors(uint32_t sectors) : data_(size_t(sectors) * SECTOR_SIZE, 0) {}
    uint32_t sector_count() const override { return uint32_t(data_.size() / SECTOR_SIZE); }
    int read(uint32_t lba, uint32_t count, uint8_t* buffer) override {
        if (lba >= sector_count() || count > sector_count() - lba) return hw::BIOS_DISK_NOT_FOUND;
        std::memcpy(buffer, data_.data() + size_t(lba) * SECTOR_SIZE, size_t(count) * SECTOR_SIZE);
        return 0;
    }
    int write(uint32_t lba, uint32_t count, const uint8_t* buffer) override {
        if (lba >= sector_count() || count > sector_count() - lba) return hw::BIOS_DISK_NOT_FOUND;
        std::memcpy(data_.data() + size_t(lba) * SECTOR_SIZE, buffer, size_t(count) * SECTOR_SIZE);
        return 0;
    }

private:
    std::vector<uint8_t> data_;
};

// The largest CONFIG.SYS read; a bigger file is not a configuration.
constexpr size_t CONFIG_MAX = 16 * 1024;

// What DOS itself and COMMAND.COM take of the base memory, in KB; a RAM
// drive in base memory must leave 64 KB for programs beyond that.
constexpr uint32_t DOS_KB = 96;
constexpr uint32_t PROGRAM_KB = 64;

// One line of CONFIG.SYS on the console.
void say(DosSystem& dos, const std::string& s) {
    std::string t = s + "\r\n";
    dos.console_write(t.data(), t.size());
}

// CONFIG.SYS's text, up to its Ctrl-Z: only text bytes (tabs, line ends and
// form feeds allowed).
bool is_config_text(const std::string& text) {
    for (unsigned char c : text)
        if (c < 0x20 && c != '\t' && c != '\r' && c != '\n' && c != '\f') return false;
    return true;
}

// A line "KEY=value" or "KEY value": the key upper-cased, the value
// trimmed.  False for a blank line.
bool split_config_line(const std::string& line, std::string& key, std::string& value) {
    size_t b = line.find_first_not_of(" \t\f");
    if (b == std::string::npos) return false;
    size_t k = b;
    while (k < line.size() && line[k] != ' ' && line[k] != '\t' && line[k] != '=') ++k;
    key = upper(line.substr(b, k - b));
    size_t v = line.find_first_not_of(" \t=", k);
    value = v == std::string::npos ? "" : trim(line.substr(v));
    return true;
}

// A number lo..hi into `into`; false (and `into` as it was) otherwise.
bool config_number(const std::string& value, long lo, long hi, int& into) {
    long n = 0;
    if (!parse_number(value, n) || n < lo || n > hi) return false;
    into = int(n);
    return true;
}

// SHELL=...: only our own COMMAND.COM runs; /E:n (160-32768, rounded down
// to 16 bytes) sizes its environment, anything else is ignored.
void config_shell(Shell& shell, const std::string& value) {
    std::string u = upper(value);
    size_t sw = u.find("/E:");
    long bytes = 0;
    if (sw == std::string::npos) return;
    size_t e2 = u.find_first_not_of("0123456789", sw + 3);
    if (parse_number(u.substr(sw + 3, e2 - sw - 3), bytes) && bytes >= 160 && bytes <= 32768)
        shell.set_env_size(size_t(bytes) / 16 * 16);
}

// RAMDRIVE.SYS [size [sector size [entries]]] [/E | /A]: what follows the
// driver's name on its DEVICE= line.
struct RamDriveArgs {
    std::vector<long> numbers;
    bool extended = false, expanded = false, bad = false;

    // KB, 16 to 4096 (64 when not given).
    long kb() const { return std::clamp(numbers.size() > 0 ? numbers[0] : 64L, 16L, 4096L); }
    // Root directory entries, 2 to 1024 (64 when not given).  The sector
    // size (the second number) is not used: the machine's block devices
    // have 512-byte sectors.
    long entries() const { return std::clamp(numbers.size() > 2 ? numbers[2] : 64L, 2L, 1024L); }
};

RamDriveArgs parse_ram_drive_args(const std::string& args) {
    RamDriveArgs out;
    std::string w;
    for (char c : upper(args) + " ") {
        if (c == ' ' || c == '\t' || c == '/') {
            if (!w.empty()) {
                long n = 0;
                if (w == "/E")
                    out.extended = true;
                else if (w == "/A")
                    out.expanded = true;
                else if (w[0] != '/' && parse_number(w, n))
                    out.numbers.push_back(n);
                else
                    out.bad = true;
            }
            w = c == '/' ? "/" : "";
            continue;
        }
        w.push_back(c);
    }
    return out;
}

// Whether `kb` more fit: extended memory as the machine has it, or base
// memory above what DOS and the programs need, less the RAM drives there.
bool ram_drive_fits(Machine& m, const DosConfig& config, uint32_t kb, bool extended) {
    uint32_t used_ext = 0, used_base = 0;
    for (const auto& r : config.ram_drives) (r.extended ? used_ext : used_base) += r.kb;
    uint32_t ext = uint32_t(std::max(0, m.config().ext_kb));
    uint32_t base = m.mem().rw(hw::BDA_SEG, hw::BDA_MEMORY_KB);
    return extended ? used_ext + kb <= ext : used_base + kb + DOS_KB + PROGRAM_KB <= base;
}

// Sectors per cluster of a RAM drive: doubled until fewer than 4000
// clusters.
uint8_t ram_drive_cluster(uint32_t sectors) {
    uint8_t spc = 1;
    while (sectors / spc >= 4000) spc = uint8_t(spc * 2);
    return spc;
}

// The RAM drive's volume: a fixed-disk layout of one 32-sector head,
// labelled RAMDRIVE.
fat::FatError lay_out_ram_drive(BlockDevice& dev, uint8_t spc, long entries, fat::Stamp now) {
    fat::FormatOptions opt;
    opt.fixed_disk = true;
    opt.root_entries = uint16_t(entries);
    opt.sectors_per_cluster = spc;
    opt.sectors_per_track = 32;
    opt.heads = 1;
    opt.label = "RAMDRIVE";
    opt.stamp = now;
    fat::FormatResult fr;
    return fat::format(dev, opt, &fr);
}

}  // namespace

void DosSystem::halt(const std::string& message) {
    std::string text = "\r\n" + message + "\r\n";
    console_write(text.data(), text.size());
    // DOS never started: the machine waits for a restart or to be switched
    // off (the keys go nowhere).
    for (;;) {
        Regs r;
        r.ax = 0x0000;
        m_.interrupt(0x16, r);
    }
}

void DosSystem::boot(char letter) {
    MachineBinding bind(m_);
    int drive = std::toupper(static_cast<unsigned char>(letter)) - 'A';
    std::string d(1, char('A' + std::clamp(drive, 0, 25)));

    // A fresh start: nothing of an earlier one survives.
    config_ = DosConfig{};
    ansi_escape_ = false;
    ansi_attr_ = 0x07;
    saved_row_ = saved_col_ = 0;
    drives_->remove_memory_drives();
    drives_->rescan();
    redirect_stdin(-1);
    for (int i = 0; i < 26; ++i) drives_->set_cwd(i, "");
    shell_->reset(true, d + ":\\COMMAND.COM");

    if (drive < 0 || drive > 25 || !drives_->valid(drive))
        halt("Drive " + d + ": does not exist; DOS cannot start from it.");
    drives_->set_current(drive);

    // The boot drive: a volume whose root directory can be read and holds
    // COMMAND.COM.
    fat::FatError err = fat::FatError::None;
    std::string detail;
    auto vol = drives_->mount(drive, err, &detail);
    if (!vol)
        halt("Cannot start DOS from drive " + d + ": " + (detail.empty() ? fat::message(err) : detail) +
             ".\r\nBad or missing Command Interpreter");
    std::vector<fat::DirEntry> root;
    err = vol->list("", "", root);
    if (err != fat::FatError::None)
        halt("Cannot start DOS from drive " + d + ": the root directory cannot be read (" +
             (err == fat::FatError::Corrupt ? vol->detail() : fat::message(err)) +
             ").\r\nBad or missing Command Interpreter");
    fat::DirEntry command;
    if (vol->stat("COMMAND.COM", command) != fat::FatError::None || command.is_dir() || command.is_label())
        halt("Bad or missing Command Interpreter\r\n(no COMMAND.COM in the root directory of drive " + d +
             ":)");
    fat::DirEntry autoexec;
    bool has_autoexec = vol->stat("AUTOEXEC.BAT", autoexec) == fat::FatError::None && !autoexec.is_dir() &&
                        !autoexec.is_label();
    vol.reset();

    read_config_sys(drive);
    drives_->set_current(drive);
    shell_->primary(has_autoexec ? d + ":\\AUTOEXEC.BAT" : "");
}

// CONFIG.SYS of the boot drive's root, up to its Ctrl-Z; false (after a
// line on why, unless there is none) when it is not used.
bool DosSystem::config_text(int drive, std::string& text) {
    fat::FatError err = fat::FatError::None;
    auto vol = drives_->mount(drive, err);
    if (!vol) return false;
    fat::DirEntry e;
    if (vol->stat("CONFIG.SYS", e) != fat::FatError::None || e.is_dir() || e.is_label()) return false;
    if (e.size > CONFIG_MAX) {
        say(*this, "CONFIG.SYS is too large to be a configuration file; it is not used");
        return false;
    }
    std::vector<uint8_t> data;
    err = vol->read_file("CONFIG.SYS", data);
    if (err != fat::FatError::None) {
        say(*this, std::string("CONFIG.SYS cannot be read (") +
                       (err == fat::FatError::Corrupt ? vol->detail() : fat::message(err)) + "); it is not used");
        return false;
    }
    vol.reset();
    text.assign(data.begin(), std::find(data.begin(), data.end(), uint8_t(0x1A)));
    if (is_config_text(text)) return true;
    say(*this, "CONFIG.SYS is not a text file; it is not used");
    return false;
}

void DosSystem::read_config_sys(int drive) {
    std::string text;
    if (!config_text(drive, text)) return;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find_first_of("\r\n", at);
        if (end == std::string::npos) end = text.size();
        std::string key, value;
        if (split_config_line(text.substr(at, end - at), key, value) && !config_command(drive, key, value))
            say(*this, "Unrecognized command in CONFIG.SYS");
        at = end + 1;
    }
}

bool DosSystem::config_command(int drive, const std::string& key, const std::string& value) {
    const std::string u = upper(value);
    if (key == "FILES") return config_number(value, 8, 255, config_.files);
    if (key == "BUFFERS") return config_number(value, 1, 99, config_.buffers);
    if (key == "DEVICE") {
        config_device(drive, value);
        return true;
    }
    if (key == "BREAK") {
        if (u != "ON" && u != "OFF") return false;
        config_.break_check = u == "ON";
        return true;
    }
    if (key == "LASTDRIVE") {
        if (u.size() != 1 || u[0] < 'A' || u[0] > 'Z') return false;
        config_.lastdrive = u[0];
        return true;
    }
    if (key == "SHELL") {
        config_shell(*shell_, value);
        return true;
    }
    // Settings this machine has no use for; DOS accepts them.
    return key == "FCBS" || key == "STACKS" || key == "COUNTRY" || key == "DRIVPARM";
}

void DosSystem::config_device(int drive, const std::string& value) {
    size_t cut = value.find_first_of(" \t/");
    std::string file = upper(value.substr(0, cut));
    std::string args = cut == std::string::npos ? "" : value.substr(cut);
    if (file.empty()) {
        say(*this, "Unrecognized command in CONFIG.SYS");
        return;
    }
    // Paths are taken from the root of the boot drive.
    drives_->set_current(drive);
    int d = 0;
    std::string path;
    fat::FatError err = fat::FatError::None;
    fat::DirEntry e;
    bool found = false;
    if (drives_->resolve(file, d, path) && drives_->valid(d) && !path.empty()) {
        auto vol = drives_->mount(d, err);
        found = vol && vol->stat(path, e) == fat::FatError::None && !e.is_dir() && !e.is_label();
    }
    if (!found) {
        say(*this, "Bad or missing " + file);
        return;
    }
    std::string shown = std::string(1, char('A' + d)) + ":\\" + path;
    std::string leaf = path.substr(path.rfind('\\') == std::string::npos ? 0 : path.rfind('\\') + 1);
    if (leaf == "ANSI.SYS") {
        config_.ansi = true;
        return;
    }
    if (leaf == "RAMDRIVE.SYS") {
        load_ram_drive(shown, args);
        return;
    }
    say(*this, "Device driver " + shown + " not loaded: not one of this machine's drivers");
}

void DosSystem::load_ram_drive(const std::string& shown, const std::string& args) {
    const RamDriveArgs ra = parse_ram_drive_args(args);
    if (ra.bad || ra.numbers.size() > 3) {
        say(*this, "RAMDRIVE: invalid parameter in " + shown + "; RAM drive not installed");
        return;
    }
    if (ra.expanded) {
        say(*this, "RAMDRIVE: no expanded memory in this machine; RAM drive not installed");
        return;
    }
    const long kb = ra.kb(), entries = ra.entries();
    if (!ram_drive_fits(m_, config_, uint32_t(kb), ra.extended)) {
        say(*this, std::string("RAMDRIVE: not enough ") + (ra.extended ? "extended" : "base") + " memory for " +
                       std::to_string(kb) + " KB; RAM drive not installed");
        return;
    }
    const uint32_t sectors = uint32_t(kb) * 2;
    const uint8_t spc = ram_drive_cluster(sectors);
    auto dev = std::make_unique<MemorySectors>(sectors);
    if (fat::FatError err = lay_out_ram_drive(*dev, spc, entries, drives_->now()); err != fat::FatError::None) {
        say(*this, std::string("RAMDRIVE: cannot lay out the RAM drive (") + fat::message(err) + ")");
        return;
    }
    int drive = drives_->add_memory_drive(std::move(dev));
    if (drive < 0) {
        say(*this, "RAMDRIVE: no drive letter left; RAM drive not installed");
        return;
    }
    const long root_entries = (entries + 15) / 16 * 16;
    config_.ram_drives.push_back({drive, uint32_t(kb), ra.extended, uint16_t(root_entries)});
    char line[160];
    std::snprintf(line, sizeof line,
                  "\r\nRAMDRIVE: RAM drive %c: of %ld KB in %s memory\r\n"
                  "    %u-byte sectors, %u sector(s) per cluster, %ld directory entries\r\n",
                  char('A' + drive), kb, ra.extended ? "extended" : "base", unsigned(SECTOR_SIZE), unsigned(spc),
                  root_entries);
    console_write(line, std::strlen(line));
}

}  // namespace pc
