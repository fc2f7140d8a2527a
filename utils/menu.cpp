// The highlight-bar menu (menu.h).
#include "menu.h"

#include "scroll.h"

namespace utils {
inline namespace UTILS_EDITION {

void BarMenu::bar(bool on) const {
    set_attribute(bar_row(item), bar_col(item), on ? highlight : normal, width);
}

void BarMenu::draw_window() const {
    if (!draw_item) return;
    // With a window of 0 the list doesn't scroll and the count runs from top to last; the n <=
    // last test ends a window that reaches past the list.
    const int shown = window > 0 ? window : last - top + 1;
    for (int n = top; n < top + shown && n <= last; ++n) draw_item(n, bar_row(n));
}

bool BarMenu::is(int key, int wanted) const {
    // With scan_only just the high bytes are compared, so 0x48E0 matches 0x4800.
    return scan_only ? ((key >> 8) & 0xFF) == ((wanted >> 8) & 0xFF) : key == wanted;
}

namespace {

// Draws the bar where it now stands and tells the menu.
void land(const BarMenu& m) {
    m.bar(true);
    if (m.moved) m.moved(m.item);
}

BarKey default_key(const BarMenu& m, int key) {
    if (m.is(key, key::ENTER)) return BarKey::Leave;
    if (m.is(key, key::ESC)) return BarKey::Cancel;
    return BarKey::Ignore;
}

// Puts the current item at `next` by one step, scrolling the window when
// the step leaves it.
void step(BarMenu& m, int next) {
    // A step moves by one item, so scrolling one line and drawing the single uncovered row is
    // enough.
    if (m.window > 0 && next < m.top) {
        scroll_down(0, m.row, 79, m.row + m.window - 1, 1, m.normal);
        m.item = m.top = next;
        if (m.draw_item) m.draw_item(next, m.bar_row(next));
    } else if (m.window > 0 && next > m.top + m.window - 1) {
        scroll_up(0, m.row, 79, m.row + m.window - 1, 1, m.normal);
        m.item = next;
        // Puts the new item on the bottom row: window 5 and next 6 give top 2.
        m.top = next - m.window + 1;
        if (m.draw_item) m.draw_item(next, m.bar_row(next));
    } else {
        m.item = next;
    }
}

// Puts the current item at an end of the list, the window with it.
void jump(BarMenu& m, int end) {
    m.item = end;
    if (m.window > 0) {
        // Going to the last item fills the window with the list's tail: end 20 and window 8 give
        // top 13.
        m.top = end == m.first ? m.first : end - m.window + 1;
        m.draw_window();
    }
}

}  // namespace

BarMenu vertical_menu(int row, int col, int width, int first, int last, int item, int normal,
                      int highlight) {
    BarMenu m;
    m.row = row;
    m.col = col;
    m.width = width;
    m.first = first;
    m.last = last;
    m.item = item;
    m.normal = normal;
    m.highlight = highlight;
    return m;
}

int bar_menu(BarMenu& m) {
    land(m);
    for (;;) {
        const int key = m.read_key();
        const bool prev = m.is(key, m.prev_key);
        const bool next = m.is(key, m.next_key);
        if (prev || next) {
            const int to = m.item + (prev ? -1 : 1);
            if (to >= m.first && to <= m.last) {
                m.bar(false);
                step(m, to);
                land(m);
            } else if (m.wrap) {
                m.bar(false);
                jump(m, prev ? m.last : m.first);
                land(m);
            }
            continue;
        }
        if (m.home_end && (m.is(key, key::HOME) || m.is(key, key::END))) {
            m.bar(false);
            jump(m, m.is(key, key::HOME) ? m.first : m.last);
            land(m);
            continue;
        }
        switch (m.on_key ? m.on_key(key) : default_key(m, key)) {
        case BarKey::Ignore:
            break;
        case BarKey::Redraw:
            land(m);
            break;
        case BarKey::Leave:
            return m.item;
        case BarKey::Cancel:
            return 0;
        }
    }
}

}  // inline namespace UTILS_EDITION
}  // namespace utils
