/*
 * Emulates the hard disk controller behind ports 0x1F0-0x1F7 and 0x3F6 as a state machine driven
 * by port accesses. A host loads the task file registers and then writes a command, which either
 * completes at once or opens a data phase on the shared sector buffer. Word transfers move the
 * window position, and the one that fills or drains the buffer runs the disk work and starts the
 * next sector or ends the command. Rotation time is charged to the machine clock along the way.
 */
#include "controller.h"

#include <cmath>
#include <cstring>

#include "pc/clock.h"
#include "pc/machine.h"

namespace pc {

// Keeps plain pointers without owning the drives; an entry is null where no drive is attached.
DiskController::DiskController(Machine& m, FixedDisk* drives[2]) : m_(m) {
    drives_[0] = drives[0];
    drives_[1] = drives[1];
}

// The phase and the window change together, so the buffer is open to the host just while a
// transfer is under way.
void DiskController::set_phase(Phase p) {
    phase_ = p;
    if (p == Phase::Idle)
        window.shut();
    else
        window.open(buf_, sizeof buf_, p == Phase::FromHost);
}

// Takes an absolute time, not a duration: at 1000 with a target of 1250.4 the clock advances 250.
// A target already past does nothing, so time cannot run backwards.
void DiskController::spend(double until_us) {
    const double now = double(m_.clock().now_us());
    if (until_us > now) m_.clock().advance(int64_t(std::llround(until_us - now)));
}

uint8_t DiskController::in(uint16_t port) {
    switch (port) {
        case 0x1F0: {
            uint16_t w = inw(port);
            return uint8_t(w);
        }
        case 0x1F1: return error_;
        case 0x1F2: return count_;
        case 0x1F3: return sector_;
        case 0x1F4: return cyl_lo_;
        case 0x1F5: return cyl_hi_;
        case 0x1F6: return sdh_;
        case 0x1F7:
        case 0x3F6: return reset_held_ ? BSY : status_;
        default: return 0xFF;
    }
}

void DiskController::out(uint16_t port, uint8_t v) {
    if (reset_held_ && port != 0x3F6) return;  // the controller ignores the task file in reset
    switch (port) {
        case 0x1F0: outw(port, v); break;
        case 0x1F1: precomp_ = v; break;
        case 0x1F2: count_ = v; break;
        case 0x1F3: sector_ = v; break;
        case 0x1F4: cyl_lo_ = v; break;
        case 0x1F5: cyl_hi_ = v; break;
        case 0x1F6: sdh_ = v; break;
        case 0x1F7: command(v); break;
        case 0x3F6:
            control_ = v;
            // Bit 2 holds the controller in reset; the reset completes when a later write clears
            // it, so 0x04 followed by 0x00 is one full cycle.
            if (v & 0x04) {
                reset_held_ = true;
                set_phase(Phase::Idle);
            } else if (reset_held_) {
                bios_reset();
            }
            break;
        default: break;
    }
}

// Also called directly by the int 13h reset functions, so it must clear a held reset itself.
void DiskController::bios_reset() {
    reset_held_ = false;
    control_ = 0;
    set_phase(Phase::Idle);
    error_ = 0x01;  // diagnostic code: no error
    count_ = 1;
    sector_ = 1;
    cyl_lo_ = cyl_hi_ = 0;
    sdh_ = 0xA0;
    status_ = DRDY | DSC;
}

uint16_t DiskController::inw(uint16_t port) {
    if (port != 0x1F0 || phase_ != Phase::ToHost) return 0xFFFF;
    const uint32_t at = window.pos;
    // Low byte first: bytes 0x34, 0x12 give 0x1234. The word is taken before data_done, which may
    // refill the buffer with the next sector.
    uint16_t w = uint16_t(buf_[at] | (buf_[at + 1] << 8));
    window.pos = at + 2;
    if (window.pos >= sizeof buf_) data_done();
    return w;
}

void DiskController::outw(uint16_t port, uint16_t value) {
    if (port != 0x1F0 || phase_ != Phase::FromHost) return;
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

// Closes the data phase and turns a disk status into the error and status registers. Seek and
// not-found failures share one error bit.
void DiskController::finish(int st) {
    set_phase(Phase::Idle);
    switch (st) {
        case ST_OK: error_ = 0; status_ = DRDY | DSC; return;
        case ST_NO_ADDRESS_MARK: error_ = E_AMNF; break;
        case ST_NOT_FOUND: error_ = E_IDNF; break;
        case ST_BAD_SECTOR: error_ = E_BBK; break;
        case ST_ECC: error_ = E_UNC; break;
        case ST_SEEK: error_ = E_IDNF; break;
        default: error_ = E_ABRT; break;
    }
    status_ = DRDY | DSC | ERR;
}

void DiskController::command(uint8_t cmd) {
    m_.note_activity();
    cmd_ = cmd;
    FixedDisk* d = selected();
    if (!d) {
        // No drive answers at this select: nothing but the error bit.
        set_phase(Phase::Idle);
        error_ = E_ABRT;
        status_ = ERR;
        return;
    }
    const int unit = (sdh_ >> 4) & 1;
    // A count of 0 means 256 sectors.
    remaining_ = count_ ? count_ : 256;
    if ((cmd & 0xF0) == 0x10) {  // recalibrate
        finish(ST_OK);
        return;
    }
    switch (cmd) {
        case 0x20: case 0x21:
            next_read();
            return;
        case 0x30: case 0x31:
        case 0x50:
            // Writes and formats only ask for data here; data_done does the disk work once the
            // buffer is full.
            set_phase(Phase::FromHost);
            status_ = DRDY | DSC | DRQ;
            return;
        case 0x40: case 0x41: {
            double t = double(m_.clock().now_us());
            int st = ST_OK;
            // Time adds up in t and is spent once after the loop. On a failure sector_ stays at
            // the bad sector for the host to read.
            for (; remaining_ > 0; --remaining_) {
                t = d->pass_sector(t, cylinder(), head(), sector_);
                st = d->verify_sector(cylinder(), head(), sector_);
                if (st) break;
                ++sector_;
            }
            spend(t);
            finish(st);
            return;
        }
        case 0x70:
            finish(cylinder() < d->physical().cylinders ? ST_OK : ST_SEEK);
            return;
        case 0x90:
            set_phase(Phase::Idle);
            // Set directly because finish(ST_OK) would clear this code to 0.
            error_ = 0x01;
            status_ = DRDY | DSC;
            return;
        case 0x91:
            // The head field holds the highest head number, so 15 stores 16 heads.
            params_[unit].heads = head() + 1;
            params_[unit].sectors = count_;
            finish(ST_OK);
            return;
        case 0xE0: {
            if (!d->high_capacity()) {
                abort();
                return;
            }
            int reply;
            // The high cylinder register selects the value, and the reply overwrites it: 1024
            // comes back as low 0x00, high 0x04. The selector must be written again before each
            // query.
            switch (cyl_hi_) {
                case 0x31: reply = d->physical().cylinders; break;
                case 0x33: reply = d->physical().heads; break;
                case 0x36: reply = d->physical().sectors; break;
                default: abort(); return;
            }
            cyl_lo_ = uint8_t(reply);
            cyl_hi_ = uint8_t(reply >> 8);
            finish(ST_OK);
            return;
        }
        default:
            abort();
            return;
    }
}

// Loads one sector before raising DRQ, so the host never sees a half-filled buffer. A failed read
// ends the command with no data phase.
void DiskController::next_read() {
    FixedDisk* d = selected();
    double t = d->pass_sector(double(m_.clock().now_us()), cylinder(), head(), sector_);
    spend(t);
    int st = d->read_sector(cylinder(), head(), sector_, buf_);
    if (st) {
        finish(st);
        return;
    }
    set_phase(Phase::ToHost);
    status_ = DRDY | DSC | DRQ;
}

void DiskController::data_done() {
    m_.note_activity();
    FixedDisk* d = selected();
    // A multi-sector write stays in the same phase, so the next sector must start at the front of
    // the buffer.
    window.pos = 0;
    if (cmd_ == 0x50) {
        spend(d->pass_format(double(m_.clock().now_us())));
        finish(d->format_track(cylinder(), head(), count_ ? count_ : 256, buf_));
        return;
    }
    if (cmd_ == 0x30 || cmd_ == 0x31) {
        spend(d->pass_sector(double(m_.clock().now_us()), cylinder(), head(), sector_));
        int st = d->write_sector(cylinder(), head(), sector_, buf_);
        // An error stops before the count drops, leaving sector_ at the failing sector.
        if (st || --remaining_ == 0) {
            finish(st);
            return;
        }
        ++sector_;
        status_ = DRDY | DSC | DRQ;
        return;
    }
    // read: the host has taken a sector
    if (--remaining_ == 0) {
        finish(ST_OK);
        return;
    }
    ++sector_;
    next_read();
}

}  // namespace pc
