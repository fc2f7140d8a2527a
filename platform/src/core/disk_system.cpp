// The disk system of one machine builds its drives (hw/disk_model.h), the
// controller ports (hw/controller.cpp) and the BIOS disk service over them
// (bios/int13.cpp, which owns the DOS layer's block devices), and answers
// for them all: the diskette shelf and the record of what is in the drives.
#include "pc/disks.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include <toml++/toml.h>

#include "bios/int13.h"
#include "core/disk_config.h"
#include "hw/controller.h"
#include "hw/disk_model.h"
#include "pc/ascii.h"
#include "pc/bus.h"
#include "pc/clock.h"
#include "pc/config.h"
#include "pc/events.h"
#include "pc/fat.h"
#include "pc/hw/ata.h"
#include "pc/hw/cmos.h"
#include "pc/machine.h"
#include "pc/machine_files.h"
#include "pc/rtc.h"

namespace pc {

namespace fs = std::filesystem;

namespace {

constexpr const char* DISKETTE_STATE = "diskettes.toml";

}  // namespace


namespace {

// A warning of the start: one write on the C library's stderr (no C++
// stream object is made for it), after what stdout holds back.
void say_on_stderr(const std::string& line) {
    std::fflush(stdout);
    std::fwrite(line.data(), 1, line.size(), stderr);
}

fs::path resolve(const fs::path& dir, const fs::path& p) {
    return (p.is_absolute() ? p : dir / p).lexically_normal();
}

// The path to store: relative when inside the machine directory.
std::string stored_form(const fs::path& dir, const fs::path& p) {
    fs::path rel = p.lexically_relative(dir.lexically_normal());
    if (!rel.empty() && *rel.begin() != "..") return rel.generic_string();
    return p.string();
}

}  // namespace

namespace {

// diskettes.toml, the machine's record of the diskettes in its drives, when
// there is one.
DisketteState read_diskette_state(const fs::path& dir, const fs::path& state) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(state, ec))) return {};
    check_machine_file(dir, state);
    if (fs::is_directory(state, ec))
        throw MachineError(state.string() + ": is a directory (remove it to start with machine.toml's diskettes)");
    return parse_diskette_state(read_machine_file(state), state);
}

// The diskette drive `d` starts with, and the place that named it (for
// messages): the record's when it has a word on the drive, else
// machine.toml's.  A recorded diskette taken off the shelf since, or one
// outside the machine directory and the shelves machine.toml names, leaves
// the drive empty, with a word.
std::optional<fs::path> initial_diskette(const MachineConfig& cfg, const fs::path& dir, const fs::path& state,
                                         const DisketteState& saved, const DisketteConfig& dc, int d,
                                         std::string& origin) {
    const char* key = d == 0 ? "a" : "b";
    std::optional<fs::path> initial = dc.inserted;
    origin = cfg.file.string() + ": [diskette." + key + "] inserted";
    if (initial && named_place(dir, *initial).empty()) {
        throw MachineError(origin + ": " + initial->string() +
                           " leads outside the machine directory through a symbolic link (refused)");
    }
    if (!saved.drive[d]) return initial;
    const std::string& v = *saved.drive[d];
    initial = v.empty() ? std::nullopt : std::optional<fs::path>(v);
    origin = state.string() + ":" + std::to_string(saved.line[d]) + ": key '" + key + "'";
    const char letter = char('A' + d);
    std::error_code ec;
    if (initial && !fs::exists(resolve(dir, *initial), ec)) {
        say_on_stderr("qevpc: " + origin + ": " + initial->string() + " is gone; drive " + letter +
                      ": starts empty\n");
        initial.reset();
    } else if (initial && !on_machine_shelves(cfg, dir, resolve(dir, *initial))) {
        say_on_stderr("qevpc: " + origin + ": " + initial->string() +
                      " lies outside the machine directory and its shelves; drive " + letter +
                      ": starts empty (insert it again to use it)\n");
        initial.reset();
    }
    return initial;
}

}  // namespace

DiskSystem::DiskSystem(Machine& m) : m_(m) {
    const CmosBytes cmos = m.rtc().bytes();
    attach_fixed_disks();
    attach_controller();
    attach_diskettes(cmos[hw::CMOS_DISKETTE_TYPES]);
    // Power-on: the BIOS's parameter tables follow the disk types stored
    // in CMOS; it serves the drives from then on.
    bios_ = std::make_unique<DiskBios>(m_, std::array<FixedDisk*, 2>{hd_[0].get(), hd_[1].get()},
                                       std::array<DisketteDrive*, 2>{fd_[0].get(), fd_[1].get()}, ctl_.get());
    bios_->power_on(cmos);
    m.install_service(0x13, [this](Regs& r) { bios_->service(r); });
}

// The fixed disk drives machine.toml names, each with its own image.
void DiskSystem::attach_fixed_disks() {
    const MachineConfig& cfg = m_.config();
    const fs::path dir = m_.dir();
    for (int u = 0; u < 2; ++u) {
        auto c = fixed_disk_config(cfg, dir, u);
        if (!c) continue;
        if (u == 1 && hd_[0] && hd_[0]->config().image.lexically_normal() == c->image.lexically_normal()) {
            throw MachineError(cfg.file.string() + ": [disk.hd0] and [disk.hd1] name the same image " +
                               c->image.filename().string());
        }
        check_machine_file(dir, c->image);
        check_machine_file(dir, c->state);
        hd_[u] = std::make_unique<FixedDisk>(std::move(*c));
    }
}

// The controller, present when a fixed disk is attached (otherwise its
// ports float: 0xFF, busy for ever).
void DiskSystem::attach_controller() {
    if (hd_[0] || hd_[1]) {
        FixedDisk* drives[2] = {hd_[0].get(), hd_[1].get()};
        ctl_ = std::make_unique<DiskController>(m_, drives);
        m_.bus().attach(hw::ATA_DATA, hw::ATA_STATUS, ctl_.get());
        m_.bus().attach(hw::ATA_CONTROL, hw::ATA_CONTROL, ctl_.get());
    }
}

// Diskette drives of the types machine.toml or else the CMOS gives, and the
// diskettes in them: the last state the machine saved, else machine.toml's.
void DiskSystem::attach_diskettes(uint8_t cmos_diskette_types) {
    const MachineConfig& cfg = m_.config();
    const fs::path dir = m_.dir();
    const fs::path state = dir / DISKETTE_STATE;
    const DisketteState saved = read_diskette_state(dir, state);
    for (int d = 0; d < 2; ++d) {
        DisketteConfig dc = diskette_config(cfg, d);
        const int cmos_type = d == 0 ? cmos_diskette_types >> hw::CMOS_DISKETTE_A_SHIFT
                                     : cmos_diskette_types & hw::CMOS_DISKETTE_B;
        int type = dc.type ? *dc.type : cmos_type;
        if (type > 4) type = FD_NONE;
        fd_[d] = std::make_unique<DisketteDrive>(d, type);
        std::string origin;
        const std::optional<fs::path> initial = initial_diskette(cfg, dir, state, saved, dc, d, origin);
        if (initial && type != FD_NONE) {
            try {
                fd_[d]->insert(resolve(dir, *initial));
            } catch (const MachineError& e) {
                throw MachineError(std::string(e.what()) + " (named by " + origin + ")");
            }
        }
    }
}

DiskSystem::~DiskSystem() {
    if (ctl_) m_.bus().detach(ctl_.get());
}

int DiskSystem::fixed_disk_count() const { return bios_->fixed_disk_count(); }

BlockDevice* DiskSystem::fixed_disk(int unit) { return bios_->fixed_disk(unit); }

DiskGeometry DiskSystem::bios_geometry(int unit) const { return bios_->bios_geometry(unit); }

DiskGeometry DiskSystem::physical_geometry(int unit) const {
    return unit >= 0 && unit < 2 && hd_[unit] ? hd_[unit]->physical() : DiskGeometry{};
}

bool DiskSystem::high_capacity(int unit) const {
    return unit >= 0 && unit < 2 && hd_[unit] && hd_[unit]->high_capacity();
}

std::optional<DiskTypeInfo> DiskSystem::drive_table(int unit) const {
    if (unit < 0 || unit > 1 || !hd_[unit]) return std::nullopt;
    return hd_[unit]->config().table;
}

fs::path DiskSystem::image_path(int unit) const {
    return unit >= 0 && unit < 2 && hd_[unit] ? hd_[unit]->config().image : fs::path();
}

std::optional<TrackState> DiskSystem::track_state(int unit, int cylinder, int head) const {
    if (unit < 0 || unit > 1 || !hd_[unit]) return std::nullopt;
    const FixedDisk& d = *hd_[unit];
    if (cylinder < 0 || cylinder >= d.physical().cylinders || head < 0 || head >= d.physical().heads) {
        return std::nullopt;
    }
    TrackState t = d.state().track(cylinder, head);
    t.defect = d.is_defect(cylinder, head);
    return t;
}

void DiskSystem::for_each_track_run(int unit,
                                    const std::function<void(int, int, int, const TrackState&)>& fn) const {
    if (unit < 0 || unit > 1 || !hd_[unit]) return;
    hd_[unit]->state().for_each_run(fn);
}

bool DiskSystem::is_defect(int unit, int cylinder, int head) const {
    return unit >= 0 && unit < 2 && hd_[unit] && hd_[unit]->is_defect(cylinder, head);
}

std::vector<std::pair<int, int>> DiskSystem::defects(int unit) const {
    std::vector<std::pair<int, int>> out;
    if (unit < 0 || unit > 1 || !hd_[unit]) return out;
    const DiskGeometry& g = hd_[unit]->physical();
    for (auto [c, h] : hd_[unit]->config().defects)
        if (c >= 0 && c < g.cylinders && h >= 0 && h < g.heads) out.emplace_back(c, h);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

void DiskSystem::flush() {
    for (auto& d : hd_)
        if (d) d->flush();
}

int DiskSystem::diskette_drive_type(int drive) const {
    return drive >= 0 && drive < 2 ? fd_[drive]->type() : FD_NONE;
}

BlockDevice* DiskSystem::diskette(int drive) {
    if (drive < 0 || drive > 1 || !fd_[drive]->loaded()) return nullptr;
    return bios_->diskette(drive);
}

DiskGeometry DiskSystem::diskette_geometry(int drive) const {
    return drive >= 0 && drive < 2 ? fd_[drive]->geometry() : DiskGeometry{};
}

uint32_t DiskSystem::diskette_changes(int drive) const {
    return drive >= 0 && drive < 2 ? fd_[drive]->changes() : 0;
}

namespace {

// Calls visit(dir, name) for every *.img of `folder` that is a regular file
// staying inside `bound` as the file system resolves it.  The folder's place
// is checked once; an entry the directory lists as a regular file is not a
// link, so it stays where its folder is: `dir` is the listing's descriptor,
// below which `name` opens.  A link, or an entry whose kind the directory
// does not tell, has its whole path checked and comes with `dir` -1.
template <class Visit>
void each_shelf_image(const fs::path& folder, const fs::path& bound, Visit visit) {
    if (!resolves_inside(bound, folder)) return;
    DIR* listing = ::opendir(folder.c_str());
    if (!listing) return;
    const int dir = ::dirfd(listing);
    while (const struct dirent* e = ::readdir(listing)) {
        const std::string_view name(e->d_name);
        if (name.size() < 4 || lower(name.substr(name.size() - 4)) != ".img") continue;
        if (e->d_type == DT_REG) {
            visit(dir, e->d_name);
            continue;
        }
        if (e->d_type != DT_LNK && e->d_type != DT_UNKNOWN) continue;
        const fs::path image = folder / e->d_name;
        struct stat st {};
        if (::stat(image.c_str(), &st) == 0 && S_ISREG(st.st_mode) && resolves_inside(bound, image))
            visit(-1, e->d_name);
    }
    ::closedir(listing);
}

}  // namespace

std::vector<fs::path> DiskSystem::shelf() const {
    const fs::path dir = m_.dir();
    std::vector<fs::path> out;
    // An image on a shelf stays inside its folder (the machine's own shelf:
    // inside the machine directory) as the file system resolves it.
    auto scan = [&](const fs::path& folder, const fs::path& bound) {
        each_shelf_image(folder, bound, [&](int, const char* name) { out.push_back((folder / name).lexically_normal()); });
    };
    scan(dir / "shelf", dir);
    const ShelfConfig sc = shelf_config(m_.config());
    for (const auto& p : sc.dirs) {
        const fs::path place = named_place(dir, p);
        if (!place.empty()) scan(resolve(dir, p), place);
    }
    for (const auto& p : sc.images)
        if (!named_place(dir, p).empty()) out.push_back(resolve(dir, p));
    // By file name, then by the whole path (each image taken once).
    std::sort(out.begin(), out.end(), [](const fs::path& a, const fs::path& b) {
        return a.filename() != b.filename() ? a.filename() < b.filename() : a < b;
    });
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

namespace {

void save_diskette_state(const fs::path& dir, const std::optional<fs::path> paths[2]) {
    std::ostringstream s;
    s << "# The diskettes in the drives, kept across restarts (remove this file to start\n"
         "# with the diskettes machine.toml names).\n";
    const char* keys[2] = {"a", "b"};
    for (int d = 0; d < 2; ++d) {
        toml::table t;
        t.insert(keys[d], paths[d] ? stored_form(dir, *paths[d]) : std::string());
        s << t << "\n";
    }
    const fs::path file = dir / DISKETTE_STATE, tmp = dir / (std::string(DISKETTE_STATE) + ".new");
    const std::string text = s.str();
    replace_file(file, tmp, text.data(), text.size());
}

}  // namespace

void DiskSystem::insert_diskette(int drive, const fs::path& image) {
    if (drive < 0 || drive > 1) throw MachineError("there is no drive " + std::to_string(drive));
    fd_[drive]->insert(resolve(m_.dir(), image));
    const std::optional<fs::path> paths[2] = {fd_[0]->path(), fd_[1]->path()};
    save_diskette_state(m_.dir(), paths);
}

namespace {

// The volume serial of the image open on `fd` (fat::volume_serial_of its
// first sector) into `out`, unless it is no regular file or is the file
// `except` (device and inode; st_nlink 0: none).  Closes `fd`.  `listed`:
// the directory listed it as a regular file and it was opened without
// following a link, so with no `except` it is not looked at first (what
// could take its place since is no file its first sector reads from, or
// one whose bytes only add a serial to those in use).
void note_serial(int fd, const struct stat& except, std::set<uint32_t>& out, bool listed = false) {
    struct stat st {};
    uint8_t boot[SECTOR_SIZE];
    const bool look = !listed || except.st_nlink != 0;
    if (!look || (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                  !(except.st_nlink != 0 && st.st_dev == except.st_dev && st.st_ino == except.st_ino))) {
        // An image shorter than a sector reads as zeros past its end.
        std::memset(boot, 0, sizeof boot);
        ssize_t n;
        do n = pread(fd, boot, sizeof boot, 0);
        while (n < 0 && errno == EINTR);
        if (n >= 0) out.insert(fat::volume_serial_of(boot));
    }
    ::close(fd);
}

constexpr int IMAGE_OPEN = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// The serials of the images of `folder` as DiskSystem::shelf lists them
// (each_shelf_image): an entry listed as a regular file is opened below the
// folder's own descriptor without following a link (one open, pread and
// close an image; an fstat too when a diskette is excluded), any other by
// its path.
void folder_serials(const fs::path& folder, const fs::path& bound, const struct stat& except,
                    std::set<uint32_t>& out) {
    each_shelf_image(folder, bound, [&](int dir, const char* name) {
        if (dir >= 0) {
            const int fd = ::openat(dir, name, IMAGE_OPEN | O_NOFOLLOW);
            if (fd >= 0) return note_serial(fd, except, out, true);
            // Replaced by a link since it was listed: checked as one.
            if (errno != ELOOP || !resolves_inside(bound, folder / name)) return;
        }
        const int fd = ::open((folder / name).c_str(), IMAGE_OPEN);
        if (fd >= 0) note_serial(fd, except, out);
    });
}

}  // namespace

std::set<uint32_t> DiskSystem::shelf_serials(int except_drive) const {
    struct stat except {};
    if (except_drive >= 0 && except_drive < 2)
        if (const std::optional<fs::path> p = fd_[except_drive]->path(); !p || ::stat(p->c_str(), &except) != 0)
            except = {};
    std::set<uint32_t> out;
    const fs::path dir = m_.dir();
    folder_serials(dir / "shelf", dir, except, out);
    const ShelfConfig sc = shelf_config(m_.config());
    for (const auto& p : sc.dirs) {
        const fs::path place = named_place(dir, p);
        if (!place.empty()) folder_serials(resolve(dir, p), place, except, out);
    }
    for (const auto& p : sc.images) {
        if (named_place(dir, p).empty()) continue;
        const int fd = ::open(resolve(dir, p).c_str(), IMAGE_OPEN);
        if (fd >= 0) note_serial(fd, except, out);
    }
    return out;
}

void DiskSystem::eject_diskette(int drive) {
    if (drive < 0 || drive > 1) return;
    fd_[drive]->eject();
    const std::optional<fs::path> paths[2] = {fd_[0]->path(), fd_[1]->path()};
    save_diskette_state(m_.dir(), paths);
}

std::optional<fs::path> DiskSystem::inserted(int drive) const {
    if (drive < 0 || drive > 1) return std::nullopt;
    return fd_[drive]->path();
}

}  // namespace pc
