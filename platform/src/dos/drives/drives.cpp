// Drive letters: the diskette drives, the DOS partitions of the fixed disks
// in DOS order, the current drive and directories.
#include "pc/drives.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "pc/clock.h"
#include "pc/disks.h"
#include "pc/machine.h"

namespace pc {

namespace {

uint32_t get32(const uint8_t* p) { return uint32_t(p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24)); }

constexpr int TABLE = 0x1BE;

// A window onto part of a disk: one partition as a device of its own.
class Window : public BlockDevice {
public:
    Window(Machine& m, int unit, uint32_t first, uint32_t count)
        : m_(m), unit_(unit), first_(first), count_(count) {}
    uint32_t sector_count() const override { return count_; }
    int read(uint32_t lba, uint32_t count, uint8_t* buffer) override {
        BlockDevice* d = m_.disks().fixed_disk(unit_);
        if (!d) return 0x80;
        if (lba >= count_ || count > count_ - lba) return 0x04;
        return d->read(first_ + lba, count, buffer);
    }
    int write(uint32_t lba, uint32_t count, const uint8_t* buffer) override {
        BlockDevice* d = m_.disks().fixed_disk(unit_);
        if (!d) return 0x80;
        if (lba >= count_ || count > count_ - lba) return 0x04;
        return d->write(first_ + lba, count, buffer);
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
        return d ? d->read(lba, count, buffer) : 0x80;
    }
    int write(uint32_t lba, uint32_t count, const uint8_t* buffer) override {
        BlockDevice* d = m_.disks().diskette(drive_);
        return d ? d->write(lba, count, buffer) : 0x80;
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

bool is_dos_sys_ind(uint8_t s) {
    return s == 0x01 || s == 0x04 || s == 0x11 || s == 0x14 || s == 0x24;
}

DiskPartitions scan_partitions(BlockDevice& disk, int max_logical) {
    DiskPartitions out;
    uint8_t mbr[SECTOR_SIZE];
    uint32_t total = disk.sector_count();
    if (total == 0 || disk.read(0, 1, mbr) != 0) return out;
    out.mbr_readable = true;
    auto fits = [&](uint64_t first, uint64_t count) { return count > 0 && first > 0 && first + count <= total; };
    // Primary DOS partitions, fourth entry first.
    for (int i = 3; i >= 0; --i) {
        const uint8_t* e = mbr + TABLE + 16 * i;
        if (!is_dos_sys_ind(e[4])) continue;
        uint32_t first = get32(e + 8), count = get32(e + 12);
        if (!fits(first, count)) continue;
        out.primary.push_back(DosPartition{first, count, e[4], false, i});
    }
    // The extended partition (the first 0x05 entry) and its chain.
    uint32_t ext_first = 0, ext_count = 0;
    for (int i = 0; i < 4; ++i) {
        const uint8_t* e = mbr + TABLE + 16 * i;
        if (e[4] == 0x05) {
            ext_first = get32(e + 8);
            ext_count = get32(e + 12);
            break;
        }
    }
    if (!fits(ext_first, ext_count)) return out;
    std::set<uint32_t> seen;
    uint32_t ebr = ext_first;
    uint8_t sec[SECTOR_SIZE];
    while (int(out.logical.size()) < max_logical) {
        if (ebr < ext_first || ebr >= ext_first + ext_count || !seen.insert(ebr).second) break;
        if (disk.read(ebr, 1, sec) != 0) break;
        // The logical drive: the record's first entry that is not a link.
        DosPartition p;
        p.logical = true;
        for (int i = 0; i < 4; ++i) {
            const uint8_t* e = sec + TABLE + 16 * i;
            if (e[4] == 0 || e[4] == 0x05) continue;
            uint64_t first = uint64_t(ebr) + get32(e + 8);
            uint32_t count = get32(e + 12);
            p.sys_ind = e[4];
            p.table_entry = i;
            if (is_dos_sys_ind(e[4]) && fits(first, count) && first + count <= uint64_t(ext_first) + ext_count) {
                p.first_sector = uint32_t(first);
                p.sector_count = count;
            }
            break;
        }
        out.logical.push_back(p);
        // The next record: the first link entry, relative to the extended
        // partition's start.
        uint32_t next = 0;
        for (int i = 0; i < 4; ++i) {
            const uint8_t* e = sec + TABLE + 16 * i;
            if (e[4] == 0x05) {
                next = get32(e + 8);
                break;
            }
        }
        if (next == 0) break;
        uint64_t n = uint64_t(ext_first) + next;
        if (n >= uint64_t(ext_first) + ext_count) break;
        ebr = uint32_t(n);
    }
    return out;
}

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
        if (fixed_.size() >= 24) return;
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
    return 2 + int(fixed_.size());
}

bool Drives::valid(int drive) { return drive >= 0 && drive < count(); }

const DosPartition* Drives::partition(int drive) {
    if (drive < 2 || !valid(drive)) return nullptr;
    return &fixed_[size_t(drive - 2)].part;
}

int Drives::fixed_unit(int drive) {
    if (drive < 2 || !valid(drive)) return -1;
    return fixed_[size_t(drive - 2)].unit;
}

BlockDevice* Drives::device(int drive) {
    if (!valid(drive)) return nullptr;
    if (drive < 2) {
        if (!m_.disks().diskette(drive)) return nullptr;
        if (!diskette_[drive]) diskette_[drive] = std::make_unique<DisketteSlot>(m_, drive);
        return diskette_[drive].get();
    }
    return fixed_[size_t(drive - 2)].window.get();
}

std::unique_ptr<fat::Volume> Drives::mount(int drive, fat::FatError& error, std::string* detail) {
    BlockDevice* d = device(drive);
    if (!d) {
        error = fat::FatError::DeviceError;
        if (detail) *detail = valid(drive) ? "drive not ready" : "invalid drive";
        return nullptr;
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
