// Hard disk 1 and 2 types: a four-line window over the list of shipped
// drives, scrolling under the bar, with "more" markers above and below.  A
// chosen drive is stored in the AT form: nibble 15 in register 0x12 and the
// type in the drive's extended type register.
#include "inihd.h"

#include "editcmos.h"
#include "pc/hw/cmos.h"
#include "setup.h"
#include "setup_menu.h"
#include "show.h"
#include "utils.h"

namespace hwsetup {

using namespace pc::hw;
using namespace utils;

const PCdiskEntry allDisks = {9, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}};

namespace {

constexpr char more_marker[] = "-------- more ---------";
constexpr char plain_marker[] = "-----------------------";

struct Drive {
    const char* title;
    int shift;      // position of the drive's nibble in register 0x12
    int ext_reg;    // extended type register
    int Editor::*pos;
    void (*show)();
};

const Drive hd1 = {"Select type for Hard Disk 1", CMOS_DISK_1_SHIFT, CMOS_DISK_1_TYPE, &Editor::hdc_pos,
                   show_hdc};
const Drive hd2 = {"Select type for Hard Disk 2", 0, CMOS_DISK_2_TYPE, &Editor::hdd_pos, show_hdd};

const char* entry_text(const PCdiskEntry* menu, int position) {
    return disks[menu->diskArray[position]].descr;
}

void store_choice(const Drive& d, const PCdiskEntry* menu, int choice, int max_choice) {
    const int keep = d.shift ? CMOS_DISK_2 : CMOS_DISK_1;
    const int old = read_cmos(CMOS_DISK_TYPES);
    if (choice == 0) {
        write_cmos(CMOS_DISK_TYPES, old & keep);
        write_cmos(d.ext_reg, 0);
    } else if (choice == max_choice) {
        const int t = get_hd_type();
        if (t <= 0) return;
        const int now = read_cmos(CMOS_DISK_TYPES);
        if (t < CMOS_DISK_EXTENDED) {
            write_cmos(CMOS_DISK_TYPES, (now & keep) | (t << d.shift));
            write_cmos(d.ext_reg, 0);
        } else {
            write_cmos(CMOS_DISK_TYPES, (now & keep) | (CMOS_DISK_EXTENDED << d.shift));
            write_cmos(d.ext_reg, t);
        }
    } else {
        write_cmos(CMOS_DISK_TYPES, old | (CMOS_DISK_EXTENDED << d.shift));
        write_cmos(d.ext_reg, disks[menu->diskArray[choice]].type);
    }
}

void input_hd(const Drive& d) {
    const State& s = state();
    Editor& e = ed();
    const PCdiskEntry* menuPtr = &allDisks;
    const int max_choice = menuPtr->maxEntry;
    const int menu_len = max_choice < 3 ? max_choice + 1 : 4;
    const int menu_start = 18;

    int type = (read_cmos(CMOS_DISK_TYPES) >> d.shift) & 0x0F;
    if (type == CMOS_DISK_EXTENDED) type = read_cmos(d.ext_reg);
    int pos = max_choice + 1;
    for (int i = 0; i <= max_choice; ++i) {
        if (disks[menuPtr->diskArray[i]].type == type) {
            pos = i;
            break;
        }
    }
    e.*d.pos = pos;
    const int choice = pos > max_choice ? max_choice : pos;

    BarMenu m = setup_menu(menu_start, 29, 23, 0, max_choice, choice);
    m.window = menu_len;
    m.top = choice >= menu_len ? choice - menu_len + 1 : 0;
    m.draw_item = [&](int item, int row) {
        display_string(row, 34, s.attr[NORMAL], entry_text(menuPtr, item));
    };
    m.moved = [&](int) {
        display_string(17, 29, s.attr[NORMAL], m.top != 0 ? more_marker : plain_marker);
        display_string(22, 29, s.attr[NORMAL],
                       max_choice - menu_len + 1 > m.top ? more_marker : plain_marker);
    };
    m.on_key = [&](int key) {
        e.*d.pos = m.item;
        if (key == key::ESC) {
            m.bar(false);
            return BarKey::Cancel;
        }
        if (key != key::ENTER) return BarKey::Ignore;
        store_choice(d, menuPtr, m.item, max_choice);
        d.show();
        return BarKey::Leave;
    };

    clear_popup();
    display_string(16, 27, s.attr[NORMAL], d.title);
    m.draw_window();
    bar_menu(m);
    e.*d.pos = m.item;
    clear_popup();
}

}  // namespace

void input_hdc() { input_hd(hd1); }
void input_hdd() { input_hd(hd2); }

int process_hd_type(char* cp) {
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (!digit(cp[0])) return -1;
    cp[0] = char(cp[0] - '0');
    int number = cp[0];
    if (digit(cp[1])) {
        cp[1] = char(cp[1] - '0');
        number = number * 10 + cp[1];
    }
    if (number < 1 || number > 47) return -1;
    return number;
}

int get_hd_type() {
    State& s = state();
    for (;;) {
        clear_popup();
        display_string(18, 24, s.attr[NORMAL], "Enter the Hard Disk type number:");
        set_curpos(19, 34);
        cursor_on();
        int result = 0;
        if (get_inp_str(s.inp_string) != 0) result = process_hd_type(s.inp_string);
        cursor_off();
        if (result == -1) {
            display_string(20, 20, s.attr[WARNING], " Invalid hard disk type - Press any key ");
            get_key();
            continue;
        }
        clear_popup();
        return result;
    }
}

}  // namespace hwsetup
