// The BIOS disk service (int 13h): the status it leaves in AH (and in the
// BIOS data area's status bytes, pc/hw/bda.h), which every block device of
// the platform reports too, and the drive types of function 15h.
// Constants only.
//
// Rules callers keep: carry set means AH holds one of the statuses below;
// function 01h gives the status of the last call again.  Functions 08h and
// 15h leave the status byte alone.
#pragma once
#include <cstdint>

namespace pc::hw {

constexpr uint8_t BIOS_DISK_OK = 0x00;
constexpr uint8_t BIOS_DISK_BAD_COMMAND = 0x01;      // a function or parameter the BIOS refuses
constexpr uint8_t BIOS_DISK_NO_ADDRESS_MARK = 0x02;  // an unformatted track, a medium of the wrong density
constexpr uint8_t BIOS_DISK_WRITE_PROTECTED = 0x03;
constexpr uint8_t BIOS_DISK_NOT_FOUND = 0x04;        // no sector of that number
constexpr uint8_t BIOS_DISK_RESET_FAILED = 0x05;
constexpr uint8_t BIOS_DISK_MEDIA_CHANGED = 0x06;    // the diskette's change line
constexpr uint8_t BIOS_DISK_BAD_SECTOR = 0x0A;       // flagged bad by the format
constexpr uint8_t BIOS_DISK_MEDIA_TYPE = 0x0C;       // a format the medium or drive cannot take
constexpr uint8_t BIOS_DISK_ECC = 0x10;              // the data does not read back
constexpr uint8_t BIOS_DISK_CONTROLLER = 0x20;
constexpr uint8_t BIOS_DISK_SEEK = 0x40;             // a cylinder beyond the drive
constexpr uint8_t BIOS_DISK_TIMEOUT = 0x80;          // no drive answers, no diskette

// Function 15h: what AH says of the drive.
constexpr uint8_t BIOS_DISK_TYPE_NONE = 0;
constexpr uint8_t BIOS_DISK_TYPE_NO_CHANGE_LINE = 1;  // a 360 KB diskette drive
constexpr uint8_t BIOS_DISK_TYPE_CHANGE_LINE = 2;     // other diskette drives
constexpr uint8_t BIOS_DISK_TYPE_FIXED = 3;           // a fixed disk: CX:DX its sectors

}  // namespace pc::hw
