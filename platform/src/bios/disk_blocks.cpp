// The DOS layer's block devices over the BIOS's disks: a fixed disk unit
// as the BIOS addresses it (its parameter table's geometry, translated onto
// a high-capacity unit's tracks), and the diskette in a drive.  A sector
// fails for DOS as it does for int 13h, with the BIOS's status, and takes
// the device time it takes through the BIOS.
#include <cmath>
#include <cstring>
#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "bios/int13.h"
#include "pc/clock.h"
#include "pc/hw/disk_status.h"
#include "pc/machine.h"

namespace pc {

namespace {

// A device time in microseconds, positive and far below 2^63, to the nearest
// whole one (halves up), as std::llround gives it: the whole part and the
// fraction left are exact in a double.
int64_t whole_us(double t) {
    const int64_t whole = int64_t(t);
    return whole + (t - double(whole) >= 0.5 ? 1 : 0);
}

// DOS's buffers, as far as time goes: a sector DOS read or wrote lately is
// read again from memory, so its transfer takes no device time.  Only the
// time is modelled (the data always comes from the disk); what a drive
// held is forgotten when its medium changes.  The last CAPACITY sectors
// noted are held, the oldest given up first (noting a held sector again
// does not make it newer).  A transfer of many sectors asks and notes them
// a run at a time, at the cost of the buffers' size, not of its length.
class HeldSectors {
public:
    static constexpr size_t CAPACITY = 64;
    void medium(uint64_t generation) {
        if (generation == generation_) return;
        generation_ = generation;
        size_ = start_ = 0;
    }
    bool holds(uint32_t lba) const {
        for (size_t j = 0; j < size_; ++j)
            if (at(j) == lba) return true;
        return false;
    }

    // The sectors of [lba, lba + n) that are held, ascending: `as_noted`,
    // as each is found when the ones before it were noted in turn (a held
    // sector the run's own sectors pushed out is not); otherwise as they
    // are held now.  held() then answers for the run's sectors in order.
    struct Run {
        std::vector<uint32_t> sectors;  // ascending
        size_t next = 0;                // where the last question stopped
        bool held(uint32_t lba) {
            while (next < sectors.size() && sectors[next] < lba) ++next;
            return next < sectors.size() && sectors[next] == lba;
        }
    };
    Run run(uint32_t lba, uint32_t n, bool as_noted) const {
        std::vector<std::pair<uint32_t, size_t>> in;  // (sector, age rank: 0 oldest)
        for (size_t j = 0; j < size_; ++j)
            if (at(j) >= lba && at(j) - lba < n) in.emplace_back(at(j), j);
        std::sort(in.begin(), in.end());
        Run r;
        for (auto [e, j] : in) {
            // Sector e is still held after P new sectors went in while the
            // oldest j sectors before it were given up no sooner:
            // j >= size + P - CAPACITY.
            const uint64_t pushed = uint64_t(e - lba) - r.sectors.size();
            if (!as_noted || pushed + size_ <= CAPACITY + j) r.sectors.push_back(e);
        }
        return r;
    }
    // Notes [lba, lba + n) as note() of each sector in turn would.
    void note_run(uint32_t lba, uint32_t n) {
        if (n == 0) return;
        Run r = run(lba, n, true);
        const size_t pushed = n - r.sectors.size();
        if (pushed == 0) return;
        std::array<uint32_t, CAPACITY> next{};
        size_t k = 0;
        if (pushed >= CAPACITY) {
            // Only the last CAPACITY new sectors stay.
            size_t h = r.sectors.size();
            for (uint32_t s = lba + n; k < CAPACITY;) {
                --s;
                if (h > 0 && r.sectors[h - 1] == s) {
                    --h;
                    continue;
                }
                next[CAPACITY - 1 - k++] = s;
            }
        } else {
            const size_t evicted = size_ + pushed > CAPACITY ? size_ + pushed - CAPACITY : 0;
            for (size_t j = evicted; j < size_; ++j) next[k++] = at(j);
            for (uint32_t s = lba; s < lba + n; ++s)
                if (!r.held(s)) next[k++] = s;
        }
        ring_ = next;
        start_ = 0;
        size_ = k;
    }
    void note(uint32_t lba) { note_run(lba, 1); }

private:
    uint32_t at(size_t j) const { return ring_[(start_ + j) % CAPACITY]; }
    uint64_t generation_ = 0;
    std::array<uint32_t, CAPACITY> ring_{};  // the held sectors, oldest first from start_
    size_t start_ = 0, size_ = 0;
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
    // The same checks and time as write(); each run of neighbouring image
    // sectors is copied by the host from the file.
    int write_from_host(uint32_t lba, uint32_t count, int fd, uint64_t offset) override {
        return run(lba, count, nullptr, Op::WriteFromHost, fd, offset);
    }
    // Each sector checked and passing the head as a read's does; no data
    // moves and DOS's buffers are not involved.
    int verify(uint32_t lba, uint32_t count) override;
    int reserve(uint32_t lba, uint32_t count) override;

private:
    enum class Op { Read, Write, Verify, WriteFromHost };
    // Each sector is checked as the BIOS would find it (an unformatted or
    // bad track fails); the data of neighbouring image sectors moves with
    // one transfer per run.  The sectors before a failing one are moved.
    // WriteFromHost takes the data from host file `fd` at `from` (the
    // buffer is not used) and ends with NOT_COPIED at the first run the
    // host does not copy; the time and DOS's buffers are then left to the
    // write() that follows.
    int run(uint32_t lba, uint32_t count, uint8_t* buffer, Op op, int fd = -1, uint64_t from = 0) {
        m_.note_activity();
        // Each sector takes the time it takes through the BIOS, its turn
        // under the head (device time), unless DOS holds it in a buffer.
        const DiskGeometry g = bios_.bios_geometry(unit_);
        if (uint64_t(lba) + count > g.sector_count()) return hw::BIOS_DISK_NOT_FOUND;
        FixedDisk* d = bios_.drive(unit_);
        if (!d) return hw::BIOS_DISK_TIMEOUT;
        FixedDisk::Passing passing(*d, double(m_.clock().now_us()));
        const bool reading = op == Op::Read, verifying = op == Op::Verify, timed = m_.device_time();
        // A high-capacity unit's BIOS sectors lie elsewhere on its tracks;
        // any other unit's are where the BIOS addresses them.
        const bool translating = bios_.translates(unit_);
        // The sectors DOS holds as the transfer meets them (those moved
        // before are held by then); noted together once it ends, with the
        // time the sectors took (a host error that unwinds the run leaves
        // both: the run is over).
        HeldSectors::Run held = timed ? held_.run(lba, count, true) : HeldSectors::Run{};
        uint32_t moved_ok = 0;
        const int status = [&]() -> int {
            uint64_t run_at = 0;
            uint32_t run_n = 0, run_i = 0;  // image sector, length, first sector of the transfer
            auto move_run = [&]() -> int {
                const uint32_t n = run_n;
                run_n = 0;
                if (n == 0) return hw::BIOS_DISK_OK;
                if (op == Op::WriteFromHost)
                    return d->copy_into_image(run_at, n, fd, from + uint64_t(run_i) * SECTOR_SIZE) ? hw::BIOS_DISK_OK
                                                                                                  : NOT_COPIED;
                uint8_t* p = buffer + size_t(run_i) * SECTOR_SIZE;
                return reading ? bios_status(d->read_image(run_at, n, p)) : bios_status(d->write_image(run_at, n, p));
            };
            // The physical track the last sector was on, looked at once for all
            // of its sectors (no track is formatted during a transfer).
            FixedDisk::TrackView view;
            int view_c = -1, view_h = -1;
            // The BIOS address of the first sector, then counted on sector by
            // sector (no division for each).
            int s = int(uint64_t(lba) % uint64_t(g.sectors)) + 1;
            int h = int(uint64_t(lba) / uint64_t(g.sectors) % uint64_t(g.heads));
            int c = int(uint64_t(lba) / uint64_t(g.sectors) / uint64_t(g.heads));
            for (uint32_t i = 0; i < count; ++i) {
                const uint64_t n = uint64_t(lba) + i;
                if (i > 0 && ++s > g.sectors) {
                    s = 1;
                    if (++h >= g.heads) {
                        h = 0;
                        ++c;
                    }
                }
                int pc = c, ph = h, pid = s;
                int st = translating ? bios_.to_physical(unit_, c, h, s, pc, ph, pid) : hw::BIOS_DISK_OK;
                if (st == hw::BIOS_DISK_OK) {
                    if (pc != view_c || ph != view_h) {
                        view = d->view(pc, ph);
                        view_c = pc;
                        view_h = ph;
                    }
                    auto [r, pos] = view.locate(pid);
                    if (timed && (!reading || !held.held(uint32_t(n)))) passing.sector(pos);
                    if (!reading && !verifying && r == DriveResult::DataError)
                        r = DriveResult::Ok;  // a defect shows when read
                    st = bios_status(r);
                }
                if (st == hw::BIOS_DISK_OK) ++moved_ok;
                if (st != hw::BIOS_DISK_OK) {
                    const int moved = move_run();
                    return moved != hw::BIOS_DISK_OK ? moved : st;
                }
                if (verifying) continue;
                const int64_t at = d->storage_of(pc, ph, pid);
                if (at < 0) {  // no room in the image: reads zeros, a write goes nowhere
                    if (int moved = move_run()) return moved;
                    if (reading) std::memset(buffer + size_t(i) * SECTOR_SIZE, 0, SECTOR_SIZE);
                    continue;
                }
                if (run_n > 0 && uint64_t(at) != run_at + run_n) {
                    if (int moved = move_run()) return moved;
                }
                if (run_n == 0) {
                    run_at = uint64_t(at);
                    run_i = i;
                }
                ++run_n;
                // Without device time on a unit addressed as it is built,
                // the sectors after this one on its track that the track
                // holds in order and the image beside it join the run at
                // once, as each of them would one by one.
                if (!timed && !translating) {
                    const int more = std::min(view.readable(pid + 1, g.sectors - s), int(count - i - 1));
                    if (more > 0 && d->storage_of(pc, ph, pid + more) == at + more) {
                        run_n += uint32_t(more);
                        moved_ok += uint32_t(more);
                        i += uint32_t(more);
                        s += more;
                    }
                }
            }
            return move_run();
        }();
        if (status == NOT_COPIED) return status;
        if (timed && !verifying) held_.note_run(lba, moved_ok);
        if (passing.elapsed() > 0) m_.clock().advance(whole_us(passing.elapsed()));
        return status;
    }
    DiskBios& bios_;
    Machine& m_;
    int unit_;
    HeldSectors held_;
    FixedDisk::Passing::RunMemo verify_memo_;
};

// A unit whose BIOS tracks are its physical ones is verified a track at a
// time: one look at the track finds the first sector that fails, and the
// sectors before it pass the head as a run (FORMAT verifies thousands of
// tracks).  The result and the device time are those of run()'s sector
// after sector.
int FixedDiskBlock::verify(uint32_t lba, uint32_t count) {
    if (bios_.translates(unit_)) return run(lba, count, nullptr, Op::Verify);
    m_.note_activity();
    const DiskGeometry g = bios_.bios_geometry(unit_);
    if (uint64_t(lba) + count > g.sector_count()) return hw::BIOS_DISK_NOT_FOUND;
    FixedDisk* d = bios_.drive(unit_);
    if (!d) return hw::BIOS_DISK_TIMEOUT;
    const bool timed = m_.device_time();
    FixedDisk::Passing passing(*d, double(m_.clock().now_us()));
    // Sector numbers within the unit fit 32 bits (checked above).
    const uint32_t spt = uint32_t(g.sectors), heads = uint32_t(g.heads);
    int status = hw::BIOS_DISK_OK;
    for (uint32_t i = 0; i < count;) {
        const uint32_t n = lba + i, track = n / spt;
        const int s = int(n - track * spt) + 1;
        const int h = int(track % heads), c = int(track / heads);
        const int on_track = int(std::min(spt - uint32_t(s - 1), count - i));
        const FixedDisk::TrackView view = d->view(c, h);
        const int ok = view.readable(s, on_track);
        if (timed && ok > 0) passing.sectors(view.position + s, ok, verify_memo_);
        if (ok < on_track) {
            const auto [r, pos] = view.locate(s + ok);
            if (timed) passing.sector(pos);
            status = bios_status(r);
            break;
        }
        i += uint32_t(on_track);
    }
    if (passing.elapsed() > 0) m_.clock().advance(whole_us(passing.elapsed()));
    return status;
}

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
        if (!m_.device_time() || (st != hw::BIOS_DISK_OK && st != hw::BIOS_DISK_WRITE_PROTECTED)) return;
        if (st != hw::BIOS_DISK_OK) count = 1;
        held_.medium(d_.changes());
        const double start = double(m_.clock().now_us());
        double t = start;
        // What DOS holds as the transfer starts; the sectors are noted after.
        HeldSectors::Run held = held_.run(lba, count, false);
        for (uint32_t i = 0; i < count;) {
            if (reading && held.held(lba + i)) {
                ++i;
                continue;
            }
            uint32_t run = 1;
            while (i + run < count && !(reading && held.held(lba + i + run))) ++run;
            t = d_.pass(t, lba + i, run);
            i += run;
        }
        if (st == hw::BIOS_DISK_OK) held_.note_run(lba, count);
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
