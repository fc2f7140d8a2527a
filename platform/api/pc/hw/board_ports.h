// The system board's own ports: the parallel port block 0x378-0x37A,
// where the maker puts the board's ID and the ROM shadowing switches, and
// the speaker control port 0x61 (pc::BoardPorts, pc/board.h).  Constants
// only.
//
// Rules callers keep: the board ID is the low three bits of
// BOARD_PRINTER_STATUS (0: a board that tells its processor only by
// testing it); the shadowing switches are read-only bits of
// BOARD_PRINTER_CONTROL; write BOARD_PORT_B back with the bits you do not
// mean to change as you read them.
#pragma once
#include <cstdint>

namespace pc::hw {

constexpr uint16_t BOARD_PRINTER_DATA = 0x378;
constexpr uint16_t BOARD_PRINTER_STATUS = 0x379;
constexpr uint8_t BOARD_ID_MASK = 0x07;
constexpr uint8_t BOARD_PRINTER_IDLE = 0xD8;    // not busy, no acknowledge, selected, no error
constexpr uint16_t BOARD_PRINTER_CONTROL = 0x37A;
constexpr uint8_t BOARD_CONTROL_MASK = 0x1F;    // the printer's own control bits
constexpr uint8_t BOARD_VIDEO_SHADOW = 0x20;    // switch: video BIOS shadowed
constexpr uint8_t BOARD_BIOS_SHADOW = 0x80;     // switch: system BIOS shadowed

// Board IDs the programs tell apart.
constexpr int BOARD_ID_PROBE = 0;               // ask the processor
constexpr int BOARD_ID_K3 = 1;                  // the maker's 80386 boards (board_is_k3)
constexpr int BOARD_ID_K3_20 = 7;
constexpr int BOARD_ID_KL = 3;                  // shadowing switches readable
constexpr int BOARD_ID_TRAVEL = 6;              // the portable, its display built in
// Not bits of the port: the system ID a board answering BOARD_ID_PROBE
// has when its processor is an 80386 (shadowing switches readable).
constexpr int SYSTEM_ID_TRAVEL_KL = 16;

// Port B.
constexpr uint16_t BOARD_PORT_B = 0x61;
constexpr uint8_t BOARD_B_TIMER2_GATE = 0x01;
constexpr uint8_t BOARD_B_SPEAKER_DATA = 0x02;
constexpr uint8_t BOARD_B_SPEAKER = 0x03;       // both set: the speaker sounds
constexpr uint8_t BOARD_B_REFRESH = 0x10;       // toggles with every read
constexpr uint8_t BOARD_B_TIMER2_OUT = 0x20;

// Serial and parallel port addresses the BIOS data area lists.
constexpr uint16_t PORT_COM1 = 0x3F8;
constexpr uint16_t PORT_COM2 = 0x2F8;
constexpr uint16_t PORT_LPT1 = 0x378;

// The maker's 80386 boards: the extended CMOS area (CMOS_EXT_* and its
// checksum, pc/hw/cmos.h) and the 80386 speed service are theirs.
constexpr bool board_is_k3(int id) { return id == BOARD_ID_K3 || id == BOARD_ID_K3_20; }

}  // namespace pc::hw
