// The DOS layer's block devices over the BIOS's disks: a fixed disk unit
// as the BIOS addresses it (its parameter table's geometry, translated onto
// a high-capacity unit's tracks), and the diskette in a drive.  A sector
// fails for DOS as it does for int 13h, with the BIOS's status, and takes
// the device time it takes through the BIOS.
#include <cmath>
#include <cstring>
#include <deque>
#include <unordered_set>

#include "bios/int13.h"
#include "pc/clock.h"
#include "pc/hw/disk_status.h"
#include "pc/machine.h"

namespace pc {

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
    FixedDiskBlock(DiskBios& bios, Machine& m, int unit) : bios_(bios), m_(m), unit_(unit) {}
    uint32_t sector_count() const override {
        return uint32_t(bios_.bios_geometry(unit_).sector_count());
    }
    int read(uint32_t lba, uint32_t count, uint8_t* buffer) override {
        return run(lba, count, buffer, Op::Read);
    }
    int write(uint32_t lba, uint32_t count, const uint8_t* buffer) override {
        return run(lba, count, const_cast<uint8_t*>(buffer), Op::Write);
    }
    // Each sector checked and passing the head as a read's does; no data
    // moves and DOS's buffers are not involved.
    int verify(uint32_t lba, uint32_t count) override { return run(lba, count, nullptr, Op::Verify); }
    int reserve(uint32_t lba, uint32_t count) override;

private:
    enum class Op { Read, Write, Verify };
    // Each sector is checked as the BIOS would find it (an unformatted or
    // bad track fails); the data of neighbouring image sectors moves with
    // one transfer per run.  The sectors before a failing one are moved.
    int run(uint32_t lba, uint32_t count, uint8_t* buffer, Op op) {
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
        const DiskGeometry g = bios_.bios_geometry(unit_);
        if (uint64_t(lba) + count > g.sector_count()) return hw::BIOS_DISK_NOT_FOUND;
        FixedDisk* d = bios_.drive(unit_);
        if (!d) return hw::BIOS_DISK_TIMEOUT;
        const bool reading = op == Op::Read, verifying = op == Op::Verify;
        uint64_t run_at = 0;
        uint32_t run_n = 0;
        uint8_t* run_buf = nullptr;
        auto move_run = [&] {
            const int st = run_n == 0 ? hw::BIOS_DISK_OK
                           : reading  ? bios_status(d->read_image(run_at, run_n, run_buf))
                                      : bios_status(d->write_image(run_at, run_n, run_buf));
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
            if (st == hw::BIOS_DISK_OK) {
                DriveResult r = d->locate_passing(t, pc, ph, pid, !reading || !held_.holds(uint32_t(n))).first;
                if (op == Op::Write && r == DriveResult::DataError) r = DriveResult::Ok;  // a defect shows when read
                st = bios_status(r);
            }
            if (st == hw::BIOS_DISK_OK && !verifying) held_.note(uint32_t(n));
            if (st != hw::BIOS_DISK_OK) {
                const int moved = move_run();
                return moved != hw::BIOS_DISK_OK ? moved : st;
            }
            if (verifying) continue;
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
    DiskBios& bios_;
    Machine& m_;
    int unit_;
    HeldSectors held_;
};

int FixedDiskBlock::reserve(uint32_t lba, uint32_t count) {
    const DiskGeometry g = bios_.bios_geometry(unit_);
    if (uint64_t(lba) + count > g.sector_count()) return hw::BIOS_DISK_NOT_FOUND;
    FixedDisk* d = bios_.drive(unit_);
    if (!d) return hw::BIOS_DISK_TIMEOUT;
    // The image holds the sectors in the BIOS's linear order when its
    // geometry is the BIOS's; otherwise the writes themselves find a full
    // host (and throw there).
    if (!(d->image_geometry() == g)) return hw::BIOS_DISK_OK;
    return bios_status(d->reserve(lba, count));
}

class DisketteBlock : public BlockDevice {
public:
    DisketteBlock(Machine& m, DisketteDrive& d) : m_(m), d_(d) {}
    uint32_t sector_count() const override { return uint32_t(d_.geometry().sector_count()); }
    int read(uint32_t lba, uint32_t count, uint8_t* buffer) override {
        m_.note_activity();
        const int st = bios_status(d_.read_lba(lba, count, buffer));
        spend(st, lba, count, true);
        return st;
    }
    int write(uint32_t lba, uint32_t count, const uint8_t* buffer) override {
        m_.note_activity();
        const int st = bios_status(d_.write_lba(lba, count, buffer));
        spend(st, lba, count, false);
        return st;
    }
    int reserve(uint32_t lba, uint32_t count) override { return bios_status(d_.reserve_lba(lba, count)); }
    bool read_only() const override { return d_.write_protected(); }

private:
    // The time the drive takes for a transfer it made (device time: paced
    // by --speed, free headless): the runs of sectors a read finds in no
    // buffer, every sector a write puts.
    void spend(int st, uint32_t lba, uint32_t count, bool reading) {
        if (st != hw::BIOS_DISK_OK && st != hw::BIOS_DISK_WRITE_PROTECTED) return;
        if (st != hw::BIOS_DISK_OK) count = 1;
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
        if (st == hw::BIOS_DISK_OK)
            for (uint32_t i = 0; i < count; ++i) held_.note(lba + i);
        if (t > start) m_.clock().advance(int64_t(std::llround(t - start)));
    }
    Machine& m_;
    DisketteDrive& d_;
    HeldSectors held_;
};

}  // namespace

std::unique_ptr<BlockDevice> make_fixed_disk_block(DiskBios& bios, Machine& m, int unit) {
    return std::make_unique<FixedDiskBlock>(bios, m, unit);
}

std::unique_ptr<BlockDevice> make_diskette_block(Machine& m, DisketteDrive& d) {
    return std::make_unique<DisketteBlock>(m, d);
}

}  // namespace pc
