// The display adapter and its BIOS (int 10h): an 80x25 text screen of
// character/attribute cells, the cursor (position, shape, visibility) and
// the video mode, kept in step with the BIOS data area (0040:0049 mode,
// 0040:004A columns, 0040:0050 cursor position of page 0, 0040:0060 cursor
// shape, 0040:0062 active page).
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "pc/regs.h"

namespace pc {

class Machine;

struct Cell {
    uint8_t ch = ' ';
    uint8_t attr = 0x07;
    friend constexpr bool operator==(Cell a, Cell b) { return a.ch == b.ch && a.attr == b.attr; }
};

class Video {
public:
    static constexpr int COLS = 80;
    static constexpr int ROWS = 25;

    // Puts the video BIOS at its ROM address (vector 10h) and starts in
    // mode 3 with a blank screen.  The machine then sets the mode its
    // adapter powers up in (set_mode(7) for a monochrome adapter).
    explicit Video(Machine& m);
    ~Video();
    Video(const Video&) = delete;
    Video& operator=(const Video&) = delete;

    // The int 10h service (what vector 10h points at after power-on).
    void service(Regs& r);

    // Mode set (int 10h 00h): modes 0-3 are colour text (0/1 are drawn as
    // 80 columns here as well), 7 is monochrome text.  Clears the screen,
    // homes the cursor and resets the cursor shape.
    void set_mode(uint8_t mode);
    uint8_t mode() const { return mode_; }
    bool monochrome() const { return mode_ == 7; }
    int columns() const;  // 40 in modes 0 and 1, else 80

    // The screen.
    const Cell& cell(int row, int col) const { return grid_[std::size_t(row * COLS + col)]; }
    const std::array<Cell, COLS * ROWS>& grid() const { return grid_; }
    void put(int row, int col, Cell c);  // direct cell write (notifies)

    // The cursor.  Shape: start and end scan lines as int 10h 01h takes
    // them (CH bits 0-4 start, bit 5 = invisible; CL end).
    int cursor_row() const { return row_; }
    int cursor_col() const { return col_; }
    uint8_t cursor_start() const { return cur_start_; }
    uint8_t cursor_end() const { return cur_end_; }
    bool cursor_visible() const;
    void set_cursor(int row, int col);
    void set_cursor_shape(uint8_t start, uint8_t end);

    // Teletype output of one character (int 10h 0Eh): CR, LF, BS, BEL
    // (beep) act, everything else is drawn; wraps and scrolls.
    void teletype(uint8_t ch);
    // The same for each byte of `text` in turn, the front end told of the
    // change once, at the end (as the screen stands after the last byte).
    void teletype_text(const char* text, size_t length);

    // Scrolls the window (top,left)-(bottom,right) up or down by `lines`
    // (0 = blank the window), filling with blanks of `fill_attr`.
    void scroll(bool up, int lines, int top, int left, int bottom, int right, uint8_t fill_attr);

    // Bumped on every change of cells, cursor or mode; front ends compare
    // it to decide whether anything needs drawing.
    uint64_t generation() const { return generation_; }

private:
    void changed();
    void sync_bda();
    void write_cells(uint8_t ch, uint8_t attr, int count, bool keep_attr);
    Machine& m_;
    std::array<Cell, COLS * ROWS> grid_{};
    uint8_t mode_ = 3;
    int row_ = 0, col_ = 0;
    uint8_t cur_start_ = 6, cur_end_ = 7;
    uint8_t page_ = 0;
    uint64_t generation_ = 0;
    // teletype_text: changes are told to the front end once it has ended.
    bool holding_ = false, held_change_ = false, held_cursor_ = false;
    void store_cursor();
};

// Code page 437: the glyph of a character code (code 0 as a blank), and
// back (-1 when the code page has no such glyph).
char32_t cp437_to_unicode(uint8_t ch);
int unicode_to_cp437(char32_t c);
std::string cp437_utf8(uint8_t ch);

// The screen as text: 25 lines of 80 UTF-8 glyphs, each ended by "\n";
// and its attributes: 25 lines of 160 upper-case hex digits.
using Screen = std::array<Cell, Video::COLS * Video::ROWS>;
std::string screen_text(const Screen& cells);
std::string screen_attrs(const Screen& cells);
inline std::string screen_text(const Video& v) { return screen_text(v.grid()); }
inline std::string screen_attrs(const Video& v) { return screen_attrs(v.grid()); }

}  // namespace pc
