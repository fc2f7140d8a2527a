// The 8042 keyboard controller: its ports, status bits, the commands this
// machine's controller answers (pc::Kbc, pc/kbc.h) and the bits of its
// input and output ports.  Constants only.
//
// Rules callers keep: wait until KBC_ST_IBF is clear before writing either
// port, and until KBC_ST_OBF is set before reading an answer from
// KBC_DATA_PORT.  A command that takes a data byte (KBC_CMD_WRITE_OUTPUT,
// KBC_CMD_WRITE_BYTE) gets it as the next write to KBC_DATA_PORT.
#pragma once
#include <cstdint>

namespace pc::hw {

constexpr uint16_t KBC_DATA_PORT = 0x60;
constexpr uint16_t KBC_STATUS_PORT = 0x64;   // read: status
constexpr uint16_t KBC_COMMAND_PORT = 0x64;  // write: command

// Status register.
constexpr uint8_t KBC_ST_OBF = 0x01;         // an answer waits in the output buffer
constexpr uint8_t KBC_ST_IBF = 0x02;         // the last byte written is not taken yet
constexpr uint8_t KBC_ST_SYSTEM = 0x04;      // power-on self test passed
constexpr uint8_t KBC_ST_COMMAND = 0x08;     // the last write was a command
constexpr uint8_t KBC_ST_UNLOCKED = 0x10;    // keyboard not inhibited

// Commands.
constexpr uint8_t KBC_CMD_READ_BYTE = 0x20;     // the command byte
constexpr uint8_t KBC_CMD_WRITE_BYTE = 0x60;
constexpr uint8_t KBC_CMD_SELF_TEST = 0xAA;     // answers KBC_SELF_TEST_OK
constexpr uint8_t KBC_CMD_KBD_TEST = 0xAB;      // answers 0x00
constexpr uint8_t KBC_CMD_KBD_DISABLE = 0xAD;
constexpr uint8_t KBC_CMD_KBD_ENABLE = 0xAE;
constexpr uint8_t KBC_CMD_READ_INPUT = 0xC0;
constexpr uint8_t KBC_CMD_READ_OUTPUT = 0xD0;
constexpr uint8_t KBC_CMD_WRITE_OUTPUT = 0xD1;
constexpr uint8_t KBC_CMD_PULSE = 0xF0;         // 0xF0-0xFF: pulse the output lines clear in the low nibble
constexpr uint8_t KBC_CMD_RESET = 0xFE;         // pulse the processor reset line
constexpr uint8_t KBC_SELF_TEST_OK = 0x55;
constexpr uint8_t KBC_ACK = 0xFA;               // the keyboard's answer to a byte for it

// Command byte.
constexpr uint8_t KBC_CB_KBD_DISABLED = 0x10;

// Input port.
constexpr uint8_t KBC_IN_UNLOCKED = 0x80;       // keyboard not inhibited
constexpr uint8_t KBC_IN_MONO = 0x40;           // the display switch: set for monochrome
constexpr uint8_t KBC_IN_NO_JUMPER = 0x20;      // no manufacturing jumper
constexpr uint8_t KBC_IN_RAM_512K = 0x10;       // base RAM beyond 512 KB

// Output port.
constexpr uint8_t KBC_OUT_RESET = 0x01;         // clear: the processor is held in reset
constexpr uint8_t KBC_OUT_A20 = 0x02;           // address line 20 enabled
constexpr uint8_t KBC_OUT_DEFAULT = 0xDF;       // reset not asserted, A20 on, keyboard lines idle

}  // namespace pc::hw
