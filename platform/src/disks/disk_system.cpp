// The disk system of one machine: its drives, the BIOS disk service
// (int 13h) with the fixed disk parameter tables, the controller ports, the
// block devices of the DOS layer and the diskette shelf.
#include "pc/disks.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include <toml++/toml.h>

#include "controller.h"
#include "disk_config.h"
#include "disk_model.h"
#include "pc/bus.h"
#include "pc/clock.h"
#include "pc/config.h"
#include "pc/events.h"
#include "pc/hw/ata.h"
#include "pc/hw/bda.h"
#include "pc/hw/cmos.h"
#include "pc/hw/rom.h"
#include "pc/machine.h"
#include "pc/machine_files.h"
#include "pc/memory.h"
#include "pc/rtc.h"

namespace pc {

namespace fs = std::filesystem;

namespace {

constexpr uint16_t BDA = hw::BDA_SEG;
constexpr uint16_t ROM = hw::BIOS_ROM_SEG;
// Fixed disk parameter tables of units 0 and 1, and the diskette parameter
// table, in the BIOS ROM.
constexpr uint16_t HD_TABLE_OFF[2] = {hw::ROM_HD_TABLE_0, hw::ROM_HD_TABLE_1};
constexpr uint16_t FD_TABLE_OFF = hw::ROM_FD_TABLE;
constexpr const char* DISKETTE_STATE = "diskettes.toml";

// The CMOS type of fixed disk `unit` (0 none).
int cmos_disk_type(const CmosBytes& b, int unit) {
    using namespace hw;
    const int nib = unit == 0 ? b[CMOS_DISK_TYPES] >> CMOS_DISK_1_SHIFT : b[CMOS_DISK_TYPES] & CMOS_DISK_2;
    if (nib != CMOS_DISK_EXTENDED) return nib;
    return b[unit == 0 ? CMOS_DISK_1_TYPE : CMOS_DISK_2_TYPE];
}

}  // namespace

// What the BIOS set up at power-on: the parameter table of each unit (from
// the CMOS type) and the number of fixed disks.
struct DiskSystem::Bios {
    DiskTypeInfo table[2];
    bool has_table[2] = {false, false};
    int count = 0;
    std::unique_ptr<BlockDevice> hd_block[2];
    std::unique_ptr<BlockDevice> fd_block[2];
};

// The int 13h service and the linear access of the DOS layer.
struct DiskBios {
    DiskSystem& ds;

    Machine& m() { return ds.m_; }
    FixedDisk* drive(int unit) { return unit >= 0 && unit < 2 ? ds.hd_[unit].get() : nullptr; }
    // The BIOS translates the linear sectors of its 16-head, 63-sector
    // table onto the tracks of a high-capacity unit.
    bool translates(int unit) {
        FixedDisk* d = drive(unit);
        return d && d->high_capacity() && ds.bios_->has_table[unit] &&
               is_high_capacity(ds.bios_->table[unit].geometry);
    }
    const DiskGeometry& table_geometry(int unit) { return ds.bios_->table[unit].geometry; }

    // BIOS address -> physical sector.  Status 0 when it maps.
    int to_physical(int unit, int c, int h, int s, int& pc, int& ph, int& pid) {
        FixedDisk* d = drive(unit);
        if (translates(unit)) {
            const DiskGeometry& g = table_geometry(unit);
            if (s < 1 || s > g.sectors || h >= g.heads || c >= g.cylinders) return ST_NOT_FOUND;
            const uint64_t lba = (uint64_t(c) * g.heads + h) * g.sectors + uint64_t(s) - 1;
            if (lba >= d->image_geometry().sector_count()) return ST_NOT_FOUND;
            d->physical_of_linear(lba, pc, ph, pid);
            return ST_OK;
        }
        pc = c;
        ph = h;
        pid = s;
        return ST_OK;
    }

    enum class Op { Read, Write, Verify };

    // One sector at a BIOS address; `t` is the rotation time line.
    int sector(int unit, Op op, int c, int h, int s, uint8_t* buf, double* t) {
        FixedDisk* d = drive(unit);
        int pc, ph, pid;
        if (int st = to_physical(unit, c, h, s, pc, ph, pid)) return st;
        if (t) *t = d->pass_sector(*t, pc, ph, pid);
        switch (op) {
            case Op::Read: return d->read_sector(pc, ph, pid, buf);
            case Op::Write: return d->write_sector(pc, ph, pid, buf);
            case Op::Verify: return d->verify_sector(pc, ph, pid);
        }
        return ST_BAD_COMMAND;
    }

    void spend(double start, double end) {
        if (end > start) m().clock().advance(int64_t(std::llround(end - start)));
    }

    // Buffer of a call: the host address, or simulated memory at ES:BX.
    struct Buffer {
        Machine& m;
        uint8_t* host;
        uint32_t lin;
        void get(size_t off, uint8_t* dst, size_t n) {
            if (host) std::memcpy(dst, host + off, n);
            else m.mem().read(uint32_t(lin + off), dst, n);
        }
        void put(size_t off, const uint8_t* src, size_t n) {
            if (host) std::memcpy(host + off, src, n);
            else m.mem().write(uint32_t(lin + off), src, n);
        }
    };
    Buffer buffer(Regs& r) {
        return Buffer{m(), static_cast<uint8_t*>(r.ptr), Memory::linear(r.es, r.bx)};
    }

    // Function 01h: the status of the last call, kept at 0040:off.
    void last_status(Regs& r, uint16_t off) {
        const uint8_t st = m().mem().rb(BDA, off);
        r.set_ah(st);
        r.set_carry(st != 0);
    }
    // The next sector of a multi-sector transfer: on with the next head and
    // cylinder at the end of a track.
    static void next_sector(const DiskGeometry& g, int& c, int& h, int& s) {
        if (++s > g.sectors) {
            s = 1;
            if (++h >= g.heads) {
                h = 0;
                ++c;
            }
        }
    }

    void done_hd(Regs& r, int st) {
        m().mem().wb(BDA, hw::BDA_DISK_STATUS, uint8_t(st));
        r.set_ah(uint8_t(st));
        r.set_carry(st != 0);
    }
    void done_fd(Regs& r, int st) {
        m().mem().wb(BDA, hw::BDA_DISKETTE_STATUS, uint8_t(st));
        r.set_ah(uint8_t(st));
        r.set_carry(st != 0);
    }

    void service(Regs& r) {
        m().note_activity();
        if (r.dl() & 0x80) fixed(r);
        else diskette(r);
    }

    // The address of a call: the cylinder in CH and bits 7-6 of CL (ten
    // bits: higher ones cannot be given), the sector in bits 5-0 of CL, the
    // head in DH.
    struct Chs {
        int c, h, s;
    };
    static Chs chs_of(const Regs& r) {
        return Chs{r.ch() | ((r.cl() & 0xC0) << 2), r.dh(), r.cl() & 0x3F};
    }

    // --- fixed disks --------------------------------------------------------
    // A call on a unit the BIOS set up at power-on.  `d` is null when the
    // CMOS names a type but no drive answers; `ready` is false then and while
    // the controller is held in reset.
    struct HdCall {
        int unit;
        FixedDisk* d;
        bool ready;
        Chs at;
    };

    // A unit the BIOS did not set up: function 15h reports no drive, 08h
    // still gives the number of fixed disks, the rest are refused.
    void disk_13_no_unit(Regs& r) {
        if (r.ah() == 0x15) {
            r.ax = 0;
            r.set_carry(false);
            return;
        }
        if (r.ah() == 0x08) r.set_dl(uint8_t(ds.bios_->count));
        done_hd(r, ST_BAD_COMMAND);
    }

    // Functions 00h and 0Dh: reset the controller.
    void disk_1300_reset(Regs& r, const HdCall& k) {
        if (ds.ctl_) ds.ctl_->bios_reset();
        done_hd(r, k.d ? ST_OK : ST_TIMEOUT);
    }

    // Functions 02h-04h: AL sectors from the address of the call on, at
    // ES:BX; AL comes back as the number done.
    void hd_transfer(Regs& r, const HdCall& k, Op op) {
        if (!k.ready) return done_hd(r, ST_TIMEOUT);
        const int count = r.al();
        if (count == 0) return done_hd(r, ST_BAD_COMMAND);
        const DiskGeometry& g = table_geometry(k.unit);
        Buffer b = buffer(r);
        const double start = double(m().clock().now_us());
        double t = start;
        int cc = k.at.c, hh = k.at.h, ss = k.at.s, n = 0, st = ST_OK;
        uint8_t sec[SECTOR_SIZE];
        for (; n < count; ++n) {
            if (op == Op::Write) b.get(size_t(n) * SECTOR_SIZE, sec, SECTOR_SIZE);
            st = sector(k.unit, op, cc, hh, ss, sec, &t);
            if (st) break;
            if (op == Op::Read) b.put(size_t(n) * SECTOR_SIZE, sec, SECTOR_SIZE);
            next_sector(g, cc, hh, ss);
        }
        spend(start, t);
        r.set_al(uint8_t(n));
        done_hd(r, st);
    }
    void disk_1302_read(Regs& r, const HdCall& k) { hd_transfer(r, k, Op::Read); }
    void disk_1303_write(Regs& r, const HdCall& k) { hd_transfer(r, k, Op::Write); }
    void disk_1304_verify(Regs& r, const HdCall& k) { hd_transfer(r, k, Op::Verify); }

    // Function 05h: format the track of CH/CL and DH from the 512-byte
    // table at ES:BX.
    void disk_1305_format(Regs& r, const HdCall& k) {
        if (!k.ready) return done_hd(r, ST_TIMEOUT);
        // A translated unit's tracks are not the BIOS's: its format goes
        // through the controller.
        if (translates(k.unit)) return done_hd(r, ST_BAD_COMMAND);
        uint8_t table[512];
        buffer(r).get(0, table, sizeof table);
        const int n = std::min(table_geometry(k.unit).sectors, k.d->physical().sectors);
        const double start = double(m().clock().now_us());
        spend(start, k.d->pass_format(start));
        done_hd(r, k.d->format_track(k.at.c, k.at.h, n, table));
    }

    // Function 08h: the geometry of the unit's parameter table and the
    // number of fixed disks.
    void disk_1308_parameters(Regs& r, const HdCall& k) {
        const DiskGeometry& g = table_geometry(k.unit);
        if (!ds.bios_->has_table[k.unit] || g.cylinders < 1) {
            r.set_dl(uint8_t(ds.bios_->count));
            return done_hd(r, ST_BAD_COMMAND);
        }
        const int maxc = g.cylinders - 1;
        r.set_ch(uint8_t(maxc));
        r.set_cl(uint8_t(((maxc >> 2) & 0xC0) | (g.sectors & 0x3F)));
        r.set_dh(uint8_t(g.heads - 1));
        r.set_dl(uint8_t(ds.bios_->count));
        r.set_al(0);
        done_hd(r, ST_OK);
    }

    // Functions 09h, 10h, 11h and 14h (set up the pair, test ready,
    // recalibrate, controller diagnostic): the state of the unit.
    void hd_ready(Regs& r, const HdCall& k) { done_hd(r, k.ready ? ST_OK : ST_TIMEOUT); }
    void disk_1309_init_pair(Regs& r, const HdCall& k) { hd_ready(r, k); }
    void disk_1310_test_ready(Regs& r, const HdCall& k) { hd_ready(r, k); }
    void disk_1311_recalibrate(Regs& r, const HdCall& k) { hd_ready(r, k); }
    void disk_1314_diagnostic(Regs& r, const HdCall& k) { hd_ready(r, k); }

    // Function 0Ch: seek to the cylinder of the call, checked against the
    // cylinders the BIOS sees.
    void disk_130c_seek(Regs& r, const HdCall& k) {
        if (!k.ready) return done_hd(r, ST_TIMEOUT);
        if (translates(k.unit)) return done_hd(r, k.at.c < table_geometry(k.unit).cylinders ? ST_OK : ST_SEEK);
        done_hd(r, k.at.c < k.d->physical().cylinders ? ST_OK : ST_SEEK);
    }

    // Function 15h: type 3 (fixed disk) and the sectors of its table in
    // CX:DX; AX 0 when no drive answers.  The status byte is left alone.
    void disk_1315_type(Regs& r, const HdCall& k) {
        if (!k.d) {
            r.ax = 0;
            r.set_carry(false);
            return;
        }
        const uint64_t n = table_geometry(k.unit).sector_count();
        r.set_ah(3);
        r.cx = uint16_t(n >> 16);
        r.dx = uint16_t(n);
        r.set_carry(false);
    }

    void fixed(Regs& r) {
        const int unit = r.dl() - 0x80;
        if (unit > 1 || unit >= ds.bios_->count) return disk_13_no_unit(r);
        FixedDisk* d = drive(unit);
        const HdCall k{unit, d, d && !(ds.ctl_ && ds.ctl_->in_reset()), chs_of(r)};
        switch (r.ah()) {
            case 0x00: return disk_1300_reset(r, k);
            case 0x01: return last_status(r, hw::BDA_DISK_STATUS);
            case 0x02: return disk_1302_read(r, k);
            case 0x03: return disk_1303_write(r, k);
            case 0x04: return disk_1304_verify(r, k);
            case 0x05: return disk_1305_format(r, k);
            case 0x08: return disk_1308_parameters(r, k);
            case 0x09: return disk_1309_init_pair(r, k);
            case 0x0C: return disk_130c_seek(r, k);
            case 0x0D: return disk_1300_reset(r, k);
            case 0x10: return disk_1310_test_ready(r, k);
            case 0x11: return disk_1311_recalibrate(r, k);
            case 0x14: return disk_1314_diagnostic(r, k);
            case 0x15: return disk_1315_type(r, k);
            default: return done_hd(r, ST_BAD_COMMAND);
        }
    }

    // --- diskettes -----------------------------------------------------------
    int diskette_count() {
        return (ds.fd_[0]->type() != FD_NONE) + (ds.fd_[1]->type() != FD_NONE);
    }

    // A call on drive 0 or 1; `present` is false when the CMOS names no
    // drive there.
    struct FdCall {
        DisketteDrive& d;
        bool present;
        Chs at;
    };

    // A drive number above 1: function 15h reports no drive, the rest are
    // refused.
    void diskette_13_no_drive(Regs& r) {
        if (r.ah() == 0x15) {
            r.ax = 0;
            r.set_carry(false);
            return;
        }
        done_fd(r, ST_BAD_COMMAND);
    }

    // Function 00h: reset the diskette controller.
    void diskette_1300_reset(Regs& r, const FdCall&) { done_fd(r, ST_OK); }

    // Functions 02h-04h: AL sectors from the address of the call on, at
    // ES:BX; AL comes back as the number done.  A whole transfer clears the
    // change line.
    void fd_transfer(Regs& r, const FdCall& k, Op op) {
        if (!k.present) return done_fd(r, ST_TIMEOUT);
        const int count = r.al();
        if (count == 0) return done_fd(r, ST_BAD_COMMAND);
        Buffer b = buffer(r);
        DisketteDrive& d = k.d;
        const DiskGeometry& g = d.geometry();
        int cc = k.at.c, hh = k.at.h, ss = k.at.s, n = 0, st = ST_OK;
        uint8_t sec[SECTOR_SIZE];
        for (; n < count; ++n) {
            if (op == Op::Read) {
                st = d.read(cc, hh, ss, sec);
                if (!st) b.put(size_t(n) * SECTOR_SIZE, sec, SECTOR_SIZE);
            } else if (op == Op::Write) {
                b.get(size_t(n) * SECTOR_SIZE, sec, SECTOR_SIZE);
                st = d.write(cc, hh, ss, sec);
            } else {
                st = d.check(cc, hh, ss);
            }
            if (st) break;
            next_sector(g, cc, hh, ss);
        }
        if (st == ST_OK) d.clear_change_line();
        r.set_al(uint8_t(n));
        done_fd(r, st);
    }
    void diskette_1302_read(Regs& r, const FdCall& k) { fd_transfer(r, k, Op::Read); }
    void diskette_1303_write(Regs& r, const FdCall& k) { fd_transfer(r, k, Op::Write); }
    void diskette_1304_verify(Regs& r, const FdCall& k) { fd_transfer(r, k, Op::Verify); }

    // Function 05h: format the track of CH and DH; AL must be the sectors
    // per track of the medium.
    void diskette_1305_format(Regs& r, const FdCall& k) {
        if (!k.present) return done_fd(r, ST_TIMEOUT);
        if (int st = k.d.medium_status()) return done_fd(r, st);
        if (r.al() != k.d.geometry().sectors) return done_fd(r, ST_MEDIA_TYPE);
        done_fd(r, k.d.format_track(k.at.c, k.at.h));
    }

    // Function 08h: the drive's type and largest geometry, the parameter
    // table at ES:DI and the number of drives.  The status byte is left
    // alone.
    void diskette_1308_parameters(Regs& r, const FdCall& k) {
        r.bx = 0;
        r.cx = 0;
        r.dx = 0;
        r.ax = 0;
        if (k.present) {
            const DiskGeometry g = k.d.drive_geometry();
            r.set_bl(uint8_t(k.d.type()));
            r.set_ch(uint8_t(g.cylinders - 1));
            r.set_cl(uint8_t(g.sectors));
            r.set_dh(uint8_t(g.heads - 1));
            r.es = ROM;
            r.di = FD_TABLE_OFF;
        }
        r.set_dl(uint8_t(diskette_count()));
        r.set_carry(false);
    }

    // Function 15h: 0 no drive, 1 no change line (360 KB), 2 change line.
    void diskette_1315_type(Regs& r, const FdCall& k) {
        r.set_ah(!k.present ? 0 : k.d.type() == FD_360K ? 1 : 2);
        r.set_carry(false);
    }

    // Function 16h: the change line; reading it clears it when a diskette
    // is in.
    void diskette_1316_changed(Regs& r, const FdCall& k) {
        if (!k.present) return done_fd(r, ST_TIMEOUT);
        if (k.d.change_line()) {
            if (k.d.loaded()) k.d.clear_change_line();
            return done_fd(r, ST_MEDIA_CHANGED);
        }
        done_fd(r, ST_OK);
    }

    // Function 17h: set the type of diskette for a format (AL 1-4).
    void diskette_1317_set_type(Regs& r, const FdCall& k) {
        if (!k.present) return done_fd(r, ST_TIMEOUT);
        done_fd(r, r.al() >= 1 && r.al() <= 4 ? ST_OK : ST_BAD_COMMAND);
    }

    // Function 18h: set the medium type for a format from the tracks and
    // sectors of CX; it must be the medium that is in.
    void diskette_1318_set_media(Regs& r, const FdCall& k) {
        if (!k.present) return done_fd(r, ST_TIMEOUT);
        if (!k.d.loaded()) return done_fd(r, ST_TIMEOUT);
        const int tracks = k.at.c + 1, spt = k.at.s;
        const DiskGeometry& g = k.d.geometry();
        if (k.d.medium_status() || tracks != g.cylinders || spt != g.sectors) {
            return done_fd(r, ST_MEDIA_TYPE);
        }
        r.es = ROM;
        r.di = FD_TABLE_OFF;
        done_fd(r, ST_OK);
    }

    void diskette(Regs& r) {
        const int drive = r.dl();
        if (drive > 1) return diskette_13_no_drive(r);
        DisketteDrive& d = *ds.fd_[drive];
        const FdCall k{d, d.type() != FD_NONE, chs_of(r)};
        switch (r.ah()) {
            case 0x00: return diskette_1300_reset(r, k);
            case 0x01: return last_status(r, hw::BDA_DISKETTE_STATUS);
            case 0x02: return diskette_1302_read(r, k);
            case 0x03: return diskette_1303_write(r, k);
            case 0x04: return diskette_1304_verify(r, k);
            case 0x05: return diskette_1305_format(r, k);
            case 0x08: return diskette_1308_parameters(r, k);
            case 0x15: return diskette_1315_type(r, k);
            case 0x16: return diskette_1316_changed(r, k);
            case 0x17: return diskette_1317_set_type(r, k);
            case 0x18: return diskette_1318_set_media(r, k);
            default: return done_fd(r, ST_BAD_COMMAND);
        }
    }
};

namespace {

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
            if (st == ST_OK) st = reading ? d->read_status(pc, ph, pid) : d->write_status(pc, ph, pid);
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
        return d_.read_lba(lba, count, buffer);
    }
    int write(uint32_t lba, uint32_t count, const uint8_t* buffer) override {
        m_.note_activity();
        return d_.write_lba(lba, count, buffer);
    }
    int reserve(uint32_t lba, uint32_t count) override { return d_.reserve_lba(lba, count); }
    bool read_only() const override { return d_.write_protected(); }

private:
    Machine& m_;
    DisketteDrive& d_;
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

DiskSystem::DiskSystem(Machine& m) : m_(m), bios_(std::make_unique<Bios>()) {
    const MachineConfig& cfg = m.config();
    const fs::path dir = m.dir();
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

    // Power-on: the parameter tables follow the disk types stored in CMOS.
    const CmosBytes cmos = m.rtc().bytes();
    const int t0 = cmos_disk_type(cmos, 0), t1 = cmos_disk_type(cmos, 1);
    bios_->count = t1 ? 2 : t0 ? 1 : 0;
    for (int u = 0; u < 2; ++u) {
        const int t = u == 0 ? t0 : t1;
        uint8_t bytes[16] = {};
        if (t != 0) {
            std::optional<DiskTypeInfo> info;
            if (hd_[u] && hd_[u]->config().type == t) info = hd_[u]->config().table;
            else info = builtin_disk_type(t);
            if (info) {
                bios_->table[u] = *info;
                bios_->has_table[u] = true;
                encode_parameter_table(*info, bytes);
            }
        }
        for (int i = 0; i < 16; ++i) m.mem().wb(ROM, uint16_t(HD_TABLE_OFF[u] + i), bytes[i]);
        m.set_vector(u == 0 ? 0x41 : 0x46, FarPtr{ROM, HD_TABLE_OFF[u]});
    }
    m.mem().wb(BDA, hw::BDA_DISK_STATUS, 0);
    m.mem().wb(BDA, hw::BDA_DISK_COUNT, uint8_t(bios_->count));
    m.mem().wb(BDA, hw::BDA_DISKETTE_STATUS, 0);

    // Diskette parameter table (vector 1Eh): 2 ms step rate, 512-byte
    // sectors, 18 sectors, gap lengths, format filler 0xF6.
    static const uint8_t fdpt[11] = {0xDF, 0x02, 0x25, 0x02, 0x12, 0x1B,
                                     0xFF, 0x6C, 0xF6, 0x0F, 0x08};
    for (int i = 0; i < 11; ++i) m.mem().wb(ROM, uint16_t(FD_TABLE_OFF + i), fdpt[i]);
    m.set_vector(0x1E, FarPtr{ROM, FD_TABLE_OFF});

    // Controller: present when a fixed disk is attached; otherwise its ports
    // float (0xFF, busy for ever).
    if (hd_[0] || hd_[1]) {
        FixedDisk* drives[2] = {hd_[0].get(), hd_[1].get()};
        ctl_ = std::make_unique<DiskController>(m, drives);
        m.bus().attach(hw::ATA_DATA, hw::ATA_STATUS, ctl_.get());
        m.bus().attach(hw::ATA_CONTROL, hw::ATA_CONTROL, ctl_.get());
    }
    for (int u = 0; u < 2; ++u) {
        if (hd_[u] && u < bios_->count && bios_->has_table[u]) {
            bios_->hd_block[u] = std::make_unique<FixedDiskBlock>(*this, m, u, DiskBios{*this});
        }
    }

    // Diskette drives and the diskettes in them: the last state the machine
    // saved, else machine.toml's.
    DisketteState saved;
    const fs::path state = dir / DISKETTE_STATE;
    std::error_code ec;
    if (fs::exists(fs::symlink_status(state, ec))) {
        check_machine_file(dir, state);
        if (fs::is_directory(state, ec))
            throw MachineError(state.string() + ": is a directory (remove it to start with machine.toml's diskettes)");
        std::ifstream in(state, std::ios::binary);
        if (!in) throw MachineError(state.string() + ": cannot read");
        std::ostringstream text;
        text << in.rdbuf();
        saved = parse_diskette_state(text.str(), state);
    }
    for (int d = 0; d < 2; ++d) {
        DisketteConfig dc = diskette_config(cfg, d);
        const int cmos_type = d == 0 ? cmos[hw::CMOS_DISKETTE_TYPES] >> hw::CMOS_DISKETTE_A_SHIFT
                                     : cmos[hw::CMOS_DISKETTE_TYPES] & hw::CMOS_DISKETTE_B;
        int type = dc.type ? *dc.type : cmos_type;
        if (type > 4) type = FD_NONE;
        fd_[d] = std::make_unique<DisketteDrive>(d, type);
        bios_->fd_block[d] = std::make_unique<DisketteBlock>(m, *fd_[d]);
        const char* key = d == 0 ? "a" : "b";
        std::optional<fs::path> initial = dc.inserted;
        std::string origin = cfg.file.string() + ": [diskette." + key + "] inserted";
        if (initial && named_place(dir, *initial).empty()) {
            throw MachineError(origin + ": " + initial->string() +
                               " leads outside the machine directory through a symbolic link (refused)");
        }
        if (saved.drive[d]) {
            const std::string& v = *saved.drive[d];
            initial = v.empty() ? std::nullopt : std::optional<fs::path>(v);
            origin = state.string() + ":" + std::to_string(saved.line[d]) + ": key '" + key + "'";
            // The machine's own record of its drives: a diskette taken off
            // the shelf since, or one outside the machine directory and the
            // shelves machine.toml names, leaves the drive empty, with a word.
            const char letter = char('A' + d);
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
        }
        if (initial && type != FD_NONE) {
            try {
                fd_[d]->insert(resolve(dir, *initial));
            } catch (const MachineError& e) {
                throw MachineError(std::string(e.what()) + " (named by " + origin + ")");
            }
        }
    }

    m.install_service(0x13, [this](Regs& r) { DiskBios{*this}.service(r); });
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
    std::error_code rc;
    fs::remove(tmp, rc);  // never written through a link left in its place
    {
        std::ofstream out(tmp, std::ios::trunc);
        out << s.str();
        if (!out.flush()) throw MachineError(tmp.string() + ": cannot write");
    }
    std::error_code ec;
    fs::rename(tmp, file, ec);
    if (ec) throw MachineError(file.string() + ": cannot replace: " + ec.message());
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
