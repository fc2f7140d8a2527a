// Code page 437 glyphs as Unicode, for drawing the text screen on a
// UTF-8 terminal and for screen dumps.
#include <string>

#include "pc/video.h"

namespace pc {

namespace {
// Index = character code.  Code 0 shows as a blank, like on the adapter.
constexpr char32_t GLYPHS[] =
    U" ☺☻♥♦♣♠•◘○◙♂♀♪♫☼"
    U"►◄↕‼¶§▬↨↑↓→←∟↔▲▼"
    U" !\"#$%&'()*+,-./"
    U"0123456789:;<=>?"
    U"@ABCDEFGHIJKLMNO"
    U"PQRSTUVWXYZ[\\]^_"
    U"`abcdefghijklmno"
    U"pqrstuvwxyz{|}~⌂"
    U"ÇüéâäàåçêëèïîìÄÅ"
    U"ÉæÆôöòûùÿÖÜ¢£¥₧ƒ"
    U"áíóúñÑªº¿⌐¬½¼¡«»"
    U"░▒▓│┤╡╢╖╕╣║╗╝╜╛┐"
    U"└┴┬├─┼╞╟╚╔╩╦╠═╬╧"
    U"╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀"
    U"αßΓπΣσµτΦΘΩδ∞φε∩"
    U"≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00A0";
static_assert(sizeof(GLYPHS) / sizeof(GLYPHS[0]) == 257, "256 glyphs");

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(char(c));
    } else if (c < 0x800) {
        out.push_back(char(0xC0 | (c >> 6)));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(char(0xE0 | (c >> 12)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (c >> 18)));
        out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    }
}
}  // namespace

char32_t cp437_to_unicode(uint8_t ch) { return GLYPHS[ch]; }

int unicode_to_cp437(char32_t c) {
    if (c >= 0x20 && c < 0x7F) return int(c);
    for (int i = 1; i < 256; ++i)
        if (GLYPHS[i] == c) return i;
    return -1;
}

std::string cp437_utf8(uint8_t ch) {
    std::string s;
    append_utf8(s, GLYPHS[ch]);
    return s;
}

std::string screen_text(const Screen& cells) {
    std::string out;
    out.reserve(Video::ROWS * (Video::COLS * 3 + 1));
    for (int r = 0; r < Video::ROWS; ++r) {
        for (int c = 0; c < Video::COLS; ++c) append_utf8(out, GLYPHS[cells[size_t(r * Video::COLS + c)].ch]);
        out.push_back('\n');
    }
    return out;
}

std::string screen_attrs(const Screen& cells) {
    static const char HEX[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(Video::ROWS * (Video::COLS * 2 + 1));
    for (int r = 0; r < Video::ROWS; ++r) {
        for (int c = 0; c < Video::COLS; ++c) {
            uint8_t a = cells[size_t(r * Video::COLS + c)].attr;
            out.push_back(HEX[a >> 4]);
            out.push_back(HEX[a & 15]);
        }
        out.push_back('\n');
    }
    return out;
}

}  // namespace pc
