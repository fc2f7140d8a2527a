// BIOS key words (pc/hw/keys.h) of the US keyboard layout by key name and
// by typed character: what key scripts and the front ends type.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pc/hw/keys.h"

namespace pc {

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
