// The highlight-bar menu of utils, run directly on a bound headless machine
// with keys in the BIOS buffer: where the bar goes, what stays painted, and
// what the loop returns.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"
#include "menu.h"
#include "pc/keyboard.h"
#include "pc/machine.h"
#include "pc/video.h"
#include "utils.h"

namespace {

using harness::BoundMachine;
using harness::TempMachine;
using utils::BarKey;
using utils::BarMenu;

constexpr int NORMAL = 0x07, HIGH = 0x70;

pc::Video& video() { return pc::current_machine().video(); }

void keys(BoundMachine& bm, const std::vector<int>& words) {
    pc::Keyboard& kb = bm.machine().keyboard();
    kb.clear();
    for (int w : words) kb.push(uint16_t(w));
}

// Which of rows first..last carry the bar (every cell of cols [col, col+width)
// highlighted); -1 when none or more than one does.
int bar_row(int first, int last, int col, int width) {
    int found = -1;
    for (int r = first; r <= last; ++r) {
        bool all = true;
        for (int c = col; c < col + width; ++c) all = all && video().cell(r, c).attr == HIGH;
        if (all) {
            if (found != -1) return -1;
            found = r;
        }
    }
    return found;
}

// Item n on row 5 + n, eight cells from column 10.
BarMenu list(int first, int last, int item) {
    return utils::vertical_menu(5, 10, 8, first, last, item, NORMAL, HIGH);
}

struct MoveCase {
    const char* name;
    bool wrap;
    std::vector<int> keys;  // ends with Enter
    int result;
};

TEST(BarMenu, ArrowsHomeAndEndMoveTheBarAndEnterReturnsTheItem) {
    using namespace utils;
    const MoveCase cases[] = {
        {"down twice", false, {key::DOWN, key::DOWN, key::ENTER}, 3},
        {"up stops at the first", false, {key::UP, key::UP, key::ENTER}, 1},
        {"down stops at the last", false, {key::END, key::DOWN, key::ENTER}, 4},
        {"home after end", false, {key::END, key::HOME, key::ENTER}, 1},
        {"up wraps to the last", true, {key::UP, key::ENTER}, 4},
        {"down wraps to the first", true, {key::END, key::DOWN, key::ENTER}, 1},
        {"other keys are ignored", false, {'x', key::LEFT, key::DOWN, key::ENTER}, 2},
    };
    for (const MoveCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempMachine tm;
        BoundMachine bm(tm.dir());
        utils::fill_block(0, 24, ' ', NORMAL);
        keys(bm, c.keys);
        BarMenu m = list(1, 4, 1);
        m.wrap = c.wrap;
        EXPECT_EQ(utils::bar_menu(m), c.result);
        EXPECT_EQ(m.item, c.result);
        EXPECT_EQ(bar_row(0, 24, 10, 8), 5 + c.result);  // the old bars are gone
        EXPECT_EQ(video().cell(5 + c.result, 9).attr, NORMAL);   // nothing beside it
        EXPECT_EQ(video().cell(5 + c.result, 18).attr, NORMAL);
    }
}

TEST(BarMenu, EscReturnsZeroAndKeysCanBeToldApartByScanCodeAlone) {
    TempMachine tm;
    BoundMachine bm(tm.dir());
    keys(bm, {utils::key::DOWN, 0x011B});
    BarMenu m = list(1, 4, 1);
    EXPECT_EQ(utils::bar_menu(m), 0);
    EXPECT_EQ(m.item, 2);

    keys(bm, {0x4838, 0x1C0A});  // keypad 8 with Num Lock, Ctrl-Enter
    BarMenu by_word = list(1, 4, 3);
    by_word.on_key = [&](int key) { return key == 0x1C0A ? BarKey::Leave : BarKey::Ignore; };
    EXPECT_EQ(utils::bar_menu(by_word), 3);  // 0x4838 is not the Up key word
    keys(bm, {0x4838, 0x1C0A});
    BarMenu by_scan = list(1, 4, 3);
    by_scan.scan_only = true;
    EXPECT_EQ(utils::bar_menu(by_scan), 2);
}

TEST(BarMenu, MovedHearsEveryLandingAndTheHandlerDecidesTheRest) {
    using namespace utils;
    TempMachine tm;
    BoundMachine bm(tm.dir());
    keys(bm, {key::DOWN, key::UP, key::UP, key::UP, 'r', 'i', 'q'});
    std::vector<int> landed;
    std::vector<int> handled;
    BarMenu m = list(1, 3, 2);
    m.moved = [&](int item) { landed.push_back(item); };
    m.on_key = [&](int key) {
        handled.push_back(key & 0xFF);
        if (key == 'r') return BarKey::Redraw;
        if (key == 'i') return BarKey::Ignore;
        return BarKey::Cancel;
    };
    EXPECT_EQ(utils::bar_menu(m), 0);
    // the start, Down, Up, Up, (Up at the top is no move), then the redraw
    EXPECT_EQ(landed, (std::vector<int>{2, 3, 2, 1, 1}));
    EXPECT_EQ(handled, (std::vector<int>{'r', 'i', 'q'}));
}

TEST(BarMenu, AHorizontalListStepsByColumnsWithItsOwnKeys) {
    using namespace utils;
    TempMachine tm;
    BoundMachine bm(tm.dir());
    keys(bm, {key::DOWN, key::RIGHT, key::RIGHT, key::HOME, key::ENTER});
    BarMenu m = list(1, 4, 1);
    m.row = 16;
    m.row_step = 0;
    m.col = 20;
    m.col_step = 3;
    m.width = 3;
    m.prev_key = key::LEFT;
    m.next_key = key::RIGHT;
    m.home_end = false;  // Home is then just another key
    EXPECT_EQ(utils::bar_menu(m), 3);
    for (int n = 1; n <= 4; ++n)
        EXPECT_EQ(video().cell(16, 20 + 3 * n).attr, n == 3 ? HIGH : NORMAL) << n;
}

TEST(BarMenu, AWindowScrollsUnderTheBarAndShowsTheItemsThatComeIntoView) {
    using namespace utils;
    TempMachine tm;
    BoundMachine bm(tm.dir());
    utils::fill_block(0, 24, ' ', NORMAL);
    BarMenu m = list(0, 9, 0);  // ten items, three at a time on rows 10-12
    m.row = 10;
    m.window = 3;
    m.draw_item = [](int item, int row) {
        const std::string text = "item " + std::to_string(item);
        utils::display_string(row, 10, NORMAL, text.c_str());
    };
    auto shown = [](int row) {
        std::string s;
        for (int c = 10; c < 16; ++c) s += char(video().cell(row, c).ch);
        return s;
    };
    m.draw_window();

    struct Step {
        std::vector<int> keys;  // each run of the menu ends with Esc
        int item, top;
        const char* top_line;
        const char* bottom_line;
        int bar;
    };
    const Step steps[] = {
        {{key::DOWN, key::DOWN, key::DOWN, key::DOWN, key::ESC}, 4, 2, "item 2", "item 4", 12},
        {{key::UP, key::UP, key::UP, key::ESC}, 1, 1, "item 1", "item 3", 10},
        {{key::END, key::ESC}, 9, 7, "item 7", "item 9", 12},
        {{key::HOME, key::ESC}, 0, 0, "item 0", "item 2", 10},
    };
    for (const Step& st : steps) {
        SCOPED_TRACE(st.item);
        keys(bm, st.keys);
        utils::bar_menu(m);
        EXPECT_EQ(m.item, st.item);
        EXPECT_EQ(m.top, st.top);
        EXPECT_EQ(shown(10), st.top_line);
        EXPECT_EQ(shown(12), st.bottom_line);
        EXPECT_EQ(bar_row(0, 24, 10, 8), st.bar);
    }
}

}  // namespace
