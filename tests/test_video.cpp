// The video BIOS as programs reach it through int 10h, and the code page
// 437 glyphs the screen is shown with.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "harness.h"
#include "pc/api.h"
#include "pc/memory.h"

namespace {

using harness::BoundMachine;
using harness::TempMachine;

struct VideoTest : ::testing::Test {
    TempMachine tm;
    BoundMachine bm{tm.dir()};
    pc::Video& v() { return bm.machine().video(); }

    static pc::Regs call(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0) {
        pc::Regs r;
        r.ax = ax;
        r.bx = bx;
        r.cx = cx;
        r.dx = dx;
        pc::int86(0x10, r);
        return r;
    }
    static void goto_rc(int row, int col) { call(0x0200, 0, 0, uint16_t(row << 8 | col)); }
    static void tty(const std::string& s) {
        for (char c : s) call(uint16_t(0x0E00 | uint8_t(c)));
    }
    std::string row_text(int row, int col = 0, int len = 80) {
        std::string s;
        for (int c = col; c < col + len; ++c) s.push_back(char(v().cell(row, c).ch));
        return s;
    }
};

TEST_F(VideoTest, TeletypeHandlesControlCharactersAndWraps) {
    goto_rc(3, 0);
    tty("AB\rC\nD\bE");
    EXPECT_EQ(row_text(3, 0, 2), "CB");
    EXPECT_EQ(row_text(4, 0, 3), " E ");  // LF keeps the column, BS steps back
    EXPECT_EQ(v().cursor_row(), 4);
    EXPECT_EQ(v().cursor_col(), 2);

    goto_rc(5, 0);
    tty("\b");  // at column 0 backspace stays
    EXPECT_EQ(v().cursor_col(), 0);

    goto_rc(6, 78);
    tty("xyz");
    EXPECT_EQ(row_text(6, 78, 2), "xy");
    EXPECT_EQ(row_text(7, 0, 1), "z");
    EXPECT_EQ(v().cursor_row(), 7);
    EXPECT_EQ(v().cursor_col(), 1);
}

TEST_F(VideoTest, TeletypeScrollsAtTheBottom) {
    goto_rc(0, 0);
    tty("top");
    goto_rc(1, 0);
    tty("second");
    goto_rc(24, 0);
    tty("last\n");
    EXPECT_EQ(row_text(0, 0, 6), "second");
    EXPECT_EQ(row_text(23, 0, 4), "last");
    EXPECT_EQ(row_text(24), std::string(80, ' '));
    EXPECT_EQ(v().cursor_row(), 24);

    // Writing the last cell wraps and scrolls as well.
    goto_rc(24, 79);
    tty("!");
    EXPECT_EQ(v().cell(23, 79).ch, '!');
    EXPECT_EQ(v().cursor_row(), 24);
    EXPECT_EQ(v().cursor_col(), 0);
}

TEST_F(VideoTest, ATextAtOnceLeavesTheScreenAsItsCharactersInTurnDo) {
    // DOS hands the BIOS a text at a time while int 10h is the BIOS's own:
    // cells, cursor, its bytes in the BIOS data area and the beeps are what
    // the characters one by one give, in both text widths, wrapping and
    // scrolling included, the attributes the cells had kept.  Drawn
    // characters include glyphs below 20h and above 7Fh.
    pc::Memory& mem = bm.machine().mem();
    std::mt19937 r(77);
    const std::string drawn = "ABCxyz 019\x01\x0C\x0E\x1B\x80\xB0\xDB\xFF", control = "\r\n\b\a";
    for (int round = 0; round < 300; ++round) {
        std::string text;
        const size_t n = r() % 200;
        for (size_t i = 0; i < n; ++i)
            text.push_back(r() % 5 ? drawn[r() % drawn.size()] : control[r() % control.size()]);
        std::vector<uint8_t> attrs(25 * 80);
        for (uint8_t& a : attrs) a = uint8_t(r());
        const uint16_t mode = round % 3 == 0 ? 0x0001 : 0x0003;
        const int row = int(r() % 25), col = int(r() % (mode == 1 ? 40 : 80));
        struct Seen {
            std::vector<uint8_t> cells;
            int row, col;
            uint16_t bda;
            unsigned beeps;
        };
        auto run = [&](bool at_once) {
            call(mode);
            for (int k = 0; k < 300; ++k) v().teletype(uint8_t('a' + k % 26));  // something to overwrite
            for (int y = 0; y < 25; ++y)
                for (int x = 0; x < 80; ++x) v().put(y, x, pc::Cell{v().cell(y, x).ch, attrs[size_t(y * 80 + x)]});
            goto_rc(row, col);
            const unsigned beeps = bm.console().beeps();
            if (at_once) {
                v().teletype_text(text.data(), text.size());
            } else {
                for (char c : text) v().teletype(uint8_t(c));
            }
            Seen s{{}, v().cursor_row(), v().cursor_col(), mem.rw(0x40, 0x50), bm.console().beeps() - beeps};
            for (int y = 0; y < 25; ++y)
                for (int x = 0; x < 80; ++x) {
                    s.cells.push_back(v().cell(y, x).ch);
                    s.cells.push_back(v().cell(y, x).attr);
                }
            return s;
        };
        const Seen one = run(false), all = run(true);
        ASSERT_TRUE(one.cells == all.cells) << "round " << round;
        ASSERT_EQ(one.row, all.row) << round;
        ASSERT_EQ(one.col, all.col) << round;
        ASSERT_EQ(one.bda, all.bda) << round;
        ASSERT_EQ(one.beeps, all.beeps) << round;
    }
}

TEST_F(VideoTest, BellBeepsWithoutTouchingTheScreen) {
    goto_rc(2, 5);
    uint64_t gen = v().generation();
    tty("\a\a");
    EXPECT_EQ(bm.console().beeps(), 2u);
    EXPECT_EQ(v().generation(), gen);
    EXPECT_EQ(v().cursor_col(), 5);
}

TEST_F(VideoTest, WriteCharAttrRepeatsWithoutMovingTheCursor) {
    goto_rc(10, 70);
    call(0x09CD, 0x0070, 15);  // runs past the end of the row into the next
    for (int c = 70; c < 80; ++c) EXPECT_EQ(v().cell(10, c), (pc::Cell{0xCD, 0x70})) << c;
    for (int c = 0; c < 5; ++c) EXPECT_EQ(v().cell(11, c), (pc::Cell{0xCD, 0x70})) << c;
    EXPECT_EQ(v().cell(11, 5).ch, ' ');
    EXPECT_EQ(v().cursor_row(), 10);
    EXPECT_EQ(v().cursor_col(), 70);

    // Control characters are glyphs here.
    goto_rc(12, 0);
    call(0x090D, 0x0007, 1);
    call(0x0907, 0x0007, 1);
    EXPECT_EQ(v().cell(12, 0).ch, 0x07);
    EXPECT_EQ(bm.console().beeps(), 0u);

    // Function 08h reads the cell back.
    goto_rc(10, 75);
    pc::Regs r = call(0x0800);
    EXPECT_EQ(r.al(), 0xCD);
    EXPECT_EQ(r.ah(), 0x70);
}

TEST_F(VideoTest, ScrollWindowUpDownAndBlank) {
    for (int row = 0; row < 5; ++row) {
        goto_rc(row, 0);
        call(uint16_t(0x0900 | ('0' + row)), 0x07, 80);
    }
    // Up by one inside rows 1-3, columns 10-19: row 3 of the window blank in 0x1F.
    call(0x0601, 0x1F00, 0x010A, 0x0313);
    EXPECT_EQ(row_text(1, 10, 10), std::string(10, '2'));
    EXPECT_EQ(row_text(2, 10, 10), std::string(10, '3'));
    EXPECT_EQ(row_text(3, 10, 10), std::string(10, ' '));
    EXPECT_EQ(v().cell(3, 10).attr, 0x1F);
    EXPECT_EQ(row_text(1, 0, 10), std::string(10, '1'));  // outside the window untouched
    EXPECT_EQ(row_text(1, 20, 1), "1");

    // Down by one on rows 0-4: row 0 blank.
    call(0x0701, 0x0700, 0x0000, 0x044F);
    EXPECT_EQ(row_text(0), std::string(80, ' '));
    EXPECT_EQ(row_text(1, 0, 1), "0");

    // AL = 0 blanks the whole window.
    call(0x0600, 0x0700, 0x0000, 0x184F);
    for (int row = 0; row < 25; ++row) EXPECT_EQ(row_text(row), std::string(80, ' '));
    EXPECT_EQ(v().cell(24, 79).attr, 0x07);
}

TEST_F(VideoTest, ModesCursorAndBiosDataArea) {
    pc::Memory& mem = bm.machine().mem();
    goto_rc(4, 9);
    EXPECT_EQ(mem.rb(0x40, 0x50), 9);
    EXPECT_EQ(mem.rb(0x40, 0x51), 4);
    pc::Regs r = call(0x0300);
    EXPECT_EQ(r.dx, 0x0409);

    call(0x0100, 0, 0x2607);  // bit 5: invisible
    EXPECT_FALSE(v().cursor_visible());
    EXPECT_EQ(mem.rw(0x40, 0x60), 0x2607);
    call(0x0100, 0, 0x0607);
    EXPECT_TRUE(v().cursor_visible());

    tty("junk");
    call(0x0007);  // mode 7: monochrome, cleared, cursor home, mono shape
    EXPECT_EQ(mem.rb(0x40, 0x49), 7);
    EXPECT_EQ(mem.rw(0x40, 0x60), 0x0B0C);
    EXPECT_EQ(row_text(4, 9, 4), "    ");
    r = call(0x0F00);
    EXPECT_EQ(r.al(), 7);
    EXPECT_EQ(r.ah(), 80);
    EXPECT_EQ(r.bh(), 0);

    call(0x0001);  // 40-column colour text
    r = call(0x0F00);
    EXPECT_EQ(r.al(), 1);
    EXPECT_EQ(r.ah(), 40);
    EXPECT_EQ(mem.rb(0x40, 0x49), 1);
    call(0x0003);
    EXPECT_EQ(call(0x0F00).ax, 0x5003);
    EXPECT_EQ(mem.rw(0x40, 0x60), 0x0607);
}

TEST_F(VideoTest, HookedVectorSeesEveryCallAndChains) {
    pc::Memory& mem = bm.machine().mem();
    pc::FarPtr old{mem.rw(0, 0x42), mem.rw(0, 0x40)};
    int seen = 0;
    pc::FarPtr filter = pc::install_handler([&](pc::Regs& r) {
        ++seen;
        if (r.ah() == 0x0E || r.ah() == 0x09 || r.ah() == 0x06) return;
        pc::call_far(old, r);
    });
    mem.ww(0, 0x40, filter.off);
    mem.ww(0, 0x42, filter.seg);
    pc::dos_puts("hidden");
    goto_rc(2, 3);  // passed on
    EXPECT_EQ(v().cursor_row(), 2);
    EXPECT_EQ(row_text(0, 0, 6), "      ");
    EXPECT_GE(seen, 7);
    mem.ww(0, 0x40, old.off);
    mem.ww(0, 0x42, old.seg);
    pc::dos_puts("shown");
    EXPECT_EQ(row_text(2, 3, 5), "shown");
    pc::remove_handler(filter);
}

TEST(Cp437, GlyphsAndReverseMapping) {
    struct Case {
        uint8_t code;
        const char* utf8;
    };
    const Case cases[] = {{0x00, " "},  {0x01, "☺"}, {0x18, "↑"}, {0x19, "↓"}, {0x41, "A"},
                          {0x7F, "⌂"},  {0x80, "Ç"}, {0xB3, "│"}, {0xC4, "─"}, {0xCD, "═"},
                          {0xDA, "┌"},  {0xDB, "█"}, {0xE1, "ß"}, {0xFE, "■"}, {0xFF, "\u00A0"}};
    for (const Case& c : cases) EXPECT_EQ(pc::cp437_utf8(c.code), c.utf8) << int(c.code);

    // Every code but 0 has a glyph of its own that maps back to it.
    std::set<char32_t> seen;
    for (int i = 1; i < 256; ++i) {
        char32_t u = pc::cp437_to_unicode(uint8_t(i));
        EXPECT_TRUE(seen.insert(u).second) << i;
        EXPECT_EQ(pc::unicode_to_cp437(u), i);
    }
    EXPECT_EQ(pc::unicode_to_cp437(U'€'), -1);
}

TEST_F(VideoTest, ScreenDumpFormat) {
    goto_rc(0, 0);
    call(0x09C9, 0x001E, 1);
    std::string text = pc::screen_text(v());
    std::string attrs = pc::screen_attrs(v());
    size_t lines = 0, pos = 0;
    for (size_t nl; (nl = text.find('\n', pos)) != std::string::npos; pos = nl + 1) ++lines;
    EXPECT_EQ(lines, 25u);
    EXPECT_EQ(text.substr(0, 3), "╔");
    EXPECT_EQ(attrs.size(), 25u * 161u);
    EXPECT_EQ(attrs.substr(0, 4), "1E07");
}

}  // namespace
