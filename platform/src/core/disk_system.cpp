// The disk system of one machine: its drives (hw/disk_model.h), the BIOS
// disk service over them (bios/int13.cpp), the controller ports
// (hw/controller.cpp), the block devices of the DOS layer and the diskette
// shelf with the record of what is in the drives.
#include "pc/disks.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <fstream>
#include <iostream>
#include <sstream>
#include <unordered_set>

#include <toml++/toml.h>

#include "bios/int13.h"
#include "core/disk_config.h"
#include "hw/controller.h"
#include "hw/disk_model.h"
#include "pc/bus.h"
#include "pc/clock.h"
#include "pc/config.h"
#include "pc/events.h"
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

// DOS's buffers, as far as time goes: a sector DOS read or wrote lately is
// read again from memory, so its transfer takes no device time.  Only the
// time is modelled (the data always comes from the disk); what a drive
// held is forgotten when its medium changes.
class HeldSectors {
public:
    static constexpr size_t CAPACITY = 64;
    void medium(uint64_t generation) {
        if (generation == generation_) return;
        generation_ = generation;
        held_.clear();
        order_.clear();
    }
    bool holds(uint32_t lba) const { return held_.count(lba) != 0; }
    void note(uint32_t lba) {
        if (!held_.insert(lba).second) return;
        order_.push_back(lba);
        if (order_.size() > CAPACITY) {
            held_.erase(order_.front());
            order_.pop_front();
        }
    }

private:
    uint64_t generation_ = 0;
    std::unordered_set<uint32_t> held_;
    std::deque<uint32_t> order_;
};

class FixedDiskBlock : public BlockDevice {
public:
    FixedDiskBlock(DiskSystem& ds, Machine& m, int unit, DiskBios bios)
        : ds_(ds), m_(m), unit_(unit), bios_(bios) {}
    uint32_t sector_count() const override {
        return uint32_t(ds_.bios_geometry(unit_).sector_count());
    }
    int read(uint32_t lba, uint32_t count, uint8_t* buffer) override {
        return run(lba, count, buffer, DiskBios::Op::Read);
    }
    int write(uint32_t lba, uint32_t count, const uint8_t* buffer) override {
        return run(lba, count, const_cast<uint8_t*>(buffer), DiskBios::Op::Write);
    }
    int reserve(uint32_t lba, uint32_t count) override;

private:
    // Each sector is checked as the BIOS would find it (an unformatted or
    // bad track fails); the data of neighbouring image sectors moves with
    // one transfer per run.  The sectors before a failing one are moved.
    int run(uint32_t lba, uint32_t count, uint8_t* buffer, DiskBios::Op op) {
        m_.note_activity();
        // Each sector takes the time it takes through the BIOS, its turn
        // under the head (device time), unless DOS holds it in a buffer.
        const double start = double(m_.clock().now_us());
        double t = start;
        struct Spend {
            Machine& m;
            const double& start;
            const double& t;
            ~Spend() {
                if (t > start) m.clock().advance(int64_t(std::llround(t - start)));
            }
        } spend{m_, start, t};
        const DiskGeometry g = ds_.bios_geometry(unit_);
        if (uint64_t(lba) + count > g.sector_count()) return ST_NOT_FOUND;
        FixedDisk* d = bios_.drive(unit_);
        if (!d) return ST_TIMEOUT;
        const bool reading = op == DiskBios::Op::Read;
        uint64_t run_at = 0;
        uint32_t run_n = 0;
        uint8_t* run_buf = nullptr;
        auto move_run = [&] {
            const int st = run_n == 0 ? ST_OK
                           : reading  ? d->read_image(run_at, run_n, run_buf)
                                      : d->write_image(run_at, run_n, run_buf);
            run_n = 0;
            return st;
        };
        for (uint32_t i = 0; i < count; ++i) {
            const uint64_t n = uint64_t(lba) + i;
            const int s = int(n % uint64_t(g.sectors)) + 1;
            const uint64_t track = n / uint64_t(g.sectors);
            const int h = int(track % uint64_t(g.heads));
            const int c = int(track / uint64_t(g.heads));
            int pc, ph, pid;
            int st = bios_.to_physical(unit_, c, h, s, pc, ph, pid);
            if (st == ST_OK) {
                if (!reading || !held_.holds(uint32_t(n))) t = d->pass_sector(t, pc, ph, pid);
                st = reading ? d->read_status(pc, ph, pid) : d->write_status(pc, ph, pid);
            }
            if (st == ST_OK) held_.note(uint32_t(n));
            if (st != ST_OK) {
                const int moved = move_run();
                return moved != ST_OK ? moved : st;
            }
            uint8_t* p = buffer + size_t(i) * SECTOR_SIZE;
            const int64_t at = d->storage_of(pc, ph, pid);
            if (at < 0) {  // no room in the image: reads zeros, a write goes nowhere
                if (int moved = move_run()) return moved;
                if (reading) std::memset(p, 0, SECTOR_SIZE);
                continue;
            }
            if (run_n > 0 && uint64_t(at) != run_at + run_n) {
                if (int moved = move_run()) return moved;
            }
            if (run_n == 0) {
                run_at = uint64_t(at);
                run_buf = p;
            }
            ++run_n;
        }
        return move_run();
    }
    DiskSystem& ds_;
    Machine& m_;
    int unit_;
    DiskBios bios_;
    HeldSectors held_;
};

int FixedDiskBlock::reserve(uint32_t lba, uint32_t count) {
    const DiskGeometry g = ds_.bios_geometry(unit_);
    if (uint64_t(lba) + count > g.sector_count()) return ST_NOT_FOUND;
    FixedDisk* d = bios_.drive(unit_);
    if (!d) return ST_TIMEOUT;
    // The image holds the sectors in the BIOS's linear order when its
    // geometry is the BIOS's; otherwise the writes themselves find a full
    // host (and throw there).
    if (!(d->image_geometry() == g)) return ST_OK;
    return d->reserve(lba, count);
}

class DisketteBlock : public BlockDevice {
public:
    DisketteBlock(Machine& m, DisketteDrive& d) : m_(m), d_(d) {}
    uint32_t sector_count() const override { return uint32_t(d_.geometry().sector_count()); }
    int read(uint32_t lba, uint32_t count, uint8_t* buffer) override {
        m_.note_activity();
        const int st = d_.read_lba(lba, count, buffer);
        spend(st, lba, count, true);
        return st;
    }
    int write(uint32_t lba, uint32_t count, const uint8_t* buffer) override {
        m_.note_activity();
        const int st = d_.write_lba(lba, count, buffer);
        spend(st, lba, count, false);
        return st;
    }
    int reserve(uint32_t lba, uint32_t count) override { return d_.reserve_lba(lba, count); }
    bool read_only() const override { return d_.write_protected(); }

private:
    // The time the drive takes for a transfer it made (device time: paced
    // by --speed, free headless): the runs of sectors a read finds in no
    // buffer, every sector a write puts.
    void spend(int st, uint32_t lba, uint32_t count, bool reading) {
        if (st != ST_OK && st != ST_WRITE_PROTECTED) return;
        if (st != ST_OK) count = 1;
        held_.medium(d_.changes());
        const double start = double(m_.clock().now_us());
        double t = start;
        for (uint32_t i = 0; i < count;) {
            if (reading && held_.holds(lba + i)) {
                ++i;
                continue;
            }
            uint32_t run = 1;
            while (i + run < count && !(reading && held_.holds(lba + i + run))) ++run;
            t = d_.pass(t, lba + i, run);
            i += run;
        }
        if (st == ST_OK)
            for (uint32_t i = 0; i < count; ++i) held_.note(lba + i);
        if (t > start) m_.clock().advance(int64_t(std::llround(t - start)));
    }
    Machine& m_;
    DisketteDrive& d_;
    HeldSectors held_;
};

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
        std::cerr << "qevpc: " << origin << ": " << initial->string() << " is gone; drive " << letter
                  << ": starts empty\n";
        initial.reset();
    } else if (initial && !on_machine_shelves(cfg, dir, resolve(dir, *initial))) {
        std::cerr << "qevpc: " << origin << ": " << initial->string()
                  << " lies outside the machine directory and its shelves; drive " << letter
                  << ": starts empty (insert it again to use it)\n";
        initial.reset();
    }
    return initial;
}

}  // namespace

DiskSystem::DiskSystem(Machine& m) : m_(m), bios_(std::make_unique<Bios>()) {
    attach_fixed_disks();
    // Power-on: the BIOS's parameter tables follow the disk types stored
    // in CMOS.
    const CmosBytes cmos = m.rtc().bytes();
    DiskBios{*this}.power_on(cmos);
    attach_controller();
    attach_diskettes(cmos[hw::CMOS_DISKETTE_TYPES]);
    m.install_service(0x13, [this](Regs& r) { DiskBios{*this}.service(r); });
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
// ports float: 0xFF, busy for ever), and the DOS layer's block device of
// each unit the BIOS set up.
void DiskSystem::attach_controller() {
    if (hd_[0] || hd_[1]) {
        FixedDisk* drives[2] = {hd_[0].get(), hd_[1].get()};
        ctl_ = std::make_unique<DiskController>(m_, drives);
        m_.bus().attach(hw::ATA_DATA, hw::ATA_STATUS, ctl_.get());
        m_.bus().attach(hw::ATA_CONTROL, hw::ATA_CONTROL, ctl_.get());
    }
    for (int u = 0; u < 2; ++u) {
        if (hd_[u] && u < bios_->count && bios_->has_table[u]) {
            bios_->hd_block[u] = std::make_unique<FixedDiskBlock>(*this, m_, u, DiskBios{*this});
        }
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
        bios_->fd_block[d] = std::make_unique<DisketteBlock>(m_, *fd_[d]);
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

int DiskSystem::fixed_disk_count() const { return bios_->count; }

BlockDevice* DiskSystem::fixed_disk(int unit) {
    return unit >= 0 && unit < 2 ? bios_->hd_block[unit].get() : nullptr;
}

DiskGeometry DiskSystem::bios_geometry(int unit) const {
    if (unit < 0 || unit > 1 || unit >= bios_->count || !bios_->has_table[unit]) return {};
    return bios_->table[unit].geometry;
}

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

void DiskSystem::flush() {
    for (auto& d : hd_)
        if (d) d->flush();
}

int DiskSystem::diskette_drive_type(int drive) const {
    return drive >= 0 && drive < 2 ? fd_[drive]->type() : FD_NONE;
}

BlockDevice* DiskSystem::diskette(int drive) {
    if (drive < 0 || drive > 1 || !fd_[drive]->loaded()) return nullptr;
    return bios_->fd_block[drive].get();
}

DiskGeometry DiskSystem::diskette_geometry(int drive) const {
    return drive >= 0 && drive < 2 ? fd_[drive]->geometry() : DiskGeometry{};
}

uint32_t DiskSystem::diskette_changes(int drive) const {
    return drive >= 0 && drive < 2 ? fd_[drive]->changes() : 0;
}

std::vector<fs::path> DiskSystem::shelf() const {
    const fs::path dir = m_.dir();
    std::vector<fs::path> out;
    // An image on a shelf stays inside its folder (the machine's own shelf:
    // inside the machine directory) as the file system resolves it.
    auto scan = [&](const fs::path& folder, const fs::path& bound) {
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            std::string ext = it->path().extension().string();
            std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
            if (ext == ".img" && it->is_regular_file(ec) && resolves_inside(bound, it->path()))
                out.push_back(it->path().lexically_normal());
        }
    };
    scan(dir / "shelf", dir);
    const ShelfConfig sc = shelf_config(m_.config());
    for (const auto& p : sc.dirs) {
        const fs::path place = named_place(dir, p);
        if (!place.empty()) scan(resolve(dir, p), place);
    }
    for (const auto& p : sc.images)
        if (!named_place(dir, p).empty()) out.push_back(resolve(dir, p));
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
