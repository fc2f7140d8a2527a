// The video BIOS over the text cell grid.
#include "pc/video.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

#include "pc/console.h"
#include "pc/hw/bda.h"
#include "pc/machine.h"
#include "pc/memory.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pc {

using namespace hw;

namespace {
constexpr unsigned BELL_MS = 250;

bool known_mode(uint8_t mode) { return mode <= 3 || mode == 7; }
}  // namespace

Video::Video(Machine& m) : m_(m) {
    // The power-on mode is whatever the BIOS data area was set up with
    // (7 on a monochrome adapter); anything else starts in mode 3.
    uint8_t start = m_.mem().rb(BDA_SEG, BDA_VIDEO_MODE);
    set_mode(known_mode(start) ? start : 3);
    m_.install_service(0x10, [this](Regs& r) { service(r); });
}

Video::~Video() = default;

int Video::columns() const { return (mode_ <= 1) ? 40 : COLS; }

bool Video::cursor_visible() const {
    // Bit 5 of the start line switches the cursor off; a start line below
    // the end line makes it invisible on the AT adapters as well.
    return (cur_start_ & 0x20) == 0 && (cur_start_ & 0x1F) <= (cur_end_ & 0x1F);
}

void Video::changed() {
    ++generation_;
    if (holding_)
        held_change_ = true;
    else if (m_.has_console())
        m_.console().screen_changed(m_);
}

void Video::teletype_text(const char* text, size_t length) {
    struct Hold {
        Video& v;
        ~Hold() {
            v.holding_ = false;
            if (v.held_cursor_) {
                v.held_cursor_ = false;
                v.store_cursor();
            }
            if (v.held_change_) {
                v.held_change_ = false;
                if (v.m_.has_console()) v.m_.console().screen_changed(v.m_);
            }
        }
    } hold{*this};
    holding_ = true;
    // set_cursor() and changed() while holding, for a place already within
    // their bounds (0-255).
    auto move_to = [this](int row, int col) {
        if (row == row_ && col == col_) return;
        row_ = row;
        col_ = col;
        held_cursor_ = true;
        ++generation_;
        held_change_ = true;
    };
    const int cols = columns();
    for (size_t i = 0; i < length;) {
        const uint8_t ch = uint8_t(text[i]);
        if (ch == 0x0D) {  // as teletype() does it
            move_to(row_, 0);
            ++i;
            continue;
        }
        if (ch == 0x07 || ch == 0x08 || ch == 0x0A) {
            teletype(ch);
            ++i;
            continue;
        }
        // A run of characters drawn on one row, up to the cell before the
        // row ends (that one wraps, as teletype() does it).
        const int row = std::min(row_, ROWS - 1);
        int col = std::min(col_, cols - 1);
        const size_t from = i;
        bool drawn = false;
        Cell* dst = &grid_[size_t(row * COLS + col)];
        if constexpr (std::endian::native == std::endian::little) {
            // Eight characters at a time while none of them is below 0Eh
            // (no control character among them): a cell's character is its
            // low byte in memory.
            static_assert(sizeof(Cell) == 2 && offsetof(Cell, ch) == 0);
            constexpr uint64_t ONES = 0x0101010101010101ull, ATTRS = 0xFF00FF00FF00FF00ull;
            // Four characters to the low bytes of four cells.
            auto spread = [](uint64_t four) {
                four = (four | four << 16) & 0x0000FFFF0000FFFFull;
                return (four | four << 8) & 0x00FF00FF00FF00FFull;
            };
            uint64_t diff = 0;
#if defined(__SSE2__)
            // Sixteen, then eight characters in one step each: a character
            // goes to the low byte of its cell beside the cell's attribute.
            {
                const __m128i below = _mm_set1_epi8(0x0D), zero = _mm_setzero_si128();
                const __m128i attrs = _mm_set1_epi16(int16_t(0xFF00));
                __m128i changes = zero;
                for (; i + 16 <= length && col + 16 <= cols - 1; i += 16, col += 16, dst += 16) {
                    const __m128i chars = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
                    if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(chars, below), chars)) != 0) break;
                    __m128i* cells = reinterpret_cast<__m128i*>(dst);
                    const __m128i low = _mm_loadu_si128(cells), high = _mm_loadu_si128(cells + 1);
                    const __m128i drawn_low = _mm_or_si128(_mm_and_si128(low, attrs), _mm_unpacklo_epi8(chars, zero));
                    const __m128i drawn_high = _mm_or_si128(_mm_and_si128(high, attrs), _mm_unpackhi_epi8(chars, zero));
                    changes = _mm_or_si128(changes, _mm_or_si128(_mm_xor_si128(drawn_low, low), _mm_xor_si128(drawn_high, high)));
                    _mm_storeu_si128(cells, drawn_low);
                    _mm_storeu_si128(cells + 1, drawn_high);
                }
                if (i + 8 <= length && col + 8 <= cols - 1) {
                    const __m128i chars = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(text + i));
                    // (the upper eight lanes, zeros, are not looked at)
                    const int controls = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(chars, below), chars)) & 0xFF;
                    if (controls == 0) {
                        __m128i* cells = reinterpret_cast<__m128i*>(dst);
                        const __m128i old_cells = _mm_loadu_si128(cells);
                        const __m128i drawn8 = _mm_or_si128(_mm_and_si128(old_cells, attrs), _mm_unpacklo_epi8(chars, zero));
                        changes = _mm_or_si128(changes, _mm_xor_si128(drawn8, old_cells));
                        _mm_storeu_si128(cells, drawn8);
                        i += 8;
                        col += 8;
                        dst += 8;
                    }
                }
                diff = _mm_movemask_epi8(_mm_cmpeq_epi8(changes, zero)) != 0xFFFF;
            }
#endif
            for (; i + 8 <= length && col + 8 <= cols - 1; i += 8, col += 8, dst += 8) {
                uint64_t eight;
                std::memcpy(&eight, text + i, 8);
                if (((eight - 0x0E * ONES) & ~eight & 0x80 * ONES) != 0) break;
                uint64_t low, high;
                std::memcpy(&low, static_cast<const void*>(dst), 8);
                std::memcpy(&high, static_cast<const void*>(dst + 4), 8);
                const uint64_t drawn_low = (low & ATTRS) | spread(eight & 0xFFFFFFFFu);
                const uint64_t drawn_high = (high & ATTRS) | spread(eight >> 32);
                diff |= (drawn_low ^ low) | (drawn_high ^ high);
                std::memcpy(static_cast<void*>(dst), &drawn_low, 8);
                std::memcpy(static_cast<void*>(dst + 4), &drawn_high, 8);
            }
            drawn = diff != 0;
        }
        for (; i < length && col < cols - 1; ++i, ++col, ++dst) {
            const uint8_t c = uint8_t(text[i]);
            if (c == 0x07 || c == 0x08 || c == 0x0D || c == 0x0A) break;
            drawn |= dst->ch != c;
            dst->ch = c;  // teletype keeps the attribute already in the cell
        }
        if (drawn) {
            ++generation_;
            held_change_ = true;
        }
        if (i > from) {
            move_to(row, col);
        } else {
            teletype(ch);
            ++i;
        }
    }
}

void Video::sync_bda() {
    Memory& mem = m_.mem();
    mem.wb(BDA_SEG, BDA_VIDEO_MODE, mode_);
    mem.ww(BDA_SEG, BDA_VIDEO_COLUMNS, uint16_t(columns()));
    mem.ww(BDA_SEG, BDA_VIDEO_PAGE_SIZE, uint16_t(columns() * ROWS * 2 == 4000 ? 4096 : 2048));
    mem.wb(BDA_SEG, BDA_CURSOR_POS, uint8_t(col_));
    mem.wb(BDA_SEG, uint16_t(BDA_CURSOR_POS + 1), uint8_t(row_));
    mem.wb(BDA_SEG, BDA_CURSOR_SHAPE, cur_end_);
    mem.wb(BDA_SEG, uint16_t(BDA_CURSOR_SHAPE + 1), cur_start_);
    mem.wb(BDA_SEG, BDA_VIDEO_PAGE, page_);
    mem.ww(BDA_SEG, BDA_CRTC_PORT, monochrome() ? CRTC_MONO_PORT : CRTC_COLOR_PORT);
    mem.wb(BDA_SEG, BDA_VIDEO_ROWS, ROWS - 1);
}

void Video::set_mode(uint8_t mode) {
    bool keep = mode & 0x80;  // bit 7: leave the screen memory as it is
    mode &= 0x7F;
    if (!known_mode(mode)) mode = 3;
    mode_ = mode;
    if (!keep) grid_.fill(Cell{' ', 0x07});
    row_ = col_ = 0;
    page_ = 0;
    if (monochrome()) {
        cur_start_ = 0x0B;
        cur_end_ = 0x0C;
    } else {
        cur_start_ = 0x06;
        cur_end_ = 0x07;
    }
    sync_bda();
    changed();
}

void Video::put(int row, int col, Cell c) {
    if (row < 0 || row >= ROWS || col < 0 || col >= COLS) return;
    Cell& dst = grid_[size_t(row * COLS + col)];
    if (dst == c) return;
    dst = c;
    changed();
}

void Video::set_cursor(int row, int col) {
    row = std::clamp(row, 0, 255);
    col = std::clamp(col, 0, 255);
    if (row == row_ && col == col_) return;
    row_ = row;
    col_ = col;
    // As int 10h 02h: only the cursor position of the page changes in the
    // BIOS data area (once a text of teletype_text is through).
    if (holding_)
        held_cursor_ = true;
    else
        store_cursor();
    changed();
}

void Video::store_cursor() {
    Memory& mem = m_.mem();
    mem.wb(BDA_SEG, BDA_CURSOR_POS, uint8_t(col_));
    mem.wb(BDA_SEG, uint16_t(BDA_CURSOR_POS + 1), uint8_t(row_));
}

void Video::set_cursor_shape(uint8_t start, uint8_t end) {
    if (start == cur_start_ && end == cur_end_) return;
    cur_start_ = start;
    cur_end_ = end;
    sync_bda();
    changed();
}

void Video::scroll(bool up, int lines, int top, int left, int bottom, int right, uint8_t fill_attr) {
    top = std::clamp(top, 0, ROWS - 1);
    bottom = std::clamp(bottom, 0, ROWS - 1);
    left = std::clamp(left, 0, COLS - 1);
    right = std::clamp(right, 0, COLS - 1);
    if (top > bottom || left > right) return;
    int height = bottom - top + 1;
    if (lines <= 0 || lines >= height) lines = height;  // blank the window
    const Cell blank{' ', fill_attr};
    const int width = right - left + 1;
    auto row_at = [&](int r) { return grid_.begin() + r * COLS + left; };
    if (up) {
        for (int r = top; r <= bottom; ++r) {
            if (r + lines <= bottom)
                std::copy_n(row_at(r + lines), width, row_at(r));
            else
                std::fill_n(row_at(r), width, blank);
        }
    } else {
        for (int r = bottom; r >= top; --r) {
            if (r - lines >= top)
                std::copy_n(row_at(r - lines), width, row_at(r));
            else
                std::fill_n(row_at(r), width, blank);
        }
    }
    changed();
}

void Video::write_cells(uint8_t ch, uint8_t attr, int count, bool keep_attr) {
    // Function 09h/0Ah: from the cursor onwards, wrapping into the next
    // rows, never past the end of the screen; the cursor stays.
    int pos = row_ * COLS + col_;
    if (row_ >= ROWS || col_ >= COLS) return;
    bool any = false;
    for (int i = 0; i < count && pos < COLS * ROWS; ++i, ++pos) {
        Cell& dst = grid_[size_t(pos)];
        Cell c{ch, keep_attr ? dst.attr : attr};
        if (!(dst == c)) {
            dst = c;
            any = true;
        }
    }
    if (any) changed();
}

void Video::teletype(uint8_t ch) {
    int cols = columns();
    switch (ch) {
    case 0x07:
        if (m_.has_console()) m_.console().beep(m_, BELL_MS);
        return;
    case 0x08:
        if (col_ > 0) set_cursor(row_, col_ - 1);
        return;
    case 0x0D:
        set_cursor(row_, 0);
        return;
    case 0x0A:
        if (row_ >= ROWS - 1) {
            // The new bottom line takes the attribute of the cell at the cursor.
            uint8_t fill = grid_[size_t(std::min(row_, ROWS - 1) * COLS + std::min(col_, COLS - 1))].attr;
            scroll(true, 1, 0, 0, ROWS - 1, cols - 1, fill);
            set_cursor(ROWS - 1, col_);
        } else {
            set_cursor(row_ + 1, col_);
        }
        return;
    default:
        break;
    }
    int row = std::min(row_, ROWS - 1);
    int col = std::min(col_, cols - 1);
    Cell& dst = grid_[size_t(row * COLS + col)];
    if (dst.ch != ch) {
        dst.ch = ch;  // teletype keeps the attribute already in the cell
        changed();
    }
    ++col;
    if (col >= cols) {
        col = 0;
        if (row >= ROWS - 1) {
            uint8_t fill = dst.attr;
            scroll(true, 1, 0, 0, ROWS - 1, cols - 1, fill);
        } else {
            ++row;
        }
    }
    set_cursor(row, col);
}

void Video::service(Regs& r) {
    switch (r.ah()) {
    case 0x00:
        set_mode(r.al());
        break;
    case 0x01:
        set_cursor_shape(r.ch(), r.cl());
        break;
    case 0x02:
        if (r.bh() == 0) set_cursor(r.dh(), r.dl());
        break;
    case 0x03:
        r.set_dh(uint8_t(row_));
        r.set_dl(uint8_t(col_));
        r.set_ch(cur_start_);
        r.set_cl(cur_end_);
        break;
    case 0x05:
        // Only page 0 is shown; selecting it is all the programs do.
        page_ = r.al() & 7;
        sync_bda();
        break;
    case 0x06:
    case 0x07:
        scroll(r.ah() == 0x06, r.al(), r.ch(), r.cl(), r.dh(), r.dl(), r.bh());
        break;
    case 0x08:
        if (row_ < ROWS && col_ < COLS) {
            const Cell& c = cell(row_, col_);
            r.set_al(c.ch);
            r.set_ah(c.attr);
        } else {
            r.ax = 0x0720;
        }
        break;
    case 0x09:
        write_cells(r.al(), r.bl(), r.cx, false);
        break;
    case 0x0A:
        write_cells(r.al(), 0, r.cx, true);
        break;
    case 0x0E:
        teletype(r.al());
        break;
    case 0x0F:
        r.set_al(mode_);
        r.set_ah(uint8_t(columns()));
        r.set_bh(page_);
        break;
    default:
        break;  // not on this adapter: registers come back unchanged
    }
}

}  // namespace pc
