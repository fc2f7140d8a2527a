// The keys of the US keyboard as the keyboard BIOS hands them out (int 16h
// 00h/01h): a key word with the key's scan code in the high byte and its
// character in the low byte (0 for keys without one), and the scan codes
// alone for callers that tell keys apart by AH.  Constants only.
//
// Rules callers keep: a key with a character (Esc, Enter, letters) is
// known by its whole word or by its scan code, never by the character
// alone (Ctrl-M and Enter give the same character); a key without one
// (arrows, F1-F12) has character 0 and is known by its scan code.
#pragma once
#include <cstdint>

namespace pc::hw {

// Scan codes (the high byte of a key word): scan::ESC.
namespace scan {
constexpr uint8_t ESC = 0x01;
constexpr uint8_t BACKSPACE = 0x0E;
constexpr uint8_t TAB = 0x0F;
constexpr uint8_t Y = 0x15;
constexpr uint8_t ENTER = 0x1C;
constexpr uint8_t C = 0x2E;
constexpr uint8_t N = 0x31;
constexpr uint8_t SPACE = 0x39;
constexpr uint8_t F1 = 0x3B;   // F1-F10: 0x3B-0x44
constexpr uint8_t HOME = 0x47;
constexpr uint8_t UP = 0x48;
constexpr uint8_t PGUP = 0x49;
constexpr uint8_t LEFT = 0x4B;
constexpr uint8_t RIGHT = 0x4D;
constexpr uint8_t END = 0x4F;
constexpr uint8_t DOWN = 0x50;
constexpr uint8_t PGDN = 0x51;
constexpr uint8_t INS = 0x52;
constexpr uint8_t DEL = 0x53;
constexpr uint8_t F11 = 0x85;
constexpr uint8_t F12 = 0x86;
}  // namespace scan

// Key words: key::ESC.
namespace key {
constexpr uint16_t ESC = 0x011B;
constexpr uint16_t BACKSPACE = 0x0E08;
constexpr uint16_t TAB = 0x0F09;
constexpr uint16_t ENTER = 0x1C0D;
constexpr uint16_t SPACE = 0x3920;
constexpr uint16_t F1 = 0x3B00;  // F1-F10: 0x3B00-0x4400
constexpr uint16_t F11 = 0x8500;
constexpr uint16_t F12 = 0x8600;
constexpr uint16_t HOME = 0x4700;
constexpr uint16_t UP = 0x4800;
constexpr uint16_t PGUP = 0x4900;
constexpr uint16_t LEFT = 0x4B00;
constexpr uint16_t RIGHT = 0x4D00;
constexpr uint16_t END = 0x4F00;
constexpr uint16_t DOWN = 0x5000;
constexpr uint16_t PGDN = 0x5100;
constexpr uint16_t INS = 0x5200;
constexpr uint16_t DEL = 0x5300;
constexpr uint16_t CTRL_C = 0x2E03;  // what DOS's Ctrl-C check looks for
}  // namespace key

static_assert(key::ESC >> 8 == scan::ESC && key::ENTER >> 8 == scan::ENTER && key::F1 >> 8 == scan::F1 &&
              key::UP >> 8 == scan::UP && key::DOWN >> 8 == scan::DOWN && key::CTRL_C >> 8 == scan::C);

}  // namespace pc::hw
