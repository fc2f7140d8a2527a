// --png pictures read back with libpng's own reader: the size of the text
// mode, the colours of a highlighted bar and a title, glyphs as the
// console font file draws them, mode 7 in greys, the cursor.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "harness.h"
#include "launcher.h"
#include "pc/events.h"
#include "pc/picture.h"

namespace {

struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    uint32_t at(int x, int y) const {
        const uint8_t* p = &rgb[size_t((y * width + x) * 3)];
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    }
};

// libpng's simplified reader, to 8-bit RGB whatever the file's format.
Picture read_png(const std::filesystem::path& file) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    Picture p;
    if (!png_image_begin_read_from_file(&img, file.c_str())) {
        ADD_FAILURE() << "libpng cannot read " << file << ": " << img.message;
        return p;
    }
    img.format = PNG_FORMAT_RGB;
    p.width = int(img.width);
    p.height = int(img.height);
    p.rgb.resize(PNG_IMAGE_SIZE(img));
    if (!png_image_finish_read(&img, nullptr, p.rgb.data(), 0, nullptr))
        ADD_FAILURE() << "libpng cannot decode " << file << ": " << img.message;
    return p;
}

// The console font file read on its own (PSF 1 with a Unicode table, as
// the Debian package ships it): the 16 rows of a character's glyph.
std::array<uint8_t, 16> font_glyph(char32_t u) {
    gzFile f = gzopen(pc::ConsoleFont::standard_path().c_str(), "rb");
    EXPECT_TRUE(f) << pc::ConsoleFont::standard_path();
    std::vector<uint8_t> d;
    uint8_t buf[4096];
    for (int n; f && (n = gzread(f, buf, sizeof buf)) > 0;) d.insert(d.end(), buf, buf + n);
    if (f) gzclose(f);
    std::array<uint8_t, 16> rows{};
    if (d.size() < 4 || d[0] != 0x36 || d[1] != 0x04 || d[3] != 16) {
        ADD_FAILURE() << "not an 8x16 PSF 1 font";
        return rows;
    }
    size_t count = (d[2] & 1) ? 512 : 256, at = 4 + count * 16;
    for (size_t g = 0; g < count && at + 1 < d.size(); ++g) {
        bool sequence = false;
        for (; at + 1 < d.size(); at += 2) {
            uint16_t v = uint16_t(d[at] | d[at + 1] << 8);
            if (v == 0xFFFF) break;
            if (v == 0xFFFE) sequence = true;
            if (!sequence && v == u) {
                std::copy_n(d.begin() + long(4 + g * 16), 16, rows.begin());
                return rows;
            }
        }
        at += 2;
    }
    ADD_FAILURE() << "the font has no glyph for U+" << std::hex << uint32_t(u);
    return rows;
}

// The cell's 8x16 pixels as glyph bits: 1 where the colour is `fg`.
std::array<uint8_t, 16> cell_bits(const Picture& p, int row, int col, uint32_t fg) {
    std::array<uint8_t, 16> rows{};
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 8; ++x)
            if (p.at(col * 8 + x, row * 16 + y) == fg) rows[size_t(y)] |= uint8_t(0x80 >> x);
    return rows;
}

// The colours in a cell and how many pixels of each.
std::map<uint32_t, int> cell_colours(const Picture& p, int row, int col) {
    std::map<uint32_t, int> m;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 8; ++x) ++m[p.at(col * 8 + x, row * 16 + y)];
    return m;
}

struct PictureTest : ::testing::Test {
    harness::TempDir tmp;
    std::filesystem::path png() const { return tmp.path() / "screen.png"; }
};

TEST_F(PictureTest, TheMainMenuPictureHasTheTextModesSizeBarAndTitleColoursAndTheFontsGlyphs) {
    harness::TempMachine tm;
    harness::RunResult r = harness::run_keys(tm.dir(), "HWSETUP", "");
    ASSERT_EQ(r.text(9, 22, 32), "Display/Change System Parameters") << r.screen();
    qevpc::write_png_file(png(), r);
    Picture p = read_png(png());
    ASSERT_EQ(p.width, 640);
    ASSERT_EQ(p.height, 400);

    // The bar: black on light grey, the glyph of 'D' in black.
    ASSERT_EQ(r.attr(9, 22), 0x70);
    auto bar = cell_colours(p, 9, 22);
    EXPECT_EQ(bar.size(), 2u);
    EXPECT_GT(bar[0xAAAAAA], 0);
    EXPECT_GT(bar[0x000000], 0);
    EXPECT_EQ(cell_bits(p, 9, 22, 0x000000), font_glyph(U'D'));
    // A blank of the bar is all grey.
    EXPECT_EQ(cell_colours(p, 9, 21), (std::map<uint32_t, int>{{0xAAAAAA, 128}}));

    // The title "Main Setup Menu" on row 3: cyan on blue.
    ASSERT_EQ(r.text(3, 29, 4), "Main") << r.screen();
    ASSERT_EQ(r.attr(3, 29), 0x13);
    EXPECT_EQ(cell_bits(p, 3, 29, 0x00AAAA), font_glyph(U'M'));
    auto title = cell_colours(p, 3, 29);
    EXPECT_EQ(title.size(), 2u);
    EXPECT_GT(title[0x0000AA], 0);

    // A line of '=' of the title bar: the font's glyph of '='.
    EXPECT_EQ(cell_bits(p, 3, 10, 0x00AAAA), font_glyph(U'='));
    // The header text in light grey on black: 'Q' of "QEV".
    ASSERT_EQ(r.text(0, 3, 3), "QEV");
    EXPECT_EQ(cell_bits(p, 0, 3, 0xAAAAAA), font_glyph(U'Q'));
}

TEST_F(PictureTest, BoxGlyphsComeFromTheFontsUnicodeTable) {
    harness::TempMachine tm([](pc::NewOptions& o) { o.hd0 = 40; });
    harness::RunResult r = harness::run_keys(tm.dir(), "HWSETUP", "Down,Enter,Down,Enter,\"y\"");
    ASSERT_EQ(r.ch(13, 8), 0xC9) << r.screen();  // ╔
    ASSERT_EQ(r.ch(13, 9), 0xCD);                // ═
    qevpc::write_png_file(png(), r);
    Picture p = read_png(png());
    uint32_t fg = pc::TEXT_PALETTE[r.attr(13, 8) & 0x0F];
    EXPECT_EQ(cell_bits(p, 13, 8, fg), font_glyph(U'╔'));
    EXPECT_EQ(cell_bits(p, 13, 9, fg), font_glyph(U'═'));
}

TEST_F(PictureTest, ModeSevenIsDrawnInGreysAndTheVisibleCursorIsShown) {
    harness::TempMachine tm([](pc::NewOptions& o) { o.video = "mda"; });
    // The command prompt: the cursor blinks after "A:\>dir".
    harness::RunResult r = harness::run_keys(tm.dir(), "COMMAND", "\"dir\"");
    ASSERT_EQ(r.video_mode, 7);
    ASSERT_TRUE(r.cursor_visible);
    qevpc::write_png_file(png(), r);
    Picture p = read_png(png());
    ASSERT_EQ(p.width, 640);
    std::map<uint32_t, int> all;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) ++all[p.at(x, y)];
    for (const auto& [colour, n] : all)
        EXPECT_TRUE(colour == 0x000000 || colour == 0xAAAAAA || colour == 0xFFFFFF) << std::hex << colour;
    // The cursor: the bottom scan lines of its cell lit, the rest dark.
    int row = r.cursor_row, col = r.cursor_col;
    ASSERT_EQ(r.ch(row, col), ' ');
    auto bits = cell_bits(p, row, col, 0xAAAAAA);
    EXPECT_EQ(bits[0], 0);
    EXPECT_EQ(bits[15 - 2], 0xFF) << "cursor shape " << int(r.cursor_start) << "-" << int(r.cursor_end);
    // The cell after it is blank.
    EXPECT_EQ(cell_bits(p, row, col + 1, 0xAAAAAA), (std::array<uint8_t, 16>{}));
}

TEST_F(PictureTest, AFontThatCannotBeUsedIsNamed) {
    std::filesystem::path bad = tmp.path() / "bad.psf";
    {
        std::ofstream(bad) << "not a font";
    }
    try {
        pc::ConsoleFont::load(bad);
        FAIL() << "a broken font loaded";
    } catch (const pc::MachineError& e) {
        EXPECT_NE(std::string(e.what()).find("bad.psf"), std::string::npos) << e.what();
    }
}

}  // namespace
