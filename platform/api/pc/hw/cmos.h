// The real-time clock's CMOS RAM as this board lays it out: the chip's
// own registers 0x00-0x0D, the AT standard area 0x0E-0x3F and the maker's
// extended area 0x40-0x7F.  Constants only; the chip itself is pc::Rtc
// (pc/rtc.h), reached by programs through the ports below.
//
// Rules callers keep:
// - Write the register number to CMOS_INDEX_PORT, then read or write
//   CMOS_DATA_PORT.  Bit 7 of the index byte (CMOS_NMI_OFF) masks the NMI
//   while it stays written; leave the index on RTC_STATUS_D afterwards.
// - Wait while RTC_A_UIP is set before touching the clock registers.
// - The clock registers hold BCD unless RTC_B_BIN is set in RTC_STATUS_B;
//   the hour is 12-hour with RTC_HOUR_PM unless RTC_B_24H is set.
// - Changing any register of CMOS_SUM_FIRST..CMOS_SUM_LAST means writing
//   their 16-bit sum to CMOS_CHECKSUM_HI/LO; the maker's extended area
//   CMOS_EXT_SUM_FIRST..CMOS_EXT_SUM_LAST has its own sum in
//   CMOS_EXT_CHECKSUM_HI/LO (boards with the extended area only).
#pragma once
#include <cstdint>

namespace pc::hw {

constexpr uint16_t CMOS_INDEX_PORT = 0x70;
constexpr uint16_t CMOS_DATA_PORT = 0x71;
constexpr uint8_t CMOS_NMI_OFF = 0x80;     // index bit 7: NMI masked
constexpr uint8_t CMOS_REG_MASK = 0x7F;    // the register number in an index byte
constexpr int CMOS_SIZE = 128;

// The clock (BCD or binary as RTC_STATUS_B says).
constexpr uint8_t RTC_SECONDS = 0x00;
constexpr uint8_t RTC_SECONDS_ALARM = 0x01;
constexpr uint8_t RTC_MINUTES = 0x02;
constexpr uint8_t RTC_MINUTES_ALARM = 0x03;
constexpr uint8_t RTC_HOURS = 0x04;
constexpr uint8_t RTC_HOURS_ALARM = 0x05;
constexpr uint8_t RTC_DAY_OF_WEEK = 0x06;
constexpr uint8_t RTC_DAY_OF_MONTH = 0x07;
constexpr uint8_t RTC_MONTH = 0x08;
constexpr uint8_t RTC_YEAR = 0x09;
constexpr uint8_t RTC_CENTURY = 0x32;      // in the standard area, kept like a clock register
constexpr uint8_t RTC_HOUR_PM = 0x80;      // hour byte bit 7 in 12-hour mode

// Status registers.
constexpr uint8_t RTC_STATUS_A = 0x0A;
constexpr uint8_t RTC_A_UIP = 0x80;        // update in progress (read only)
constexpr uint8_t RTC_A_DIVIDER = 0x70;    // bits 6-4: the time base divider
constexpr uint8_t RTC_A_DIVIDER_32K = 0x20;  // the 32.768 kHz time base, the clock running
constexpr uint8_t RTC_A_DEFAULT = 0x26;    // 32.768 kHz time base, 1024 Hz rate
constexpr uint8_t RTC_STATUS_B = 0x0B;
constexpr uint8_t RTC_B_SET = 0x80;        // updates stopped while the clock is set
constexpr uint8_t RTC_B_PIE = 0x40;
constexpr uint8_t RTC_B_AIE = 0x20;
constexpr uint8_t RTC_B_UIE = 0x10;
constexpr uint8_t RTC_B_BIN = 0x04;        // binary, else BCD
constexpr uint8_t RTC_B_24H = 0x02;        // 24-hour, else 12-hour
constexpr uint8_t RTC_B_DSE = 0x01;        // daylight saving
constexpr uint8_t RTC_B_DEFAULT = RTC_B_24H;  // 24-hour, BCD
constexpr uint8_t RTC_STATUS_C = 0x0C;
constexpr uint8_t RTC_STATUS_D = 0x0D;
constexpr uint8_t RTC_D_VRT = 0x80;        // battery good

// Power-on diagnostic status: bit 7 stays until the set-up program clears
// it; the power-on self test sets bits 6-2 from its checks; bits 1-0 are
// unused.
constexpr uint8_t CMOS_DIAG_STATUS = 0x0E;
constexpr uint8_t CMOS_DIAG_POWER_LOST = 0x80;         // the clock lost its battery
constexpr uint8_t CMOS_DIAG_CHECKSUM_BAD = 0x40;       // the standard checksum is wrong
constexpr uint8_t CMOS_DIAG_CONFIG_MISMATCH = 0x20;    // the equipment byte is not the hardware found
constexpr uint8_t CMOS_DIAG_MEMORY_MISMATCH = 0x10;    // the memory sizes are not the memory found
constexpr uint8_t CMOS_DIAG_FIXED_DISK_FAILED = 0x08;  // a fixed disk CMOS names does not answer
constexpr uint8_t CMOS_DIAG_TIME_INVALID = 0x04;       // the clock holds no valid time or is stopped
constexpr uint8_t CMOS_SHUTDOWN_STATUS = 0x0F;

// Diskette types: high nibble drive A, low nibble drive B.
constexpr uint8_t CMOS_DISKETTE_TYPES = 0x10;
constexpr int CMOS_DISKETTE_A_SHIFT = 4;
constexpr uint8_t CMOS_DISKETTE_A = 0xF0;
constexpr uint8_t CMOS_DISKETTE_B = 0x0F;
constexpr int CMOS_DISKETTE_NONE = 0;
constexpr int CMOS_DISKETTE_360K = 1;
constexpr int CMOS_DISKETTE_1200K = 2;
constexpr int CMOS_DISKETTE_720K = 3;
constexpr int CMOS_DISKETTE_1440K = 4;

// Fixed disk types: high nibble the first disk, low nibble the second;
// CMOS_DISK_EXTENDED means the type is in CMOS_DISK_1_TYPE or
// CMOS_DISK_2_TYPE.
constexpr uint8_t CMOS_DISK_TYPES = 0x12;
constexpr int CMOS_DISK_1_SHIFT = 4;
constexpr uint8_t CMOS_DISK_1 = 0xF0;
constexpr uint8_t CMOS_DISK_2 = 0x0F;
constexpr int CMOS_DISK_EXTENDED = 15;
constexpr uint8_t CMOS_DISK_1_TYPE = 0x19;
constexpr uint8_t CMOS_DISK_2_TYPE = 0x1A;

// Equipment byte.
constexpr uint8_t CMOS_EQUIPMENT_INFO = 0x14;
constexpr uint8_t CMOS_EQUIP_DISKETTE = 0x01;     // diskette drives present
constexpr uint8_t CMOS_EQUIP_FPU = 0x02;          // math coprocessor
constexpr uint8_t CMOS_EQUIP_RESUME = 0x0C;       // the preparation suite's resume flag
constexpr uint8_t CMOS_EQUIP_RESUME_SET = 0x04;   // the bit the suite sets
constexpr uint8_t CMOS_EQUIP_DISPLAY = 0x30;      // primary display, bits 5-4:
constexpr int CMOS_EQUIP_DISPLAY_SHIFT = 4;
constexpr uint8_t CMOS_EQUIP_DISPLAY_OWN_BIOS = 0x00;  // a board with its own BIOS
constexpr uint8_t CMOS_EQUIP_DISPLAY_CGA40 = 0x10;
constexpr uint8_t CMOS_EQUIP_DISPLAY_CGA80 = 0x20;
constexpr uint8_t CMOS_EQUIP_DISPLAY_MONO = 0x30;
constexpr uint8_t CMOS_EQUIP_DRIVES = 0xC0;       // diskette drives minus one, bits 7-6
constexpr int CMOS_EQUIP_DRIVES_SHIFT = 6;
constexpr uint8_t CMOS_EQUIP_TWO_DRIVES = 0x40;

// Memory sizes in KB, low byte first.
constexpr uint8_t CMOS_MEM_BASE_LOW = 0x15;
constexpr uint8_t CMOS_MEM_BASE_HIGH = 0x16;
constexpr uint8_t CMOS_MEM_EXTMEM_LOW = 0x17;    // as configured
constexpr uint8_t CMOS_MEM_EXTMEM_HIGH = 0x18;
constexpr uint8_t CMOS_MEM_EXTMEM2_LOW = 0x30;   // as found at power-on
constexpr uint8_t CMOS_MEM_EXTMEM2_HIGH = 0x31;

// Standard checksum: 16-bit sum of CMOS_SUM_FIRST..CMOS_SUM_LAST.
constexpr uint8_t CMOS_SUM_FIRST = 0x10;
constexpr uint8_t CMOS_SUM_LAST = 0x2D;
constexpr uint8_t CMOS_CHECKSUM_HI = 0x2E;
constexpr uint8_t CMOS_CHECKSUM_LO = 0x2F;

constexpr uint8_t CMOS_INFO_FLAGS = 0x33;
constexpr uint8_t CMOS_INFO_640K = 0x80;         // base memory is 640 KB
constexpr uint8_t CMOS_STANDARD_END = 0x40;      // first register past the standard area

// The maker's extended area (boards 1 and 7).
constexpr uint8_t CMOS_EXT_CONFIG = 0x40;
constexpr uint8_t CMOS_EXT_BIOS_SHADOW = 0x01;   // system BIOS in shadow RAM
constexpr uint8_t CMOS_EXT_CONFIG_BAD = 0x08;    // extended configuration marked bad
constexpr uint8_t CMOS_EXT_SLOWDOWN = 0x10;      // default processor speed is the slow one
constexpr uint8_t CMOS_EXT_VIDEO = 0x41;
constexpr uint8_t CMOS_EXT_VIDEO_SHADOW = 0x03;  // video ROM shadowing, bits 1-0:
constexpr uint8_t CMOS_EXT_VIDEO_OFF = 0x00;
constexpr uint8_t CMOS_EXT_VIDEO_LUM = 0x01;     // LUM, PRZ or compatible board
constexpr uint8_t CMOS_EXT_VIDEO_LUM_PLUS = 0x03;
constexpr uint8_t CMOS_EXT_SUM_FIRST = 0x40;
constexpr uint8_t CMOS_EXT_SUM_LAST = 0x7D;
constexpr uint8_t CMOS_EXT_CHECKSUM_HI = 0x7E;
constexpr uint8_t CMOS_EXT_CHECKSUM_LO = 0x7F;

}  // namespace pc::hw
