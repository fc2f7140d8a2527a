// The AT fixed disk controller's task file at 0x1F0-0x1F7 and its control
// port 0x3F6, for commands a program writes straight to it:
//   0x10-0x1F recalibrate, 0x20/0x21 read sectors, 0x30/0x31 write sectors,
//   0x40/0x41 verify sectors, 0x50 format track (the format table through
//   the data register), 0x70 seek, 0x90 diagnostics, 0x91 initialize drive
//   parameters, 0xE0 configuration query of a high-capacity unit (request
//   in the cylinder-high register: 0x31 cylinders, 0x33 heads, 0x36
//   sectors per track; reply in cylinder high:low).
// Addresses are physical: the full 16-bit cylinder of the cylinder
// registers, the head of the drive/head register and the sector number.
#pragma once
#include <cstdint>

#include "hw/disk_model.h"
#include "pc/bus.h"
#include "pc/hw/ata.h"

namespace pc {

class DeviceHost;

class DiskController : public PortDevice {
public:
    // Status register bits.
    static constexpr uint8_t BSY = hw::ATA_ST_BSY, DRDY = hw::ATA_ST_DRDY, DSC = hw::ATA_ST_DSC,
                             DRQ = hw::ATA_ST_DRQ, ERR = hw::ATA_ST_ERR;
    // Error register bits.
    static constexpr uint8_t E_AMNF = hw::ATA_ERR_AMNF, E_TK0 = hw::ATA_ERR_TK0, E_ABRT = hw::ATA_ERR_ABRT,
                             E_IDNF = hw::ATA_ERR_IDNF, E_UNC = hw::ATA_ERR_UNC, E_BBK = hw::ATA_ERR_BBK;

    DiskController(DeviceHost& host, FixedDisk* drives[2]);

    uint8_t in(uint16_t port) override;
    void out(uint16_t port, uint8_t value) override;
    bool word_io(uint16_t port) const override { return port == hw::ATA_DATA; }
    uint16_t inw(uint16_t port) override;
    void outw(uint16_t port, uint16_t value) override;

    // The software reset bit of 0x3F6 is held; the BIOS ends it with its
    // own reset.
    bool in_reset() const { return reset_held_; }
    void bios_reset();
    uint8_t status() const { return status_; }

private:
    enum class Phase { Idle, ToHost, FromHost };
    int unit() const { return (sdh_ & hw::ATA_DH_UNIT) ? 1 : 0; }
    FixedDisk* selected() const { return drives_[unit()]; }
    int head() const { return sdh_ & hw::ATA_DH_HEAD; }
    int cylinder() const { return cyl_lo_ | (cyl_hi_ << 8); }
    void command(uint8_t cmd);     // dispatches to the handlers below
    void cmd_30_50_take_data();
    void cmd_40_verify(FixedDisk& d);
    void cmd_70_seek(FixedDisk& d);
    void cmd_90_diagnose();
    void cmd_91_set_params();
    void cmd_e0_query(FixedDisk& d);
    void finish(DriveResult result);  // ends a command with what the drive found
    void abort();
    void next_read();              // loads the next sector for the host
    void data_done();              // a whole sector went through the data register
    void spend(double until_us);

    DeviceHost& host_;
    FixedDisk* drives_[2];
    uint8_t error_ = hw::ATA_DIAG_OK, precomp_ = 0, count_ = 0, sector_ = 1, cyl_lo_ = 0, cyl_hi_ = 0;
    uint8_t sdh_ = hw::ATA_DH_BASE, status_ = DRDY | DSC, control_ = 0;
    bool reset_held_ = false;
    uint8_t cmd_ = 0;
    int remaining_ = 0;
    Phase phase_ = Phase::Idle;
    // The sector buffer, moved through the data register by the bus's
    // DataWindow while a transfer phase is on (window.pos: bytes moved).
    uint8_t buf_[512] = {};
    void set_phase(Phase p);
    struct Params {
        int heads = 0, sectors = 0;
    } params_[2];
};

}  // namespace pc
