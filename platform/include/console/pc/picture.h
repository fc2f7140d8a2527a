// The text screen as a picture: what the adapter's monitor showed, drawn
// with a real 8x16 code page 437 console font (a PSF font file, its glyphs
// found through the font's Unicode table), the 16 text colours of the
// attributes (the monochrome adapter's intensity, underline, reverse and
// invisible on mode 7), and the cursor where it is visible.  Written as a
// PNG by libpng (picture.cpp); the font and the drawing (font.cpp) need no
// library, and the browser page draws its canvas with them.
#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "pc/video.h"

namespace pc {

// A console font: `count` glyphs of `height` rows of 8 pixels (bit 7 the
// leftmost), and the glyph of each Unicode character.
class ConsoleFont {
public:
    // Reads a PSF (version 1 or 2) file, plain or gzip-compressed.  Throws
    // MachineError naming the file when it cannot be used.
    static ConsoleFont load(const std::filesystem::path& file);
    // The same from the file's bytes (uncompressed); `file` names it in
    // messages.
    static ConsoleFont parse(const std::vector<uint8_t>& bytes, const std::filesystem::path& file);
    // The font the pictures use: $QEVPC_FONT, else the Debian package's
    // default 8x16 font.
    static const ConsoleFont& standard();
    static std::filesystem::path standard_path();

    int height() const { return height_; }
    // The rows of the glyph that shows code page 437 character `ch`
    // (character 0 and glyphs the font lacks: blank).
    std::array<uint8_t, 32> glyph(uint8_t ch) const;

private:
    int height_ = 16;
    int width_ = 8;
    size_t bytes_per_glyph_ = 16;
    std::vector<uint8_t> glyphs_;
    std::vector<std::pair<char32_t, uint32_t>> unicode_;  // sorted by character
};

struct ScreenPicture {
    Screen cells{};
    bool monochrome = false;
    bool cursor_visible = false;
    int cursor_row = 0, cursor_col = 0;
    uint8_t cursor_start = 6, cursor_end = 7;  // int 10h 01h shape
};

// The picture of the adapter's screen as it stands now (its cells, mode
// and cursor).
ScreenPicture screen_picture(const Video& v);

// The 16 colours of the text attributes (index: colour number) as 0xRRGGBB.
extern const std::array<uint32_t, 16> TEXT_PALETTE;

// The picture as palette indices, 640x(25*height) pixels, row by row.
// Mode 7 uses indices 0 (black), 7 (normal) and 15 (intense).
std::vector<uint8_t> render_screen(const ScreenPicture& p, const ConsoleFont& font);

// Writes the picture as a PNG file (written to a temporary file and
// renamed over `file`).  Throws MachineError on failure.
void write_screen_png(const std::filesystem::path& file, const ScreenPicture& p,
                      const ConsoleFont& font = ConsoleFont::standard());

}  // namespace pc
