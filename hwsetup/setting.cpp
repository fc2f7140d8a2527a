// The one value routine and the one editor of the list-chosen settings.
#include "setting.h"

#include "cmos.h"
#include "setup.h"
#include "show.h"
#include "utils.h"

namespace hwsetup {

using namespace utils;

void show_setting(const Setting& s) {
    const int bits = read_cmos(s.reg) & s.mask;
    for (const SettingValue& v : s.values) {
        if (v.bits != bits) continue;
        display_string(s.row, VALUE_COL, state().attr[NORMAL], v.text);
        if (s.pos) ed().*s.pos = v.pos;
        return;
    }
}

int choose_setting(const Setting& s) {
    const int a = state().attr[NORMAL];
    clear_popup();
    display_string(18, s.title_col, a, s.title);
    int row = 19;
    for (const SettingChoice& c : s.choices) display_string(row++, c.col, a, c.text);
    const int start = s.pos ? ed().*s.pos : 1;
    return choose(19, s.bar_col, s.bar_width, int(s.choices.size()), start);
}

void store_setting(const Setting& s, int choice) {
    const int old = read_cmos(s.reg);
    write_cmos(s.reg, (old & ~s.mask) | s.choices[size_t(choice - 1)].bits);
}

void input_setting(const Setting& s) {
    const int choice = choose_setting(s);
    if (choice != 0) {
        store_setting(s, choice);
        show_setting(s);
    }
    clear_popup();
}

}  // namespace hwsetup
