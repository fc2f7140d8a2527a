// The AT fixed disk controller: its task file at 0x1F0-0x1F7, the
// control port 0x3F6, the status and error bits and the commands this
// machine's controller knows (pc::DiskController, platform/src/hw/controller.h).
// Constants only.
//
// Rules callers keep: write the parameter registers first and the command
// register last; wait while ATA_ST_BSY is set; move each sector's 256
// words through ATA_DATA while ATA_ST_DRQ is set; ATA_ST_ERR means the
// error register says why.  ATA_CTL_SRST held in the control port resets
// the controller, which then ignores the task file until the bit is
// cleared (or the BIOS resets it).
#pragma once
#include <cstdint>

namespace pc::hw {

// Task file.
constexpr uint16_t ATA_DATA = 0x1F0;       // 16-bit data register
constexpr uint16_t ATA_ERROR = 0x1F1;      // read: error register
constexpr uint16_t ATA_PRECOMP = 0x1F1;    // write: write precompensation
constexpr uint16_t ATA_COUNT = 0x1F2;      // sector count (0 = 256)
constexpr uint16_t ATA_SECTOR = 0x1F3;     // sector number
constexpr uint16_t ATA_CYL_LOW = 0x1F4;
constexpr uint16_t ATA_CYL_HIGH = 0x1F5;
constexpr uint16_t ATA_DRIVE_HEAD = 0x1F6; // ATA_DH_BASE | unit << ATA_DH_UNIT_SHIFT | head
constexpr uint16_t ATA_STATUS = 0x1F7;     // read: status
constexpr uint16_t ATA_COMMAND = 0x1F7;    // write: command
constexpr uint16_t ATA_CONTROL = 0x3F6;    // write: control; read: status again

// Drive/head register.
constexpr uint8_t ATA_DH_BASE = 0xA0;      // 512-byte sectors, CHS
constexpr int ATA_DH_UNIT_SHIFT = 4;
constexpr uint8_t ATA_DH_UNIT = 0x10;
constexpr uint8_t ATA_DH_HEAD = 0x0F;

// Control port.
constexpr uint8_t ATA_CTL_SRST = 0x04;     // software reset, held while set

// Status register.
constexpr uint8_t ATA_ST_BSY = 0x80;
constexpr uint8_t ATA_ST_DRDY = 0x40;
constexpr uint8_t ATA_ST_DSC = 0x10;       // seek complete
constexpr uint8_t ATA_ST_DRQ = 0x08;
constexpr uint8_t ATA_ST_ERR = 0x01;

// Error register (after ATA_CMD_DIAGNOSE and a reset: ATA_DIAG_OK).
constexpr uint8_t ATA_ERR_AMNF = 0x01;     // address mark not found
constexpr uint8_t ATA_ERR_TK0 = 0x02;      // track 0 not found
constexpr uint8_t ATA_ERR_ABRT = 0x04;     // command aborted
constexpr uint8_t ATA_ERR_IDNF = 0x10;     // sector ID not found
constexpr uint8_t ATA_ERR_UNC = 0x40;      // uncorrectable data
constexpr uint8_t ATA_ERR_BBK = 0x80;      // bad block mark
constexpr uint8_t ATA_DIAG_OK = 0x01;

// Commands.
constexpr uint8_t ATA_CMD_RECALIBRATE = 0x10;  // 0x10-0x1F: the low nibble is the step rate
constexpr uint8_t ATA_CMD_RECALIBRATE_MASK = 0xF0;
constexpr uint8_t ATA_CMD_READ = 0x20;
constexpr uint8_t ATA_CMD_READ_NORETRY = 0x21;
constexpr uint8_t ATA_CMD_WRITE = 0x30;
constexpr uint8_t ATA_CMD_WRITE_NORETRY = 0x31;
constexpr uint8_t ATA_CMD_VERIFY = 0x40;
constexpr uint8_t ATA_CMD_VERIFY_NORETRY = 0x41;
constexpr uint8_t ATA_CMD_FORMAT_TRACK = 0x50; // the format table through ATA_DATA
constexpr uint8_t ATA_CMD_SEEK = 0x70;
constexpr uint8_t ATA_CMD_DIAGNOSE = 0x90;
constexpr uint8_t ATA_CMD_SET_PARAMS = 0x91;   // heads - 1 in the head bits, sectors in the count
// The configuration query of the maker's high-capacity units: the request
// in ATA_CYL_HIGH, the reply in ATA_CYL_HIGH:ATA_CYL_LOW.
constexpr uint8_t ATA_CMD_QUERY = 0xE0;
constexpr uint8_t ATA_QUERY_CYLINDERS = 0x31;
constexpr uint8_t ATA_QUERY_HEADS = 0x33;
constexpr uint8_t ATA_QUERY_SECTORS = 0x36;

}  // namespace pc::hw
