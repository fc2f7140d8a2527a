// int 13h, the BIOS disk service (see int13.h).
#include "bios/int13.h"

#include <algorithm>
#include <cmath>

#include "hw/controller.h"
#include "pc/clock.h"
#include "pc/disks.h"
#include "pc/hw/bda.h"
#include "pc/hw/cmos.h"
#include "pc/hw/disk_status.h"
#include "pc/hw/rom.h"
#include "pc/machine.h"
#include "pc/memory.h"

namespace pc {

namespace {

constexpr uint16_t ROM = hw::BIOS_ROM_SEG;
// Fixed disk parameter tables of units 0 and 1, and the diskette parameter
// table, in the BIOS ROM.
constexpr uint16_t HD_TABLE_OFF[2] = {hw::ROM_HD_TABLE_0, hw::ROM_HD_TABLE_1};
constexpr uint16_t FD_TABLE_OFF = hw::ROM_FD_TABLE;

// The CMOS type of fixed disk `unit` (0 none).
int cmos_disk_type(const CmosBytes& b, int unit) {
    using namespace hw;
    const int nib = unit == 0 ? b[CMOS_DISK_TYPES] >> CMOS_DISK_1_SHIFT : b[CMOS_DISK_TYPES] & CMOS_DISK_2;
    if (nib != CMOS_DISK_EXTENDED) return nib;
    return b[unit == 0 ? CMOS_DISK_1_TYPE : CMOS_DISK_2_TYPE];
}

}  // namespace

uint8_t bios_status(DriveResult r) {
    using namespace hw;
    switch (r) {
        case DriveResult::Ok: return BIOS_DISK_OK;
        case DriveResult::NoMedium: return BIOS_DISK_TIMEOUT;
        case DriveResult::NoAddressMark: return BIOS_DISK_NO_ADDRESS_MARK;
        case DriveResult::WriteProtected: return BIOS_DISK_WRITE_PROTECTED;
        case DriveResult::IdNotFound: return BIOS_DISK_NOT_FOUND;
        case DriveResult::SeekError: return BIOS_DISK_SEEK;
        case DriveResult::BadSector: return BIOS_DISK_BAD_SECTOR;
        case DriveResult::DataError: return BIOS_DISK_ECC;
        case DriveResult::HostError: return BIOS_DISK_CONTROLLER;
    }
    return BIOS_DISK_CONTROLLER;
}

DiskBios::DiskBios(Machine& m, std::array<FixedDisk*, 2> hd, std::array<DisketteDrive*, 2> fd, DiskController* ctl)
    : m_(m), hd_{hd[0], hd[1]}, fd_{fd[0], fd[1]}, ctl_(ctl) {}

DiskBios::~DiskBios() = default;

DiskGeometry DiskBios::bios_geometry(int unit) const {
    if (unit < 0 || unit > 1 || unit >= count_ || !has_table_[unit]) return {};
    return table_[unit].geometry;
}

// Power-on: the parameter table of each fixed disk unit from its CMOS type
// (a unit's own table when its drive is of that type, else the built-in
// list; none for an unknown type) at the ROM tables of vectors 41h and 46h,
// the number of fixed disks in the BIOS data area, and the diskette
// parameter table of vector 1Eh; then the block devices of the units set
// up and of the diskette drives.
void DiskBios::power_on(const CmosBytes& cmos) {
    const int t0 = cmos_disk_type(cmos, 0), t1 = cmos_disk_type(cmos, 1);
    count_ = t1 ? 2 : t0 ? 1 : 0;
    for (int u = 0; u < 2; ++u) {
        const int t = u == 0 ? t0 : t1;
        uint8_t bytes[16] = {};
        if (t != 0) {
            std::optional<DiskTypeInfo> info;
            if (hd_[u] && hd_[u]->config().type == t) info = hd_[u]->config().table;
            else info = builtin_disk_type(t);
            if (info) {
                table_[u] = *info;
                has_table_[u] = true;
                encode_parameter_table(*info, bytes);
            }
        }
        for (int i = 0; i < 16; ++i) m_.mem().wb(ROM, uint16_t(HD_TABLE_OFF[u] + i), bytes[i]);
        m_.set_vector(u == 0 ? 0x41 : 0x46, FarPtr{ROM, HD_TABLE_OFF[u]});
    }
    m_.mem().wb(hw::BDA_SEG, hw::BDA_DISK_STATUS, 0);
    m_.mem().wb(hw::BDA_SEG, hw::BDA_DISK_COUNT, uint8_t(count_));
    m_.mem().wb(hw::BDA_SEG, hw::BDA_DISKETTE_STATUS, 0);

    // Diskette parameter table (vector 1Eh): 2 ms step rate, 512-byte
    // sectors, 18 sectors, gap lengths, format filler 0xF6.
    static const uint8_t fdpt[11] = {0xDF, 0x02, 0x25, 0x02, 0x12, 0x1B,
                                     0xFF, 0x6C, 0xF6, 0x0F, 0x08};
    for (int i = 0; i < 11; ++i) m_.mem().wb(ROM, uint16_t(FD_TABLE_OFF + i), fdpt[i]);
    m_.set_vector(0x1E, FarPtr{ROM, FD_TABLE_OFF});

    for (int u = 0; u < 2; ++u)
        if (hd_[u] && u < count_ && has_table_[u]) hd_block_[u] = make_fixed_disk_block(*this, m_, u);
    for (int d = 0; d < 2; ++d) fd_block_[d] = make_diskette_block(m_, *fd_[d]);
}

// The BIOS translates the linear sectors of its 16-head, 63-sector
// table onto the tracks of a high-capacity unit.
bool DiskBios::translates(int unit) {
    FixedDisk* d = drive(unit);
    return d && d->high_capacity() && has_table_[unit] &&
           is_high_capacity(table_[unit].geometry);
}

const DiskGeometry& DiskBios::table_geometry(int unit) { return table_[unit].geometry; }

// BIOS address -> physical sector.  Status 0 when it maps.
int DiskBios::to_physical(int unit, int c, int h, int s, int& pc, int& ph, int& pid) {
    FixedDisk* d = drive(unit);
    if (translates(unit)) {
        const DiskGeometry& g = table_geometry(unit);
        if (s < 1 || s > g.sectors || h >= g.heads || c >= g.cylinders) return hw::BIOS_DISK_NOT_FOUND;
        const uint64_t lba = (uint64_t(c) * g.heads + h) * g.sectors + uint64_t(s) - 1;
        if (lba >= d->image_geometry().sector_count()) return hw::BIOS_DISK_NOT_FOUND;
        d->physical_of_linear(lba, pc, ph, pid);
        return hw::BIOS_DISK_OK;
    }
    pc = c;
    ph = h;
    pid = s;
    return hw::BIOS_DISK_OK;
}

// One sector at a BIOS address; `t` is the rotation time line.
int DiskBios::sector(int unit, Op op, int c, int h, int s, uint8_t* buf, double* t) {
    FixedDisk* d = drive(unit);
    int pc, ph, pid;
    if (int st = to_physical(unit, c, h, s, pc, ph, pid)) return st;
    if (t) *t = d->pass_sector(*t, pc, ph, pid);
    switch (op) {
        case Op::Read: return bios_status(d->read_sector(pc, ph, pid, buf));
        case Op::Write: return bios_status(d->write_sector(pc, ph, pid, buf));
        case Op::Verify: return bios_status(d->verify_sector(pc, ph, pid));
    }
    return hw::BIOS_DISK_BAD_COMMAND;
}

void DiskBios::spend(double start, double end) {
    if (end > start) m_.clock().advance(int64_t(std::llround(end - start)));
}

// The buffer of a call at ES:BX, running on through linear memory.
CallBuffer DiskBios::buffer(Regs& r) {
    return CallBuffer(m_.mem(), r.ptr, r.es, r.bx, CallBuffer::Addressing::Linear);
}

// Function 01h: the status of the last call, kept at 0040:off.
void DiskBios::last_status(Regs& r, uint16_t off) {
    const uint8_t st = m_.mem().rb(hw::BDA_SEG, off);
    r.set_ah(st);
    r.set_carry(st != 0);
}

// The next sector of a multi-sector transfer: on with the next head and
// cylinder at the end of a track.
void DiskBios::next_sector(const DiskGeometry& g, int& c, int& h, int& s) {
    if (++s > g.sectors) {
        s = 1;
        if (++h >= g.heads) {
            h = 0;
            ++c;
        }
    }
}

void DiskBios::done_hd(Regs& r, int st) {
    m_.mem().wb(hw::BDA_SEG, hw::BDA_DISK_STATUS, uint8_t(st));
    r.set_ah(uint8_t(st));
    r.set_carry(st != 0);
}

void DiskBios::done_fd(Regs& r, int st) {
    m_.mem().wb(hw::BDA_SEG, hw::BDA_DISKETTE_STATUS, uint8_t(st));
    r.set_ah(uint8_t(st));
    r.set_carry(st != 0);
}

void DiskBios::service(Regs& r) {
    m_.note_activity();
    if (r.dl() & 0x80) fixed(r);
    else diskette(r);
}

DiskBios::Chs DiskBios::chs_of(const Regs& r) {
    return Chs{r.ch() | ((r.cl() & 0xC0) << 2), r.dh(), r.cl() & 0x3F};
}

// A unit the BIOS did not set up: function 15h reports no drive, 08h
// still gives the number of fixed disks, the rest are refused.
void DiskBios::disk_13_no_unit(Regs& r) {
    if (r.ah() == 0x15) {
        r.ax = 0;
        r.set_carry(false);
        return;
    }
    if (r.ah() == 0x08) r.set_dl(uint8_t(count_));
    done_hd(r, hw::BIOS_DISK_BAD_COMMAND);
}

// Functions 00h and 0Dh: reset the controller.
void DiskBios::disk_1300_reset(Regs& r, const HdCall& k) {
    if (ctl_) ctl_->bios_reset();
    done_hd(r, k.d ? hw::BIOS_DISK_OK : hw::BIOS_DISK_TIMEOUT);
}

// Functions 02h-04h: AL sectors from the address of the call on, at
// ES:BX; AL comes back as the number done.
void DiskBios::hd_transfer(Regs& r, const HdCall& k, Op op) {
    if (!k.ready) return done_hd(r, hw::BIOS_DISK_TIMEOUT);
    const int count = r.al();
    if (count == 0) return done_hd(r, hw::BIOS_DISK_BAD_COMMAND);
    const DiskGeometry& g = table_geometry(k.unit);
    CallBuffer b = buffer(r);
    const double start = double(m_.clock().now_us());
    double t = start;
    int cc = k.at.c, hh = k.at.h, ss = k.at.s, n = 0, st = hw::BIOS_DISK_OK;
    uint8_t sec[SECTOR_SIZE];
    for (; n < count; ++n) {
        if (op == Op::Write) b.read(size_t(n) * SECTOR_SIZE, sec, SECTOR_SIZE);
        st = sector(k.unit, op, cc, hh, ss, sec, &t);
        if (st) break;
        if (op == Op::Read) b.write(size_t(n) * SECTOR_SIZE, sec, SECTOR_SIZE);
        next_sector(g, cc, hh, ss);
    }
    spend(start, t);
    r.set_al(uint8_t(n));
    done_hd(r, st);
}

void DiskBios::disk_1302_read(Regs& r, const HdCall& k) { hd_transfer(r, k, Op::Read); }
void DiskBios::disk_1303_write(Regs& r, const HdCall& k) { hd_transfer(r, k, Op::Write); }
void DiskBios::disk_1304_verify(Regs& r, const HdCall& k) { hd_transfer(r, k, Op::Verify); }

// Function 05h: format the track of CH/CL and DH from the 512-byte
// table at ES:BX.
void DiskBios::disk_1305_format(Regs& r, const HdCall& k) {
    if (!k.ready) return done_hd(r, hw::BIOS_DISK_TIMEOUT);
    // A translated unit's tracks are not the BIOS's: its format goes
    // through the controller.
    if (translates(k.unit)) return done_hd(r, hw::BIOS_DISK_BAD_COMMAND);
    uint8_t table[512];
    buffer(r).read(0, table, sizeof table);
    const int n = std::min(table_geometry(k.unit).sectors, k.d->physical().sectors);
    const double start = double(m_.clock().now_us());
    spend(start, k.d->pass_format(start));
    done_hd(r, bios_status(k.d->format_track(k.at.c, k.at.h, n, table)));
}

// Function 08h: the geometry of the unit's parameter table and the
// number of fixed disks.
void DiskBios::disk_1308_parameters(Regs& r, const HdCall& k) {
    const DiskGeometry& g = table_geometry(k.unit);
    if (!has_table_[k.unit] || g.cylinders < 1) {
        r.set_dl(uint8_t(count_));
        return done_hd(r, hw::BIOS_DISK_BAD_COMMAND);
    }
    const int maxc = g.cylinders - 1;
    r.set_ch(uint8_t(maxc));
    r.set_cl(uint8_t(((maxc >> 2) & 0xC0) | (g.sectors & 0x3F)));
    r.set_dh(uint8_t(g.heads - 1));
    r.set_dl(uint8_t(count_));
    r.set_al(0);
    done_hd(r, hw::BIOS_DISK_OK);
}

// Functions 09h, 10h, 11h and 14h (set up the pair, test ready,
// recalibrate, controller diagnostic): the state of the unit.
void DiskBios::hd_ready(Regs& r, const HdCall& k) { done_hd(r, k.ready ? hw::BIOS_DISK_OK : hw::BIOS_DISK_TIMEOUT); }
void DiskBios::disk_1309_init_pair(Regs& r, const HdCall& k) { hd_ready(r, k); }
void DiskBios::disk_1310_test_ready(Regs& r, const HdCall& k) { hd_ready(r, k); }
void DiskBios::disk_1311_recalibrate(Regs& r, const HdCall& k) { hd_ready(r, k); }
void DiskBios::disk_1314_diagnostic(Regs& r, const HdCall& k) { hd_ready(r, k); }

// Function 0Ch: seek to the cylinder of the call, checked against the
// cylinders the BIOS sees.
void DiskBios::disk_130c_seek(Regs& r, const HdCall& k) {
    if (!k.ready) return done_hd(r, hw::BIOS_DISK_TIMEOUT);
    if (translates(k.unit)) return done_hd(r, k.at.c < table_geometry(k.unit).cylinders ? hw::BIOS_DISK_OK : hw::BIOS_DISK_SEEK);
    done_hd(r, k.at.c < k.d->physical().cylinders ? hw::BIOS_DISK_OK : hw::BIOS_DISK_SEEK);
}

// Function 15h: type 3 (fixed disk) and the sectors of its table in
// CX:DX; AX 0 when no drive answers.  The status byte is left alone.
void DiskBios::disk_1315_type(Regs& r, const HdCall& k) {
    if (!k.d) {
        r.ax = 0;
        r.set_carry(false);
        return;
    }
    const uint64_t n = table_geometry(k.unit).sector_count();
    r.set_ah(hw::BIOS_DISK_TYPE_FIXED);
    r.cx = uint16_t(n >> 16);
    r.dx = uint16_t(n);
    r.set_carry(false);
}

void DiskBios::fixed(Regs& r) {
    const int unit = r.dl() - 0x80;
    if (unit > 1 || unit >= count_) return disk_13_no_unit(r);
    FixedDisk* d = drive(unit);
    const HdCall k{unit, d, d && !(ctl_ && ctl_->in_reset()), chs_of(r)};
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
        default: return done_hd(r, hw::BIOS_DISK_BAD_COMMAND);
    }
}

// --- diskettes -----------------------------------------------------------
int DiskBios::diskette_count() {
    return (fd_[0]->type() != FD_NONE) + (fd_[1]->type() != FD_NONE);
}

// A drive number above 1: function 15h reports no drive, the rest are
// refused.
void DiskBios::diskette_13_no_drive(Regs& r) {
    if (r.ah() == 0x15) {
        r.ax = 0;
        r.set_carry(false);
        return;
    }
    done_fd(r, hw::BIOS_DISK_BAD_COMMAND);
}

// Function 00h: reset the diskette controller.
void DiskBios::diskette_1300_reset(Regs& r, const FdCall&) { done_fd(r, hw::BIOS_DISK_OK); }

// Functions 02h-04h: AL sectors from the address of the call on, at
// ES:BX; AL comes back as the number done.  A whole transfer clears the
// change line.
void DiskBios::fd_transfer(Regs& r, const FdCall& k, Op op) {
    if (!k.present) return done_fd(r, hw::BIOS_DISK_TIMEOUT);
    const int count = r.al();
    if (count == 0) return done_fd(r, hw::BIOS_DISK_BAD_COMMAND);
    CallBuffer b = buffer(r);
    DisketteDrive& d = k.d;
    const DiskGeometry& g = d.geometry();
    int cc = k.at.c, hh = k.at.h, ss = k.at.s, n = 0, st = hw::BIOS_DISK_OK;
    const int64_t first = (int64_t(cc) * g.heads + hh) * g.sectors + ss - 1;
    uint8_t sec[SECTOR_SIZE];
    for (; n < count; ++n) {
        if (op == Op::Read) {
            st = bios_status(d.read(cc, hh, ss, sec));
            if (!st) b.write(size_t(n) * SECTOR_SIZE, sec, SECTOR_SIZE);
        } else if (op == Op::Write) {
            b.read(size_t(n) * SECTOR_SIZE, sec, SECTOR_SIZE);
            st = bios_status(d.write(cc, hh, ss, sec));
        } else {
            st = bios_status(d.check(cc, hh, ss));
        }
        if (st) break;
        next_sector(g, cc, hh, ss);
    }
    if (n > 0 && first >= 0) {
        const double start = double(m_.clock().now_us());
        spend(start, d.pass(start, uint32_t(first), uint32_t(n)));
    }
    if (st == hw::BIOS_DISK_OK) d.clear_change_line();
    r.set_al(uint8_t(n));
    done_fd(r, st);
}

void DiskBios::diskette_1302_read(Regs& r, const FdCall& k) { fd_transfer(r, k, Op::Read); }
void DiskBios::diskette_1303_write(Regs& r, const FdCall& k) { fd_transfer(r, k, Op::Write); }
void DiskBios::diskette_1304_verify(Regs& r, const FdCall& k) { fd_transfer(r, k, Op::Verify); }

// Function 05h: format the track of CH and DH; AL must be the sectors
// per track of the medium.
void DiskBios::diskette_1305_format(Regs& r, const FdCall& k) {
    if (!k.present) return done_fd(r, hw::BIOS_DISK_TIMEOUT);
    if (const DriveResult st = k.d.medium_status(); st != DriveResult::Ok) return done_fd(r, bios_status(st));
    if (r.al() != k.d.geometry().sectors) return done_fd(r, hw::BIOS_DISK_MEDIA_TYPE);
    const DriveResult st = k.d.format_track(k.at.c, k.at.h);
    if (st == DriveResult::Ok) {
        const double start = double(m_.clock().now_us());
        spend(start, k.d.pass_format(start, k.at.c));
    }
    done_fd(r, bios_status(st));
}

// Function 08h: the drive's type and largest geometry, the parameter
// table at ES:DI and the number of drives.  The status byte is left
// alone.
void DiskBios::diskette_1308_parameters(Regs& r, const FdCall& k) {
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
void DiskBios::diskette_1315_type(Regs& r, const FdCall& k) {
    r.set_ah(!k.present               ? hw::BIOS_DISK_TYPE_NONE
             : k.d.type() == FD_360K ? hw::BIOS_DISK_TYPE_NO_CHANGE_LINE
                                     : hw::BIOS_DISK_TYPE_CHANGE_LINE);
    r.set_carry(false);
}

// Function 16h: the change line; reading it clears it when a diskette
// is in.
void DiskBios::diskette_1316_changed(Regs& r, const FdCall& k) {
    if (!k.present) return done_fd(r, hw::BIOS_DISK_TIMEOUT);
    if (k.d.change_line()) {
        if (k.d.loaded()) k.d.clear_change_line();
        return done_fd(r, hw::BIOS_DISK_MEDIA_CHANGED);
    }
    done_fd(r, hw::BIOS_DISK_OK);
}

// Function 17h: set the type of diskette for a format (AL 1-4).
void DiskBios::diskette_1317_set_type(Regs& r, const FdCall& k) {
    if (!k.present) return done_fd(r, hw::BIOS_DISK_TIMEOUT);
    done_fd(r, r.al() >= 1 && r.al() <= 4 ? hw::BIOS_DISK_OK : hw::BIOS_DISK_BAD_COMMAND);
}

// Function 18h: set the medium type for a format from the tracks and
// sectors of CX; it must be the medium that is in.
void DiskBios::diskette_1318_set_media(Regs& r, const FdCall& k) {
    if (!k.present) return done_fd(r, hw::BIOS_DISK_TIMEOUT);
    if (!k.d.loaded()) return done_fd(r, hw::BIOS_DISK_TIMEOUT);
    const int tracks = k.at.c + 1, spt = k.at.s;
    const DiskGeometry& g = k.d.geometry();
    if (k.d.medium_status() != DriveResult::Ok || tracks != g.cylinders || spt != g.sectors) {
        return done_fd(r, hw::BIOS_DISK_MEDIA_TYPE);
    }
    r.es = ROM;
    r.di = FD_TABLE_OFF;
    done_fd(r, hw::BIOS_DISK_OK);
}

void DiskBios::diskette(Regs& r) {
    const int drive = r.dl();
    if (drive > 1) return diskette_13_no_drive(r);
    DisketteDrive& d = *fd_[drive];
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
        default: return done_fd(r, hw::BIOS_DISK_BAD_COMMAND);
    }
}

}  // namespace pc
