// The BIOS ROM at segment F000h as this board's maker lays it out, and the
// option ROM an adapter with its own BIOS carries.  Constants only; the
// ROM bytes themselves are written by the platform (bios/maker_rom.cpp).
//
// Rules callers keep: the release date is eight characters "MM/DD/YY"
// without a terminator; the speed service exists only where the marker
// word ROM_SPEED_MARK_VALUE stands at ROM_SPEED_MARK (the first ROMs have
// none, some later ones only the entry at ROM_SPEED_ENTRY); an option ROM
// starts with the two signature bytes and its size in 512-byte blocks.
#pragma once
#include <cstdint>

namespace pc::hw {

constexpr uint16_t BIOS_ROM_SEG = 0xF000;
constexpr uint16_t ROM_HD_TABLE_0 = 0xE401;      // fixed disk parameter tables, 16 bytes each
constexpr uint16_t ROM_HD_TABLE_1 = 0xE411;
constexpr uint16_t ROM_FD_TABLE = 0xEFC7;        // diskette parameter table
constexpr uint16_t ROM_POST_ENTRY = 0xE05B;      // where the reset jump goes
constexpr uint16_t ROM_SPEED_ENTRY = 0xFF60;     // CALL NEAR service; RETF
constexpr uint8_t ROM_SPEED_ENTRY_CALL = 0xE8;
constexpr uint16_t ROM_SPEED_ENTRY_RETF = 0xFF63;
constexpr uint8_t ROM_SPEED_ENTRY_RETF_BYTE = 0xCB;
constexpr uint16_t ROM_SPEED_SERVICE = 0xFF78;   // far call, AH = ROM_SPEED_QUERY
constexpr uint8_t ROM_SPEED_QUERY = 0xF0;
constexpr uint16_t ROM_SPEED_MARK = 0xFF80;
constexpr uint16_t ROM_SPEED_MARK_VALUE = 0x0386;
constexpr uint16_t ROM_RESET_VECTOR = 0xFFF0;
constexpr uint16_t ROM_DATE = 0xFFF5;            // "MM/DD/YY"
constexpr int ROM_DATE_LENGTH = 8;
constexpr uint16_t ROM_MODEL = 0xFFFE;
constexpr uint8_t ROM_MODEL_AT = 0xFC;

// Option ROMs.
constexpr uint16_t VIDEO_ROM_SEG = 0xC000;
constexpr uint8_t OPTION_ROM_SIGNATURE_0 = 0x55;
constexpr uint8_t OPTION_ROM_SIGNATURE_1 = 0xAA;

}  // namespace pc::hw
