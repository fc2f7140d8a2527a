#include "hw/controller.h"

#include <cmath>
#include <cstring>

#include "pc/clock.h"
#include "pc/device_host.h"

namespace pc {

using namespace hw;

DiskController::DiskController(DeviceHost& host, FixedDisk* drives[2]) : host_(host) {
    drives_[0] = drives[0];
    drives_[1] = drives[1];
}

void DiskController::set_phase(Phase p) {
    phase_ = p;
    if (p == Phase::Idle)
        window.shut();
    else
        window.open(buf_, sizeof buf_, p == Phase::FromHost);
}

void DiskController::spend(double until_us) {
    const double now = double(host_.clock().now_us());
    if (until_us > now) host_.clock().advance(int64_t(std::llround(until_us - now)));
}

uint8_t DiskController::in(uint16_t port) {
    switch (port) {
        case ATA_DATA: {
            uint16_t w = inw(port);
            return uint8_t(w);
        }
        case ATA_ERROR: return error_;
        case ATA_COUNT: return count_;
        case ATA_SECTOR: return sector_;
        case ATA_CYL_LOW: return cyl_lo_;
        case ATA_CYL_HIGH: return cyl_hi_;
        case ATA_DRIVE_HEAD: return sdh_;
        case ATA_STATUS:
        case ATA_CONTROL: return reset_held_ ? BSY : status_;
        default: return 0xFF;
    }
}

void DiskController::out(uint16_t port, uint8_t v) {
    if (reset_held_ && port != ATA_CONTROL) return;  // the controller ignores the task file in reset
    switch (port) {
        case ATA_DATA: outw(port, v); break;
        case ATA_PRECOMP: precomp_ = v; break;
        case ATA_COUNT: count_ = v; break;
        case ATA_SECTOR: sector_ = v; break;
        case ATA_CYL_LOW: cyl_lo_ = v; break;
        case ATA_CYL_HIGH: cyl_hi_ = v; break;
        case ATA_DRIVE_HEAD: sdh_ = v; break;
        case ATA_COMMAND: command(v); break;
        case ATA_CONTROL:
            control_ = v;
            if (v & ATA_CTL_SRST) {
                reset_held_ = true;
                set_phase(Phase::Idle);
            } else if (reset_held_) {
                bios_reset();
            }
            break;
        default: break;
    }
}

void DiskController::bios_reset() {
    reset_held_ = false;
    control_ = 0;
    set_phase(Phase::Idle);
    error_ = ATA_DIAG_OK;
    count_ = 1;
    sector_ = 1;
    cyl_lo_ = cyl_hi_ = 0;
    sdh_ = ATA_DH_BASE;
    status_ = DRDY | DSC;
}

uint16_t DiskController::inw(uint16_t port) {
    if (port != ATA_DATA || phase_ != Phase::ToHost) return 0xFFFF;
    const uint32_t at = window.pos;
    uint16_t w = uint16_t(buf_[at] | (buf_[at + 1] << 8));
    window.pos = at + 2;
    if (window.pos >= sizeof buf_) data_done();
    return w;
}

void DiskController::outw(uint16_t port, uint16_t value) {
    if (port != ATA_DATA || phase_ != Phase::FromHost) return;
    const uint32_t at = window.pos;
    buf_[at] = uint8_t(value);
    buf_[at + 1] = uint8_t(value >> 8);
    window.pos = at + 2;
    if (window.pos >= sizeof buf_) data_done();
}

void DiskController::abort() {
    set_phase(Phase::Idle);
    error_ = E_ABRT;
    status_ = DRDY | DSC | ERR;
}

// The error register for what the drive found: the controller has no bit
// for a seek beyond the drive and reports it as a sector it cannot find.
void DiskController::finish(DriveResult result) {
    set_phase(Phase::Idle);
    switch (result) {
        case DriveResult::Ok: error_ = 0; status_ = DRDY | DSC; return;
        case DriveResult::NoAddressMark: error_ = E_AMNF; break;
        case DriveResult::IdNotFound: error_ = E_IDNF; break;
        case DriveResult::SeekError: error_ = E_IDNF; break;
        case DriveResult::BadSector: error_ = E_BBK; break;
        case DriveResult::DataError: error_ = E_UNC; break;
        case DriveResult::NoMedium:
        case DriveResult::WriteProtected:
        case DriveResult::HostError: error_ = E_ABRT; break;
    }
    status_ = DRDY | DSC | ERR;
}

// A command written to 0x1F7: one handler per command, named by its code.
void DiskController::command(uint8_t cmd) {
    host_.note_activity();
    cmd_ = cmd;
    FixedDisk* d = selected();
    if (!d) {
        // No drive answers at this select: nothing but the error bit.
        set_phase(Phase::Idle);
        error_ = E_ABRT;
        status_ = ERR;
        return;
    }
    remaining_ = count_ ? count_ : 256;
    if ((cmd & ATA_CMD_RECALIBRATE_MASK) == ATA_CMD_RECALIBRATE) return finish(DriveResult::Ok);
    switch (cmd) {
        case ATA_CMD_READ: case ATA_CMD_READ_NORETRY: return next_read();
        case ATA_CMD_WRITE: case ATA_CMD_WRITE_NORETRY:
        case ATA_CMD_FORMAT_TRACK: return cmd_30_50_take_data();
        case ATA_CMD_VERIFY: case ATA_CMD_VERIFY_NORETRY: return cmd_40_verify(*d);
        case ATA_CMD_SEEK: return cmd_70_seek(*d);
        case ATA_CMD_DIAGNOSE: return cmd_90_diagnose();
        case ATA_CMD_SET_PARAMS: return cmd_91_set_params();
        case ATA_CMD_QUERY: return cmd_e0_query(*d);
        default: return abort();
    }
}

// 30h/31h write sectors and 50h format track: the host sends a sector (the
// data, or the format table) through the data register first.
void DiskController::cmd_30_50_take_data() {
    set_phase(Phase::FromHost);
    status_ = DRDY | DSC | DRQ;
}

// 40h/41h: verify the sectors of the count from the address on, in the time
// they take to pass under the heads.
void DiskController::cmd_40_verify(FixedDisk& d) {
    double t = double(host_.clock().now_us());
    DriveResult st = DriveResult::Ok;
    for (; remaining_ > 0; --remaining_) {
        t = d.pass_sector(t, cylinder(), head(), sector_);
        st = d.verify_sector(cylinder(), head(), sector_);
        if (st != DriveResult::Ok) break;
        ++sector_;
    }
    spend(t);
    finish(st);
}

// 70h: seek to the cylinder of the cylinder registers.
void DiskController::cmd_70_seek(FixedDisk& d) {
    finish(cylinder() < d.physical().cylinders ? DriveResult::Ok : DriveResult::SeekError);
}

// 90h: diagnostics; the error register holds the result (no error found).
void DiskController::cmd_90_diagnose() {
    set_phase(Phase::Idle);
    error_ = ATA_DIAG_OK;
    status_ = DRDY | DSC;
}

// 91h: initialize drive parameters: the heads (drive/head register + 1) and
// sectors per track (sector count) the host addresses the unit with.
void DiskController::cmd_91_set_params() {
    params_[unit()].heads = head() + 1;
    params_[unit()].sectors = count_;
    finish(DriveResult::Ok);
}

// E0h: the configuration query of a high-capacity unit, the request in the
// cylinder-high register, the reply in cylinder high:low.
void DiskController::cmd_e0_query(FixedDisk& d) {
    if (!d.high_capacity()) return abort();
    int reply;
    switch (cyl_hi_) {
        case ATA_QUERY_CYLINDERS: reply = d.physical().cylinders; break;
        case ATA_QUERY_HEADS: reply = d.physical().heads; break;
        case ATA_QUERY_SECTORS: reply = d.physical().sectors; break;
        default: return abort();
    }
    cyl_lo_ = uint8_t(reply);
    cyl_hi_ = uint8_t(reply >> 8);
    finish(DriveResult::Ok);
}

void DiskController::next_read() {
    FixedDisk* d = selected();
    double t = d->pass_sector(double(host_.clock().now_us()), cylinder(), head(), sector_);
    spend(t);
    DriveResult st = d->read_sector(cylinder(), head(), sector_, buf_);
    if (st != DriveResult::Ok) {
        finish(st);
        return;
    }
    set_phase(Phase::ToHost);
    status_ = DRDY | DSC | DRQ;
}

void DiskController::data_done() {
    host_.note_activity();
    FixedDisk* d = selected();
    window.pos = 0;
    if (cmd_ == ATA_CMD_FORMAT_TRACK) {
        spend(d->pass_format(double(host_.clock().now_us())));
        finish(d->format_track(cylinder(), head(), count_ ? count_ : 256, buf_));
        return;
    }
    if (cmd_ == ATA_CMD_WRITE || cmd_ == ATA_CMD_WRITE_NORETRY) {
        spend(d->pass_sector(double(host_.clock().now_us()), cylinder(), head(), sector_));
        DriveResult st = d->write_sector(cylinder(), head(), sector_, buf_);
        if (st != DriveResult::Ok || --remaining_ == 0) {
            finish(st);
            return;
        }
        ++sector_;
        status_ = DRDY | DSC | DRQ;
        return;
    }
    // read: the host has taken a sector
    if (--remaining_ == 0) {
        finish(DriveResult::Ok);
        return;
    }
    ++sector_;
    next_read();
}

}  // namespace pc
