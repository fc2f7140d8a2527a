// DOS starting from a drive: the checks of the boot drive, CONFIG.SYS with
// its device drivers (our ANSI.SYS and RAMDRIVE.SYS), then COMMAND.COM with
// AUTOEXEC.BAT and the prompt.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "pc/config.h"
#include "pc/dos.h"
#include "pc/drives.h"
#include "pc/fat.h"
#include "pc/hw/bda.h"
#include "pc/machine.h"
#include "pc/memory.h"
#include "pc/regs.h"
#include "pc/shell.h"

namespace pc {

namespace {

std::string upper(std::string s) {
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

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
        if (lba >= sector_count() || count > sector_count() - lba) return 0x04;
        std::memcpy(buffer, data_.data() + size_t(lba) * SECTOR_SIZE, size_t(count) * SECTOR_SIZE);
        return 0;
    }
    int write(uint32_t lba, uint32_t count, const uint8_t* buffer) override {
        if (lba >= sector_count() || count > sector_count() - lba) return 0x04;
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

void DosSystem::read_config_sys(int drive) {
    auto say = [this](const std::string& s) {
        std::string t = s + "\r\n";
        console_write(t.data(), t.size());
    };
    fat::FatError err = fat::FatError::None;
    auto vol = drives_->mount(drive, err);
    if (!vol) return;
    fat::DirEntry e;
    if (vol->stat("CONFIG.SYS", e) != fat::FatError::None || e.is_dir() || e.is_label()) return;
    if (e.size > CONFIG_MAX) {
        say("CONFIG.SYS is too large to be a configuration file; it is not used");
        return;
    }
    std::vector<uint8_t> data;
    err = vol->read_file("CONFIG.SYS", data);
    if (err != fat::FatError::None) {
        say(std::string("CONFIG.SYS cannot be read (") +
            (err == fat::FatError::Corrupt ? vol->detail() : fat::message(err)) + "); it is not used");
        return;
    }
    vol.reset();
    std::string text(data.begin(), std::find(data.begin(), data.end(), uint8_t(0x1A)));
    for (unsigned char c : text) {
        if (c < 0x20 && c != '\t' && c != '\r' && c != '\n' && c != '\f') {
            say("CONFIG.SYS is not a text file; it is not used");
            return;
        }
    }

    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find_first_of("\r\n", at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        size_t b = line.find_first_not_of(" \t\f");
        if (b == std::string::npos) continue;
        size_t k = b;
        while (k < line.size() && line[k] != ' ' && line[k] != '\t' && line[k] != '=') ++k;
        std::string key = upper(line.substr(b, k - b));
        size_t v = line.find_first_not_of(" \t=", k);
        std::string value = v == std::string::npos ? "" : trim(line.substr(v));
        long n = 0;
        auto number = [&](long lo, long hi, int& into) {
            if (!parse_number(value, n) || n < lo || n > hi) {
                say("Unrecognized command in CONFIG.SYS");
                return;
            }
            into = int(n);
        };
        if (key == "FILES") {
            number(8, 255, config_.files);
        } else if (key == "BUFFERS") {
            number(1, 99, config_.buffers);
        } else if (key == "DEVICE") {
            config_device(drive, value);
        } else if (key == "BREAK") {
            std::string u = upper(value);
            if (u == "ON" || u == "OFF")
                config_.break_check = u == "ON";
            else
                say("Unrecognized command in CONFIG.SYS");
        } else if (key == "LASTDRIVE") {
            std::string u = upper(value);
            if (u.size() == 1 && u[0] >= 'A' && u[0] <= 'Z')
                config_.lastdrive = u[0];
            else
                say("Unrecognized command in CONFIG.SYS");
        } else if (key == "SHELL") {
            // Only our own COMMAND.COM runs; /E:n sizes its environment.
            std::string u = upper(value);
            size_t sw = u.find("/E:");
            long bytes = 0;
            if (sw != std::string::npos) {
                size_t e2 = u.find_first_not_of("0123456789", sw + 3);
                if (parse_number(u.substr(sw + 3, e2 - sw - 3), bytes) && bytes >= 160 && bytes <= 32768)
                    shell_->set_env_size(size_t(bytes) / 16 * 16);
            }
        } else if (key == "FCBS" || key == "STACKS" || key == "COUNTRY" || key == "DRIVPARM") {
            // Settings this machine has no use for; DOS accepts them.
        } else {
            say("Unrecognized command in CONFIG.SYS");
        }
    }
}

void DosSystem::config_device(int drive, const std::string& value) {
    auto say = [this](const std::string& s) {
        std::string t = s + "\r\n";
        console_write(t.data(), t.size());
    };
    size_t cut = value.find_first_of(" \t/");
    std::string file = upper(value.substr(0, cut));
    std::string args = cut == std::string::npos ? "" : value.substr(cut);
    if (file.empty()) {
        say("Unrecognized command in CONFIG.SYS");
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
        say("Bad or missing " + file);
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
    say("Device driver " + shown + " not loaded: not one of this machine's drivers");
}

void DosSystem::load_ram_drive(const std::string& shown, const std::string& args) {
    auto say = [this](const std::string& s) {
        std::string t = s + "\r\n";
        console_write(t.data(), t.size());
    };
    // RAMDRIVE.SYS [size [sector size [entries]]] [/E | /A]
    std::vector<long> numbers;
    bool extended = false, expanded = false, bad = false;
    std::string w;
    std::string a = upper(args) + " ";
    for (char c : a) {
        if (c == ' ' || c == '\t' || c == '/') {
            if (!w.empty()) {
                long n = 0;
                if (w == "/E")
                    extended = true;
                else if (w == "/A")
                    expanded = true;
                else if (w[0] != '/' && parse_number(w, n))
                    numbers.push_back(n);
                else
                    bad = true;
            }
            w = c == '/' ? "/" : "";
            continue;
        }
        w.push_back(c);
    }
    if (bad || numbers.size() > 3) {
        say("RAMDRIVE: invalid parameter in " + shown + "; RAM drive not installed");
        return;
    }
    if (expanded) {
        say("RAMDRIVE: no expanded memory in this machine; RAM drive not installed");
        return;
    }
    long kb = numbers.size() > 0 ? numbers[0] : 64;
    long sector = numbers.size() > 1 ? numbers[1] : 512;
    long entries = numbers.size() > 2 ? numbers[2] : 64;
    kb = std::clamp(kb, 16L, 4096L);
    entries = std::clamp(entries, 2L, 1024L);
    (void)sector;  // the machine's block devices have 512-byte sectors

    // Memory: extended memory as the machine has it, or base memory above
    // what DOS and the programs need.
    uint32_t used_ext = 0, used_base = 0;
    for (const auto& r : config_.ram_drives) (r.extended ? used_ext : used_base) += r.kb;
    uint32_t ext = uint32_t(std::max(0, m_.config().ext_kb));
    uint32_t base = m_.mem().rw(hw::BDA_SEG, hw::BDA_MEMORY_KB);
    bool fits = extended ? used_ext + uint32_t(kb) <= ext
                         : used_base + uint32_t(kb) + DOS_KB + PROGRAM_KB <= base;
    if (!fits) {
        say(std::string("RAMDRIVE: not enough ") + (extended ? "extended" : "base") +
            " memory for " + std::to_string(kb) + " KB; RAM drive not installed");
        return;
    }

    uint32_t sectors = uint32_t(kb) * 2;
    uint8_t spc = 1;
    while (sectors / spc >= 4000) spc = uint8_t(spc * 2);
    auto dev = std::make_unique<MemorySectors>(sectors);
    fat::FormatOptions opt;
    opt.fixed_disk = true;
    opt.root_entries = uint16_t(entries);
    opt.sectors_per_cluster = spc;
    opt.sectors_per_track = 32;
    opt.heads = 1;
    opt.label = "RAMDRIVE";
    opt.stamp = drives_->now();
    fat::FormatResult fr;
    fat::FatError err = fat::format(*dev, opt, &fr);
    if (err != fat::FatError::None) {
        say(std::string("RAMDRIVE: cannot lay out the RAM drive (") + fat::message(err) + ")");
        return;
    }
    int drive = drives_->add_memory_drive(std::move(dev));
    if (drive < 0) {
        say("RAMDRIVE: no drive letter left; RAM drive not installed");
        return;
    }
    config_.ram_drives.push_back({drive, uint32_t(kb), extended, uint16_t((entries + 15) / 16 * 16)});
    char line[160];
    std::snprintf(line, sizeof line,
                  "\r\nRAMDRIVE: RAM drive %c: of %ld KB in %s memory\r\n"
                  "    %u-byte sectors, %u sector(s) per cluster, %ld directory entries\r\n",
                  char('A' + drive), kb, extended ? "extended" : "base", unsigned(SECTOR_SIZE), unsigned(spc),
                  (entries + 15) / 16 * 16);
    console_write(line, std::strlen(line));
}

}  // namespace pc
