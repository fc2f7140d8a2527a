// The console font (PSF 1 and 2 with their Unicode tables) and the text
// screen drawn with it: the pictures' pixels, for a PNG file or the
// browser page's canvas alike.
#include <algorithm>

#include "pc/byte_order.h"
#include "pc/events.h"
#include "pc/picture.h"

namespace pc {

const std::array<uint32_t, 16> TEXT_PALETTE = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

namespace {

uint32_t le32(const std::vector<uint8_t>& d, size_t at) { return get_le32(d.data() + at); }

MachineError font_error(const std::filesystem::path& file, const std::string& why) {
    return MachineError("console font " + file.string() + ": " + why);
}

// Where a PSF file keeps its glyphs and its Unicode table, from its header.
struct PsfLayout {
    size_t count = 0;            // glyphs
    size_t glyphs = 0;           // offset of the first
    size_t bytes_per_glyph = 0;
    int height = 0, width = 8;
    bool has_table = false;      // a Unicode table follows the glyphs
    bool utf8_table = false;     // its entries in UTF-8 (PSF 2), else 16-bit words (PSF 1)
    size_t table() const { return glyphs + count * bytes_per_glyph; }
};

PsfLayout psf_layout(const std::vector<uint8_t>& d, const std::filesystem::path& file) {
    PsfLayout l;
    if (d.size() >= 4 && d[0] == 0x36 && d[1] == 0x04) {  // PSF 1
        const uint8_t mode = d[2];
        l.count = (mode & 0x01) ? 512 : 256;
        l.height = d[3];
        l.bytes_per_glyph = d[3];
        l.glyphs = 4;
        l.has_table = (mode & 0x06) != 0;
    } else if (d.size() >= 32 && le32(d, 0) == 0x864AB572) {  // PSF 2
        const uint32_t header = le32(d, 8), flags = le32(d, 12);
        l.count = le32(d, 16);
        l.bytes_per_glyph = le32(d, 20);
        l.height = int(le32(d, 24));
        l.width = int(le32(d, 28));
        if (l.count == 0 || l.count > 65536 || l.bytes_per_glyph > 64 || header < 32)
            throw font_error(file, "unusable header");
        l.glyphs = header;
        l.has_table = flags & 1;
        l.utf8_table = true;
    } else {
        throw font_error(file, "not a PSF font");
    }
    if (l.table() > d.size()) throw font_error(file, "shorter than its glyphs");
    return l;
}

using UnicodeMap = std::vector<std::pair<char32_t, uint32_t>>;

// The Unicode table holds, per glyph, its characters, then a terminator
// (PSF 1: 16-bit words, 0xFFFF ends, 0xFFFE starts sequences; PSF 2:
// UTF-8, 0xFF ends, 0xFE starts sequences).  Sequences are not single
// characters and are skipped.  Each reader takes glyph g's entries from
// `at` and returns where the next glyph's start.
size_t word_entries(const std::vector<uint8_t>& d, size_t at, uint32_t g, UnicodeMap& u) {
    bool in_sequence = false;
    while (at < d.size()) {
        if (at + 1 >= d.size()) return d.size();
        const uint16_t w = uint16_t(d[at] | d[at + 1] << 8);
        at += 2;
        if (w == 0xFFFF) break;
        if (w == 0xFFFE) in_sequence = true;
        else if (!in_sequence) u.emplace_back(char32_t(w), g);
    }
    return at;
}

size_t utf8_entries(const std::vector<uint8_t>& d, size_t at, uint32_t g, UnicodeMap& u) {
    bool in_sequence = false;
    while (at < d.size()) {
        const uint8_t b = d[at];
        if (b == 0xFF) return at + 1;
        if (b == 0xFE) {
            in_sequence = true;
            ++at;
            continue;
        }
        int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
        char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
        for (int k = 1; k < len && at + size_t(k) < d.size(); ++k) cp = (cp << 6) | (d[at + size_t(k)] & 0x3F);
        at += size_t(len);
        if (!in_sequence) u.emplace_back(cp, g);
    }
    return at;
}

// The glyph of each character the table names, sorted by character (a
// character named twice keeps its first glyph first).
UnicodeMap unicode_map(const std::vector<uint8_t>& d, const PsfLayout& l) {
    UnicodeMap u;
    size_t at = l.table();
    for (uint32_t g = 0; g < l.count && at < d.size(); ++g)
        at = l.utf8_table ? utf8_entries(d, at, g, u) : word_entries(d, at, g, u);
    std::stable_sort(u.begin(), u.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return u;
}

}  // namespace

ConsoleFont ConsoleFont::parse(const std::vector<uint8_t>& d, const std::filesystem::path& file) {
    const PsfLayout l = psf_layout(d, file);
    if (l.width != 8 || l.height < 8 || l.height > 32 || l.bytes_per_glyph != size_t(l.height))
        throw font_error(file, "not a font of 8 pixels wide and 8-32 high");
    if (!l.has_table) throw font_error(file, "has no Unicode table");
    ConsoleFont f;
    f.height_ = l.height;
    f.width_ = l.width;
    f.bytes_per_glyph_ = l.bytes_per_glyph;
    f.glyphs_.assign(d.begin() + long(l.glyphs), d.begin() + long(l.table()));
    f.unicode_ = unicode_map(d, l);
    return f;
}

std::array<uint8_t, 32> ConsoleFont::glyph(uint8_t ch) const {
    std::array<uint8_t, 32> rows{};
    if (ch == 0) return rows;
    char32_t u = cp437_to_unicode(ch);
    auto it = std::lower_bound(unicode_.begin(), unicode_.end(), u,
                               [](const auto& e, char32_t c) { return e.first < c; });
    if (it == unicode_.end() || it->first != u) return rows;
    size_t off = size_t(it->second) * bytes_per_glyph_;
    if (off + bytes_per_glyph_ > glyphs_.size()) return rows;
    std::copy_n(glyphs_.begin() + long(off), bytes_per_glyph_, rows.begin());
    return rows;
}

ScreenPicture screen_picture(const Video& v) {
    ScreenPicture p;
    p.cells = v.grid();
    p.monochrome = v.monochrome();
    p.cursor_visible = v.cursor_visible();
    p.cursor_row = v.cursor_row();
    p.cursor_col = v.cursor_col();
    p.cursor_start = v.cursor_start();
    p.cursor_end = v.cursor_end();
    return p;
}

std::vector<uint8_t> render_screen(const ScreenPicture& p, const ConsoleFont& font) {
    const int h = font.height(), width = Video::COLS * 8;
    std::vector<uint8_t> px(size_t(width) * size_t(Video::ROWS * h), 0);
    for (int r = 0; r < Video::ROWS; ++r) {
        for (int c = 0; c < Video::COLS; ++c) {
            Cell cell = p.cells[size_t(r * Video::COLS + c)];
            uint8_t fg, bg;
            bool underline = false;
            if (p.monochrome) {
                uint8_t f = cell.attr & 7, b = (cell.attr >> 4) & 7;
                if (f == 0 && b == 7) {  // reverse video
                    fg = 0;
                    bg = 7;
                } else if (f == 0 && b == 0) {  // invisible
                    fg = bg = 0;
                } else {
                    fg = (cell.attr & 0x08) ? 15 : 7;
                    bg = 0;
                    underline = f == 1;
                }
            } else {
                fg = cell.attr & 0x0F;
                bg = (cell.attr >> 4) & 0x07;  // bit 7 blinks
            }
            std::array<uint8_t, 32> g = font.glyph(cell.ch);
            for (int y = 0; y < h; ++y) {
                uint8_t bits = g[size_t(y)];
                if (underline && y == h - 1) bits = 0xFF;
                uint8_t* row = &px[size_t((r * h + y) * width + c * 8)];
                for (int x = 0; x < 8; ++x) row[x] = (bits & (0x80 >> x)) ? fg : bg;
            }
        }
    }
    if (p.cursor_visible && p.cursor_row >= 0 && p.cursor_row < Video::ROWS && p.cursor_col >= 0 &&
        p.cursor_col < Video::COLS) {
        // The shape counts scan lines of the adapter's own cell (8 on the
        // colour adapters' BIOS values, 14 on the monochrome one).
        int start = p.cursor_start & 0x1F, end = p.cursor_end & 0x1F;
        int cell = end < 8 ? 8 : 14;
        int y0 = start * h / cell, y1 = std::min(h - 1, (end + 1) * h / cell - 1);
        Cell under = p.cells[size_t(p.cursor_row * Video::COLS + p.cursor_col)];
        uint8_t colour = p.monochrome ? ((under.attr & 0x08) ? 15 : 7) : (under.attr & 0x0F);
        if (p.monochrome && (under.attr & 0x77) == 0x70) colour = 7;
        for (int y = y0; y <= y1; ++y)
            for (int x = 0; x < 8; ++x) px[size_t((p.cursor_row * h + y) * width + p.cursor_col * 8 + x)] = colour;
    }
    return px;
}

}  // namespace pc
