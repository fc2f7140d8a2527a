// Diskette drive A and B: choose the type, write it into register 0x10 and
// derive the equipment byte's diskette bits from it.
#include "inifd.h"

#include "editcmos.h"
#include "setup.h"
#include "show.h"
#include "utils.h"

namespace hwsetup {

using namespace utils;

namespace {
const char* const diskette_choices[5] = {
    "360 Kb (5 1/4\") ",
    "1.2 Mb (5 1/4\") ",
    "720 Kb (3 1/2\") ",
    "1.44 Mb (3 1/2\")",
    "Not Installed",
};

int open_list(const char* title, int count, int start) {
    const int a = state().attr[0];
    clear_popup();
    display_string(17, 24, a, title);
    for (int i = 0; i < count; ++i) display_string(18 + i, 34, a, diskette_choices[i]);
    return choose(18, 29, 23, count, start);
}
}  // namespace

void set_equipment(int diskettes) {
    int equipment = read_cmos(0x14) & 0x3E;
    const int a = (diskettes >> 4) & 0x0F;
    const int b = diskettes & 0x0F;
    if (a != 0 && b != 0)
        equipment |= 0x41;
    else if (a != 0)
        equipment |= 0x01;
    write_cmos(0x14, equipment);
}

void input_fda() {
    const int choice = open_list("Select type for Diskette Drive A", 4, ed().fda_pos);
    if (choice != 0) {
        const int value = (read_cmos(0x10) & 0x0F) | (choice << 4);
        write_cmos(0x10, value);
        show_fda();
        set_equipment(value);
    }
    clear_popup();
}

void input_fdb() {
    const int choice = open_list("Select type for Diskette Drive B", 5, ed().fdb_pos);
    if (choice != 0) {
        const int value = (read_cmos(0x10) & 0xF0) | (choice == 5 ? 0 : choice);
        write_cmos(0x10, value);
        show_fdb();
        set_equipment(value);
    }
    clear_popup();
}

void set_drives() { set_equipment(read_cmos(0x10)); }

}  // namespace hwsetup
