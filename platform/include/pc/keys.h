// BIOS key words (scan code high byte, character low byte) of the US
// keyboard layout, by key name and by typed character.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pc {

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

// The key word of a named key (case-insensitive): Esc, Enter, Up, Down,
// Left, Right, Home, End, PgUp, PgDn, Ins, Del, Backspace, Tab, Space,
// F1-F12, Ctrl-C.  Empty for an unknown name.
std::optional<uint16_t> key_word_by_name(std::string_view name);

// How a key script writes a key word: its name, a quoted character when
// the word is what typing that character gives, else 0xNNNN.
std::string key_script_name(uint16_t word);

// The key word the keyboard gives for a typed character code (code page
// 437): the US-layout scan code of its key with the character; control
// characters as Ctrl+letter; characters without a key get scan code 0.
uint16_t key_word_for_char(uint8_t ch);

}  // namespace pc
