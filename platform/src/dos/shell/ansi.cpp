// ANSI.SYS: the console driver that reads escape sequences in what DOS
// writes to the screen.  ESC [ then numbers separated by ';' and a final
// letter:
//   r;cH r;cf   cursor to row r, column c (1-based, default 1)
//   nA nB nC nD cursor up, down, right, left n (default 1), stopping at
//               the screen's edge
//   s u         save and restore the cursor position
//   2J          clear the screen (current attribute), cursor home
//   K           clear to the end of the line
//   p;...m      attributes: 0 normal, 1 bright, 5 blink, 7 reverse,
//               8 invisible, 30-37 foreground, 40-47 background
// Other sequences are taken and ignored, as the driver does; characters
// are written with the current attribute.
#include <algorithm>
#include <string>
#include <vector>

#include "pc/dos.h"
#include "pc/machine.h"
#include "pc/regs.h"

namespace pc {

namespace {

// ANSI colour numbers (black red green yellow blue magenta cyan white) to
// the adapter's colour bits.
constexpr uint8_t COLOUR[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The numbers between ESC [ and the final letter: one per ';'-separated
// field, -1 for an empty one, at most 9999.
std::vector<int> sequence_numbers(const std::string& body) {
    std::vector<int> n;
    bool has = false;
    int v = 0;
    for (char ch : body) {
        if (ch >= '0' && ch <= '9') {
            v = std::min(v * 10 + (ch - '0'), 9999);
            has = true;
        } else if (ch == ';') {
            n.push_back(has ? v : -1);
            v = 0;
            has = false;
        }
    }
    n.push_back(has ? v : -1);
    return n;
}

// The attribute after one number of ESC [ ... m.
uint8_t with_attribute(uint8_t attr, int p) {
    if (p <= 0) return 0x07;
    if (p == 1) return uint8_t(attr | 0x08);
    if (p == 5) return uint8_t(attr | 0x80);
    if (p == 7) return uint8_t((attr & 0x88) | (attr & 0x07) << 4 | (attr & 0x70) >> 4);
    if (p == 8) return uint8_t((attr & 0xF0) | (attr >> 4 & 0x07));
    if (p >= 30 && p <= 37) return uint8_t((attr & 0xF8) | COLOUR[p - 30]);
    if (p >= 40 && p <= 47) return uint8_t((attr & 0x8F) | COLOUR[p - 40] << 4);
    return attr;
}

// The cursor of page 0 through the video BIOS (int 10h 03h and 02h); a
// move stops at the edge of the 80 x 25 screen.
void cursor_at(Machine& m, int& row, int& col) {
    Regs q;
    q.ax = 0x0300;
    q.bx = 0;
    m.interrupt(0x10, q);
    row = q.dh();
    col = q.dl();
}

void cursor_to(Machine& m, int r, int c) {
    Regs p;
    p.ax = 0x0200;
    p.bx = 0;
    p.dx = uint16_t(std::clamp(r, 0, 24) << 8 | std::clamp(c, 0, 79));
    m.interrupt(0x10, p);
}

// Clears rows r0..r1, columns c0..c1 with `attr` (int 10h 06h, AL 0).
void clear_block(Machine& m, uint8_t attr, int r0, int c0, int r1, int c1) {
    Regs s;
    s.ax = 0x0600;
    s.bx = uint16_t(attr << 8);
    s.cx = uint16_t(r0 << 8 | c0);
    s.dx = uint16_t(r1 << 8 | c1);
    m.interrupt(0x10, s);
}

}  // namespace

void DosSystem::ansi_write(uint8_t c) {
    if (!ansi_escape_) {
        if (c == 0x1B) {
            ansi_escape_ = true;
            ansi_seq_.clear();
            return;
        }
        if (c >= 0x20) {
            // The character with the current attribute, then the teletype
            // moves on (it keeps the attribute of the cell).
            Regs w;
            w.ax = uint16_t(0x0900 | c);
            w.bx = ansi_attr_;
            w.cx = 1;
            m_.interrupt(0x10, w);
        }
        teletype(c);
        return;
    }
    if (ansi_seq_.empty() && c != '[') {
        // Not a sequence: ESC and the character are shown.
        ansi_escape_ = false;
        teletype(0x1B);
        ansi_write(c);
        return;
    }
    ansi_seq_.push_back(char(c));
    if (ansi_seq_.size() > 1 && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) {
        ansi_escape_ = false;
        ansi_sequence(char(c));
        return;
    }
    if (ansi_seq_.size() > 64) ansi_escape_ = false;  // no driver keeps more
}

void DosSystem::ansi_sequence(char final) {
    const std::vector<int> n = sequence_numbers(ansi_seq_.substr(1, ansi_seq_.size() - 2));
    auto arg = [&](size_t i, int def) { return i < n.size() && n[i] > 0 ? n[i] : def; };
    int row = 0, col = 0;
    cursor_at(m_, row, col);
    switch (final) {
    case 'H':
    case 'f': cursor_to(m_, arg(0, 1) - 1, arg(1, 1) - 1); break;
    case 'A': cursor_to(m_, row - arg(0, 1), col); break;
    case 'B': cursor_to(m_, row + arg(0, 1), col); break;
    case 'C': cursor_to(m_, row, col + arg(0, 1)); break;
    case 'D': cursor_to(m_, row, col - arg(0, 1)); break;
    case 's':
        saved_row_ = row;
        saved_col_ = col;
        break;
    case 'u': cursor_to(m_, saved_row_, saved_col_); break;
    case 'J':
        if (n[0] == 2) {
            clear_block(m_, ansi_attr_, 0, 0, 24, 79);
            cursor_to(m_, 0, 0);
        }
        break;
    case 'K': clear_block(m_, ansi_attr_, row, col, row, 79); break;
    case 'm':
        for (int p : n) ansi_attr_ = with_attribute(ansi_attr_, p);
        break;
    default: break;
    }
}

}  // namespace pc
