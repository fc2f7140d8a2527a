// The master boot record of a fixed disk (its sector 0), and an extended
// boot record, which has the same table: the partition table's place and
// its entries' fields, the boot signature, and the system indicators.
// Constants only.
//
// Rules callers keep: the table is four entries of MBR_ENTRY_SIZE bytes
// from MBR_TABLE; a sector without MBR_SIGNATURE_0/1 at MBR_SIGNATURE holds
// no table; an entry's first sector and size are little-endian double
// words; the CHS fields are as int 13h takes them (head, then sector in
// bits 0-5 with cylinder bits 8-9 in bits 6-7, then cylinder bits 0-7).
#pragma once
#include <cstdint>

namespace pc::hw {

constexpr uint16_t MBR_TABLE = 0x1BE;      // the partition table
constexpr uint16_t MBR_ENTRY_SIZE = 16;
constexpr int MBR_ENTRIES = 4;
constexpr uint16_t MBR_SIGNATURE = 0x1FE;  // the boot signature: 55 AA
constexpr uint8_t MBR_SIGNATURE_0 = 0x55;
constexpr uint8_t MBR_SIGNATURE_1 = 0xAA;

// The fields of an entry, by offset.
constexpr int MBR_BOOT = 0;       // boot indicator
constexpr int MBR_START_CHS = 1;  // head, sector and cylinder of the first sector (3 bytes)
constexpr int MBR_SYSTEM = 4;     // system indicator
constexpr int MBR_END_CHS = 5;    // those of the last sector (3 bytes)
constexpr int MBR_FIRST = 8;      // first sector, counted from the disk's sector 0
constexpr int MBR_COUNT = 12;     // sectors
constexpr uint8_t MBR_ACTIVE = 0x80;  // boot indicator of the partition started

// System indicators.
constexpr uint8_t MBR_SYS_FAT12 = 0x01;         // DOS, 12-bit FAT
constexpr uint8_t MBR_SYS_FAT16 = 0x04;         // DOS, 16-bit FAT, below 32 MB
constexpr uint8_t MBR_SYS_EXTENDED = 0x05;      // a chain of extended boot records
constexpr uint8_t MBR_SYS_LARGE = 0x06;         // a later DOS's volume above 32 MB
constexpr uint8_t MBR_SYS_HIDDEN_FAT12 = 0x11;  // the two DOS kinds, hidden by a boot manager
constexpr uint8_t MBR_SYS_HIDDEN_FAT16 = 0x14;
constexpr uint8_t MBR_SYS_OEM_DOS = 0x24;       // another maker's DOS 3

// The partitions DOS gives a drive letter (MBR_SYS_LARGE is not one).
constexpr bool mbr_is_dos(uint8_t sys) {
    return sys == MBR_SYS_FAT12 || sys == MBR_SYS_FAT16 || sys == MBR_SYS_HIDDEN_FAT12 ||
           sys == MBR_SYS_HIDDEN_FAT16 || sys == MBR_SYS_OEM_DOS;
}

}  // namespace pc::hw
