// The highlight-bar menu: one key loop for every list of the programs.
//
// A menu is a run of items numbered first..last, each with a bar of `width`
// cells on the screen.  Item n's bar stands at row + (n - top) * row_step,
// col + (n - top) * col_step: a vertical list steps one row per item, a
// horizontal pick list some columns.  The bar is the item's cells in the
// highlight attribute; moving it repaints the old cells in the normal
// attribute first, then the new ones in the highlight.
//
// Keys that move the bar: `prev_key` and `next_key` (Up and Down, or Left and
// Right) by one item, stopping at the ends unless `wrap` is set; Home and End
// to the first and last item when `home_end` is set.  `moved` is called with
// the item after the bar is first drawn, after every move and after a
// redraw (a menu's help line).  Every other key goes to `on_key`, which
// answers what the loop does next; without an `on_key`, Enter leaves with
// the item and Esc with 0, and other keys are ignored.
//
// With `window` set the menu shows only that many items at a time (top to
// top + window - 1, on consecutive rows from `row`): moving past either end
// of the window scrolls the window's rows through the video BIOS (the whole
// screen width, blank lines in the normal attribute) and `draw_item` writes
// the item that came into view; Home and End redraw the whole window.
//
// The members may be changed by `on_key` and `moved` while the loop runs
// (a menu whose first selectable item changes, a handler that puts the bar
// on another item before a redraw).
#pragma once
#include <functional>

#include "utils.h"

namespace utils {
inline namespace UTILS_EDITION {

// What a menu's own key handler tells the bar loop.
enum class BarKey {
    Ignore,  // nothing more: read the next key
    Redraw,  // draw the bar on the current item again and call `moved`
    Leave,   // leave; bar_menu returns the current item
    Cancel,  // leave; bar_menu returns 0
};

struct BarMenu {
    int row = 0, col = 0, width = 1;  // the bar of item `top`
    int row_step = 1, col_step = 0;   // from one item to the next
    int first = 1, last = 1;          // the selectable items
    int item = 1;                     // the item under the bar
    int top = 0;                      // the item shown at (row, col)
    int window = 0;                   // items shown at a time; 0: all of them
    bool wrap = false;                // prev on the first goes to the last and back
    bool home_end = true;             // Home and End go to the first and last
    bool scan_only = false;           // keys told apart by scan code alone
    int prev_key = key::UP, next_key = key::DOWN;
    int normal = 7, highlight = 0x70;
    int (*read_key)() = get_scan;
    std::function<void(int item)> moved;
    std::function<BarKey(int key)> on_key;
    std::function<void(int item, int row)> draw_item;

    // The screen row and column of an item's bar.
    int bar_row(int n) const { return row + (n - top) * row_step; }
    int bar_col(int n) const { return col + (n - top) * col_step; }
    // Paints the current item's bar in the highlight (on) or normal attribute.
    void bar(bool on) const;
    // Writes the items of the window with `draw_item`.
    void draw_window() const;
    // Whether `key` is `wanted` (by scan code alone when scan_only is set).
    bool is(int key, int wanted) const;
};

// A vertical list over items first..last: item n's bar `width` cells from
// `col` of row `row` + n, in the two attributes, the bar on `item`.
BarMenu vertical_menu(int row, int col, int width, int first, int last, int item, int normal,
                      int highlight);

// Draws the bar on m.item, calls m.moved, and runs the key loop until
// m.on_key (or the default Enter and Esc) leaves.  Returns m.item for Leave,
// 0 for Cancel; m.item is the item under the bar either way.
int bar_menu(BarMenu& m);

}  // inline namespace UTILS_EDITION
}  // namespace utils
