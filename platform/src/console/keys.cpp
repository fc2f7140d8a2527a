#include "pc/keys.h"
#include "pc/ascii.h"

#include <array>
#include <cctype>
#include <string>

namespace pc {

namespace {
struct Named {
    const char* name;
    uint16_t word;
};
constexpr Named NAMED[] = {
    {"esc", hw::key::ESC},         {"escape", hw::key::ESC},    {"enter", hw::key::ENTER},
    {"return", hw::key::ENTER},    {"up", hw::key::UP},         {"down", hw::key::DOWN},
    {"left", hw::key::LEFT},       {"right", hw::key::RIGHT},   {"home", hw::key::HOME},
    {"end", hw::key::END},         {"pgup", hw::key::PGUP},     {"pageup", hw::key::PGUP},
    {"pgdn", hw::key::PGDN},       {"pagedown", hw::key::PGDN}, {"ins", hw::key::INS},
    {"insert", hw::key::INS},      {"del", hw::key::DEL},       {"delete", hw::key::DEL},
    {"backspace", hw::key::BACKSPACE}, {"bs", hw::key::BACKSPACE}, {"tab", hw::key::TAB},
    {"space", hw::key::SPACE},     {"f11", hw::key::F11},       {"f12", hw::key::F12},
    {"ctrl-c", hw::key::CTRL_C},
};

// The names a recorded script uses, in the spelling of the help.
constexpr Named SCRIPT_NAMES[] = {
    {"Esc", hw::key::ESC},   {"Enter", hw::key::ENTER}, {"Up", hw::key::UP},     {"Down", hw::key::DOWN},
    {"Left", hw::key::LEFT}, {"Right", hw::key::RIGHT}, {"Home", hw::key::HOME}, {"End", hw::key::END},
    {"PgUp", hw::key::PGUP}, {"PgDn", hw::key::PGDN},   {"Ins", hw::key::INS},   {"Del", hw::key::DEL},
    {"Backspace", hw::key::BACKSPACE}, {"Tab", hw::key::TAB}, {"Space", hw::key::SPACE}, {"F11", hw::key::F11},
    {"F12", hw::key::F12},   {"Ctrl-C", hw::key::CTRL_C},
};

// Scan codes of the main block, unshifted and shifted characters.
struct KeyCap {
    uint8_t scan;
    char plain;
    char shifted;
};
constexpr KeyCap CAPS[] = {
    {0x02, '1', '!'}, {0x03, '2', '@'}, {0x04, '3', '#'}, {0x05, '4', '$'},
    {0x06, '5', '%'}, {0x07, '6', '^'}, {0x08, '7', '&'}, {0x09, '8', '*'},
    {0x0A, '9', '('}, {0x0B, '0', ')'}, {0x0C, '-', '_'}, {0x0D, '=', '+'},
    {0x10, 'q', 'Q'}, {0x11, 'w', 'W'}, {0x12, 'e', 'E'}, {0x13, 'r', 'R'},
    {0x14, 't', 'T'}, {0x15, 'y', 'Y'}, {0x16, 'u', 'U'}, {0x17, 'i', 'I'},
    {0x18, 'o', 'O'}, {0x19, 'p', 'P'}, {0x1A, '[', '{'}, {0x1B, ']', '}'},
    {0x1E, 'a', 'A'}, {0x1F, 's', 'S'}, {0x20, 'd', 'D'}, {0x21, 'f', 'F'},
    {0x22, 'g', 'G'}, {0x23, 'h', 'H'}, {0x24, 'j', 'J'}, {0x25, 'k', 'K'},
    {0x26, 'l', 'L'}, {0x27, ';', ':'}, {0x28, '\'', '"'}, {0x29, '`', '~'},
    {0x2B, '\\', '|'}, {0x2C, 'z', 'Z'}, {0x2D, 'x', 'X'}, {0x2E, 'c', 'C'},
    {0x2F, 'v', 'V'}, {0x30, 'b', 'B'}, {0x31, 'n', 'N'}, {0x32, 'm', 'M'},
    {0x33, ',', '<'}, {0x34, '.', '>'}, {0x35, '/', '?'}, {0x39, ' ', ' '},
};

std::array<uint8_t, 128> build_scan_table() {
    std::array<uint8_t, 128> t{};
    for (const KeyCap& k : CAPS) {
        t[uint8_t(k.plain)] = k.scan;
        t[uint8_t(k.shifted)] = k.scan;
    }
    t[0x1B] = 0x01;  // Esc
    t[0x08] = 0x0E;  // Backspace
    t[0x09] = 0x0F;  // Tab
    t[0x0D] = 0x1C;  // Enter
    // Ctrl+letter gives the control code with the letter's scan code
    // (after the keys above that own some of those codes).
    for (char c = 'a'; c <= 'z'; ++c) {
        uint8_t code = uint8_t(c - 'a' + 1);
        if (t[code] == 0) t[code] = t[uint8_t(c)];
    }
    t[0x0A] = 0x1C;  // Ctrl+Enter
    return t;
}
const std::array<uint8_t, 128> SCAN = build_scan_table();
}  // namespace

std::optional<uint16_t> key_word_by_name(std::string_view name) {
    const std::string low = lower(name);
    for (const Named& n : NAMED)
        if (low == n.name) return n.word;
    if (low.size() >= 2 && low[0] == 'f') {
        std::string digits = low.substr(1);
        if (digits.size() <= 2 && std::isdigit(static_cast<unsigned char>(digits[0])) &&
            (digits.size() == 1 || std::isdigit(static_cast<unsigned char>(digits[1])))) {
            int n = std::stoi(digits);
            if (n >= 1 && n <= 10) return uint16_t((0x3A + n) << 8);
        }
    }
    return std::nullopt;
}

std::string key_script_name(uint16_t word) {
    for (const Named& n : SCRIPT_NAMES)
        if (n.word == word) return n.name;
    if (word >= hw::key::F1 && word <= 0x4400 && (word & 0xFF) == 0) return "F" + std::to_string((word >> 8) - 0x3A);
    uint8_t ch = uint8_t(word);
    if (ch > 0x20 && ch < 0x7F && key_word_for_char(ch) == word) {
        std::string s = "\"";
        if (ch == '"' || ch == '\\') s += '\\';
        s += char(ch);
        return s + "\"";
    }
    static const char HEX[] = "0123456789ABCDEF";
    std::string s = "0x";
    for (int shift = 12; shift >= 0; shift -= 4) s += HEX[(word >> shift) & 15];
    return s;
}

uint16_t key_word_for_char(uint8_t ch) {
    uint8_t scan = ch < 128 ? SCAN[ch] : 0;
    return uint16_t((scan << 8) | ch);
}

}  // namespace pc
