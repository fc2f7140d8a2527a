// A new machine directory: machine.toml, cmos.bin, and what the disk and
// DOS layers add (fixed disk images, the diskette shelf with the set-up
// kit).
#include "pc/new_machine.h"

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include <pwd.h>
#include <unistd.h>

#include "pc/clock.h"
#include "pc/config.h"
#include "pc/events.h"
#include "pc/hw/board_ports.h"
#include "pc/hw/cmos.h"
#include "pc/machine_files.h"
#include "pc/rtc.h"

namespace fs = std::filesystem;

namespace pc {

using namespace hw;

namespace {

uint8_t bcd(int v) { return uint8_t(((v / 10) % 10) << 4 | (v % 10)); }

void check_options(const NewOptions& o) {
    auto bad = [](const std::string& what) { throw MachineError(what); };
    if (o.board < 0 || o.board > 7) bad("board ID " + std::to_string(o.board) + ": expected 0-7");
    if (!parse_cpu_model(o.cpu)) bad("processor '" + o.cpu + "': expected 8088, 80186, 80286 or 80386");
    if (!o.bios_date.empty() && !valid_bios_date(o.bios_date))
        bad("BIOS date '" + o.bios_date + "': expected MM/DD/YY");
    if (!parse_video_adapter(o.video)) bad("video '" + o.video + "': expected vga, ega, cga or mda");
    if (!o.display_switch.empty() && o.display_switch != "color" && o.display_switch != "mono")
        bad("display switch '" + o.display_switch + "': expected color or mono");
    for (int code : {o.fda, o.fdb})
        if (code < 0 || code > 4) bad("diskette code " + std::to_string(code) + ": expected 0-4");
    for (int t : {o.hd0, o.hd1})
        if (t < 0 || t > 47 || t == 15)
            bad("fixed disk type " + std::to_string(t) + ": expected 0 (none), 1-14 or 16-47");
    if (o.base_kb < 64 || o.base_kb > 640) bad("base memory " + std::to_string(o.base_kb) + " KB: expected 64-640");
    if (o.ext_kb < 0 || o.ext_kb > 15360)
        bad("extended memory " + std::to_string(o.ext_kb) + " KB: expected 0-15360");
    std::error_code ec;
    if (o.shelf && !fs::is_directory(*o.shelf, ec)) {
        bad("shelf " + o.shelf->string() + ": " +
            (fs::exists(*o.shelf, ec) ? "not a folder" : "no such folder") + " (the shelf is a folder of diskette images)");
    }
}

const char* bool_text(bool b) { return b ? "true" : "false"; }

std::string core_toml(const NewOptions& o) {
    VideoAdapter video = *parse_video_adapter(o.video);
    bool mda = video == VideoAdapter::Mda;
    bool rom_video = video == VideoAdapter::Vga || video == VideoAdapter::Ega;
    std::string sw = o.display_switch.empty() ? (mda ? "mono" : "color") : o.display_switch;
    std::ostringstream t;
    t << "# The hardware of this machine; the keys are described in docs/MACHINE.md.\n"
      << "\n[board]\n"
      << "id = " << o.board << "\n"
      << "cpu = \"" << cpu_model_name(*parse_cpu_model(o.cpu)) << "\"\n"
      << "fpu = " << bool_text(o.fpu) << "\n"
      << "display_switch = \"" << sw << "\"\n"
      << "video_shadow_switch = " << bool_text(rom_video) << "\n"
      << "bios_shadow_switch = true\n"
      << "low_speed = false\n"
      << "\n[bios]\n"
      << "date = \"" << (o.bios_date.empty() ? MachineConfig{}.bios_date : o.bios_date) << "\"\n"
      << "speed_entry = true\n"
      << "speed_service = true\n"
      << "\n[video]\n"
      << "adapter = \"" << video_adapter_name(video) << "\"\n"
      << "mode = " << (mda ? 7 : 3) << "\n"
      << "\n[memory]\n"
      << "base_kb = " << o.base_kb << "\n"
      << "ext_kb = " << o.ext_kb << "\n"
      << "\n[ports]\n"
      << "serial = [0x3F8, 0x2F8]\n"
      << "parallel = [0x378]\n";
    return t.str();
}

void write_text(const fs::path& file, const std::string& text) {
    fs::path tmp = file;
    tmp += ".tmp";
    replace_file(file, tmp, text.data(), text.size());
}

}  // namespace

static CmosBytes new_machine_cmos(const NewOptions& o, int64_t now_us) {
    CmosBytes b{};
    CivilTime t = us_to_civil(now_us);
    b[RTC_SECONDS] = bcd(t.second);
    b[RTC_MINUTES] = bcd(t.minute);
    b[RTC_HOURS] = bcd(t.hour);
    b[RTC_DAY_OF_WEEK] = uint8_t(day_of_week(now_us));
    b[RTC_DAY_OF_MONTH] = bcd(t.day);
    b[RTC_MONTH] = bcd(t.month);
    b[RTC_YEAR] = bcd(t.year % 100);
    b[RTC_STATUS_A] = RTC_A_DEFAULT;
    b[RTC_STATUS_B] = RTC_B_DEFAULT;
    b[RTC_STATUS_D] = RTC_D_VRT;
    b[CMOS_DIAG_STATUS] = 0x00;
    b[RTC_CENTURY] = bcd(t.year / 100);

    b[CMOS_DISKETTE_TYPES] = uint8_t(o.fda << CMOS_DISKETTE_A_SHIFT | o.fdb);
    auto nibble = [](int type) { return type > CMOS_DISK_EXTENDED ? CMOS_DISK_EXTENDED : type; };
    b[CMOS_DISK_TYPES] = uint8_t(nibble(o.hd0) << CMOS_DISK_1_SHIFT | nibble(o.hd1));
    b[CMOS_DISK_1_TYPE] = uint8_t(o.hd0 > CMOS_DISK_EXTENDED ? o.hd0 : 0);
    b[CMOS_DISK_2_TYPE] = uint8_t(o.hd1 > CMOS_DISK_EXTENDED ? o.hd1 : 0);

    VideoAdapter video = *parse_video_adapter(o.video);
    uint8_t eq = 0;
    if (o.fda && o.fdb)
        eq = CMOS_EQUIP_TWO_DRIVES | CMOS_EQUIP_DISKETTE;
    else if (o.fda)
        eq = CMOS_EQUIP_DISKETTE;
    if (o.fpu) eq |= CMOS_EQUIP_FPU;
    if (video == VideoAdapter::Cga) eq |= CMOS_EQUIP_DISPLAY_CGA80;
    if (video == VideoAdapter::Mda) eq |= CMOS_EQUIP_DISPLAY_MONO;
    b[CMOS_EQUIPMENT_INFO] = eq;
    b[CMOS_MEM_BASE_LOW] = uint8_t(o.base_kb);
    b[CMOS_MEM_BASE_HIGH] = uint8_t(o.base_kb >> 8);
    b[CMOS_MEM_EXTMEM_LOW] = uint8_t(o.ext_kb);
    b[CMOS_MEM_EXTMEM_HIGH] = uint8_t(o.ext_kb >> 8);
    b[CMOS_MEM_EXTMEM2_LOW] = b[CMOS_MEM_EXTMEM_LOW];
    b[CMOS_MEM_EXTMEM2_HIGH] = b[CMOS_MEM_EXTMEM_HIGH];
    b[CMOS_INFO_FLAGS] = o.base_kb == 640 ? CMOS_INFO_640K : 0x00;
    uint16_t sum = cmos_standard_sum(b);
    b[CMOS_CHECKSUM_HI] = uint8_t(sum >> 8);
    b[CMOS_CHECKSUM_LO] = uint8_t(sum);

    if (board_is_k3(o.board)) {
        b[CMOS_EXT_CONFIG] = CMOS_EXT_BIOS_SHADOW;
        b[CMOS_EXT_VIDEO] = (video == VideoAdapter::Vga || video == VideoAdapter::Ega) ? CMOS_EXT_VIDEO_LUM : CMOS_EXT_VIDEO_OFF;
        uint16_t ext = cmos_extended_sum(b);
        b[CMOS_EXT_CHECKSUM_HI] = uint8_t(ext >> 8);
        b[CMOS_EXT_CHECKSUM_LO] = uint8_t(ext);
    }
    return b;
}

void create_machine(const fs::path& dir, const NewOptions& opt) {
    check_options(opt);
    std::error_code ec;
    if (fs::exists(dir / "machine.toml", ec))
        throw MachineError(dir.string() + ": already holds a machine (machine.toml exists)");
    if (fs::exists(dir, ec) && !fs::is_directory(dir, ec))
        throw MachineError(dir.string() + ": exists and is not a directory");

    bool made_dir = !fs::exists(dir, ec);
    std::set<fs::path> before;
    if (made_dir) {
        fs::create_directories(dir, ec);
        if (ec) throw MachineError(dir.string() + ": cannot create (" + ec.message() + ")");
    } else {
        for (const auto& e : fs::directory_iterator(dir, ec)) before.insert(e.path().filename());
        // What is there already may come from elsewhere: a link in it that
        // leads out would have the new machine's files written outside.
        for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            if (it->is_symlink(ec) && !resolves_inside(dir, it->path()))
                throw MachineError(it->path().string() + ": a symbolic link leading outside " + dir.string() +
                                   " (refused: a machine's own files stay inside its directory)");
        }
    }

    try {
        write_text(dir / "machine.toml", core_toml(opt) + disk_config_toml(opt) + shelf_config_toml(opt));
        Rtc::save_file(dir / "cmos.bin", new_machine_cmos(opt, host_local_now_us()));
        // What was written must load.
        load_machine_config(dir / "machine.toml");
        create_disk_images(dir, opt);
        create_setup_kit(dir, opt);
    } catch (const std::exception& e) {
        // Leave no half machine behind.
        std::error_code rc;
        if (made_dir) {
            fs::remove_all(dir, rc);
        } else {
            std::vector<fs::path> added;
            for (const auto& en : fs::directory_iterator(dir, rc))
                if (!before.count(en.path().filename())) added.push_back(en.path());
            for (const auto& p : added) fs::remove_all(p, rc);
        }
        if (dynamic_cast<const MachineError*>(&e)) throw;
        throw MachineError(dir.string() + ": cannot create the machine (" + e.what() + ")");
    }
}

fs::path default_machine_dir() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && *xdg == '/') return fs::path(xdg) / "qevpc" / "default";
    const char* home = std::getenv("HOME");
    std::string h = home && *home ? home : "";
    if (h.empty()) {
        if (const passwd* pw = getpwuid(getuid())) h = pw->pw_dir;
    }
    if (h.empty()) throw MachineError("cannot find the default machine: neither XDG_DATA_HOME nor HOME is set");
    return fs::path(h) / ".local" / "share" / "qevpc" / "default";
}

fs::path existing_default_machine() {
    fs::path dir = default_machine_dir();
    std::error_code ec;
    if (!fs::exists(dir / "machine.toml", ec))
        throw MachineError("there is no default machine yet (" + dir.string() +
                           "): 'qevpc boot' or 'qevpc run hwsetup' makes it (a 1.44 MB drive B:, a blank type 40 "
                           "fixed disk), or name a machine directory");
    return dir;
}

NewOptions default_machine_options() {
    NewOptions o;
    o.fdb = FD_1440K;
    o.hd0 = 40;
    o.blank_disks = true;  // the disk still needs its physical format
    return o;
}

fs::path ensure_default_machine() {
    fs::path dir = default_machine_dir();
    std::error_code ec;
    if (!fs::exists(dir / "machine.toml", ec)) create_machine(dir, default_machine_options());
    return dir;
}

}  // namespace pc
