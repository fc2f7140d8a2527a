// Drive letters: the diskette drives, the DOS partitions of the fixed disks
// in DOS order, the current drive and directories.
#include "pc/drives.h"

#include <algorithm>
#include <cctype>

#include "pc/clock.h"
#include "pc/disks.h"
#include "pc/hw/disk_status.h"
#include "pc/machine.h"

namespace pc {

namespace {

// A window onto part of a disk: one partition as a device of its own.
class Window : public BlockDevice {
public:
    Window(Machine& m, int unit, uint32_t first, uint32_t count)
        : m_(m), unit_(unit), first_(first), count_(count) {}
    uint32_t sector_count() const override { return count_; }
    int read(uint32_t lba, uint32_t count, uint8_t* buffer) override {
        BlockDevice* d = m_.disks().fixed_disk(unit_);
        if (!d) return hw::BIOS_DISK_TIMEOUT;
        if (lba >= count_ || count > count_ - lba) return hw::BIOS_DISK_NOT_FOUND;
        return d->read(first_ + lba, count, buffer);
    }
    int write(uint32_t lba, uint32_t count, const uint8_t* buffer) override {
        BlockDevice* d = m_.disks().fixed_disk(unit_);
        if (!d) return hw::BIOS_DISK_TIMEOUT;
        if (lba >= count_ || count > count_ - lba) return hw::BIOS_DISK_NOT_FOUND;
        return d->write(first_ + lba, count, buffer);
    }
    int verify(uint32_t lba, uint32_t count) override {
        BlockDevice* d = m_.disks().fixed_disk(unit_);
        if (!d) return hw::BIOS_DISK_TIMEOUT;
        if (lba >= count_ || count > count_ - lba) return hw::BIOS_DISK_NOT_FOUND;
        return d->verify(first_ + lba, count);
    }
    int reserve(uint32_t lba, uint32_t count) override {
        BlockDevice* d = m_.disks().fixed_disk(unit_);
        if (!d) return hw::BIOS_DISK_TIMEOUT;
        if (lba > count_ || count > count_ - lba) return hw::BIOS_DISK_NOT_FOUND;
        return d->reserve(first_ + lba, count);
    }
    int write_from_host(uint32_t lba, uint32_t count, int fd, uint64_t offset) override {
        BlockDevice* d = m_.disks().fixed_disk(unit_);
        if (!d) return hw::BIOS_DISK_TIMEOUT;
        if (lba >= count_ || count > count_ - lba) return hw::BIOS_DISK_NOT_FOUND;
        return d->write_from_host(first_ + lba, count, fd, offset);
    }
    bool read_only() const override {
        BlockDevice* d = m_.disks().fixed_disk(unit_);
        return d ? d->read_only() : true;
    }

private:
    Machine& m_;
    int unit_;
    uint32_t first_, count_;
};

// The diskette in a drive, looked up at every transfer (the operator may
// change it between calls).
class DisketteSlot : public BlockDevice {
public:
    DisketteSlot(Machine& m, int drive) : m_(m), drive_(drive) {}
    uint32_t sector_count() const override {
        BlockDevice* d = m_.disks().diskette(drive_);
        return d ? d->sector_count() : 0;
    }
    int read(uint32_t lba, uint32_t count, uint8_t* buffer) override {
        BlockDevice* d = m_.disks().diskette(drive_);
        return d ? d->read(lba, count, buffer) : hw::BIOS_DISK_TIMEOUT;
    }
    int write(uint32_t lba, uint32_t count, const uint8_t* buffer) override {
        BlockDevice* d = m_.disks().diskette(drive_);
        return d ? d->write(lba, count, buffer) : hw::BIOS_DISK_TIMEOUT;
    }
    int verify(uint32_t lba, uint32_t count) override {
        BlockDevice* d = m_.disks().diskette(drive_);
        return d ? d->verify(lba, count) : hw::BIOS_DISK_TIMEOUT;
    }
    int reserve(uint32_t lba, uint32_t count) override {
        BlockDevice* d = m_.disks().diskette(drive_);
        return d ? d->reserve(lba, count) : hw::BIOS_DISK_TIMEOUT;
    }
    bool read_only() const override {
        BlockDevice* d = m_.disks().diskette(drive_);
        return d ? d->read_only() : true;
    }

private:
    Machine& m_;
    int drive_;
};

}  // namespace

Drives::Drives(Machine& m) : m_(m) {}
Drives::~Drives() = default;

void Drives::rescan() {
    fixed_.clear();
    scanned_ = true;
    std::vector<DiskPartitions> disks;
    for (int unit = 0; unit < 2; ++unit) {
        BlockDevice* d = m_.disks().fixed_disk(unit);
        disks.push_back(d ? scan_partitions(*d) : DiskPartitions{});
    }
    auto add = [&](int unit, const DosPartition& p) {
        if (fixed_.size() + memory_.size() >= 24) return;
        Letter l{unit, p, nullptr};
        if (p.sector_count) l.window = std::make_unique<Window>(m_, unit, p.first_sector, p.sector_count);
        fixed_.push_back(std::move(l));
    };
    for (int unit = 0; unit < 2; ++unit)
        for (const auto& p : disks[unit].primary) add(unit, p);
    for (int unit = 0; unit < 2; ++unit)
        for (const auto& p : disks[unit].logical) add(unit, p);
    for (size_t i = fixed_.size() + 2; i < cwd_.size(); ++i) cwd_[i].clear();
    if (current_ >= count()) current_ = 0;
}

void Drives::scan_if_needed() {
    if (!scanned_) rescan();
}

int Drives::count() {
    scan_if_needed();
    return 2 + int(fixed_.size() + memory_.size());
}

int Drives::add_memory_drive(std::unique_ptr<BlockDevice> sectors) {
    scan_if_needed();
    if (!sectors || 2 + fixed_.size() + memory_.size() >= 26) return -1;
    memory_.push_back(std::move(sectors));
    int drive = count() - 1;
    cwd_[size_t(drive)].clear();
    return drive;
}

void Drives::remove_memory_drives() {
    scan_if_needed();
    for (size_t i = 2 + fixed_.size(); i < cwd_.size(); ++i) cwd_[i].clear();
    memory_.clear();
    if (current_ >= count()) current_ = 0;
}

bool Drives::is_memory_drive(int drive) {
    return valid(drive) && drive >= 2 + int(fixed_.size());
}

bool Drives::valid(int drive) { return drive >= 0 && drive < count(); }

const DosPartition* Drives::partition(int drive) {
    if (drive < 2 || !valid(drive) || is_memory_drive(drive)) return nullptr;
    return &fixed_[size_t(drive - 2)].part;
}

int Drives::fixed_unit(int drive) {
    if (drive < 2 || !valid(drive) || is_memory_drive(drive)) return -1;
    return fixed_[size_t(drive - 2)].unit;
}

BlockDevice* Drives::device(int drive) {
    if (!valid(drive)) return nullptr;
    if (drive < 2) {
        if (!m_.disks().diskette(drive)) return nullptr;
        if (!diskette_[drive]) diskette_[drive] = std::make_unique<DisketteSlot>(m_, drive);
        return diskette_[drive].get();
    }
    if (is_memory_drive(drive)) return memory_[size_t(drive - 2) - fixed_.size()].get();
    return fixed_[size_t(drive - 2)].window.get();
}

std::unique_ptr<fat::Volume> Drives::mount(int drive, fat::FatError& error, std::string* detail) {
    BlockDevice* d = device(drive);
    if (!d) {
        error = fat::FatError::DeviceError;
        if (detail) *detail = valid(drive) ? "drive not ready" : "invalid drive";
        return nullptr;
    }
    // Volumes kept on the host (not RAM drives) are settled once a run.
    if (!is_memory_drive(drive) && !d->read_only()) {
        const auto key = drive < 2 ? std::make_tuple(drive, 0u, m_.disks().diskette_changes(drive))
                                   : std::make_tuple(fixed_[size_t(drive - 2)].unit + 100,
                                                     fixed_[size_t(drive - 2)].part.first_sector, 0u);
        if (settled_.insert(key).second) fat::settle_fats(*d);
    }
    auto v = fat::Volume::mount(*d, error, detail);
    if (v) v->set_clock([this] { return now(); });
    return v;
}

fat::Stamp Drives::now() {
    CivilTime t = m_.clock().now();
    fat::Stamp s;
    s.time = fat::pack_time(t.hour, t.minute, t.second);
    s.date = fat::pack_date(t.year, t.month, t.day);
    return s;
}

void Drives::set_current(int drive) {
    if (valid(drive)) current_ = drive;
}

std::string Drives::cwd(int drive) const {
    if (drive < 0 || drive >= int(cwd_.size())) return {};
    return cwd_[size_t(drive)];
}

void Drives::set_cwd(int drive, const std::string& dir) {
    if (drive < 0 || drive >= int(cwd_.size())) return;
    std::string d;
    for (char c : dir) d.push_back(c == '/' ? '\\' : char(std::toupper(static_cast<unsigned char>(c))));
    while (!d.empty() && d.front() == '\\') d.erase(d.begin());
    while (!d.empty() && d.back() == '\\') d.pop_back();
    cwd_[size_t(drive)] = d;
}

bool Drives::resolve(const std::string& path, int& drive, std::string& vol_path) const {
    std::string p = path;
    drive = current_;
    if (p.size() >= 2 && p[1] == ':') {
        unsigned char c = static_cast<unsigned char>(p[0]);
        if (!std::isalpha(c)) return false;
        drive = std::toupper(c) - 'A';
        p = p.substr(2);
    }
    if (p.empty() && path.size() < 2) return false;
    std::vector<std::string> parts;
    auto push = [&](const std::string& comp) {
        if (comp.empty() || comp == ".") return;
        if (comp == "..") {
            if (!parts.empty()) parts.pop_back();
            return;
        }
        std::string u;
        for (char c : comp) u.push_back(char(std::toupper(static_cast<unsigned char>(c))));
        parts.push_back(u);
    };
    auto split_into = [&](const std::string& s) {
        std::string cur;
        for (char c : s) {
            if (c == '\\' || c == '/') {
                push(cur);
                cur.clear();
            } else {
                cur.push_back(c);
            }
        }
        push(cur);
    };
    bool absolute = !p.empty() && (p[0] == '\\' || p[0] == '/');
    if (!absolute) split_into(cwd(drive));
    split_into(p);
    vol_path.clear();
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) vol_path.push_back('\\');
        vol_path += parts[i];
    }
    return true;
}

}  // namespace pc
