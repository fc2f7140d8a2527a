// Diskette drive A and B: choose the type, write it into register 0x10 and
// derive the equipment byte's diskette bits from it.
#include "inifd.h"

#include "editcmos.h"
#include "pc/hw/cmos.h"
#include "setup.h"
#include "show.h"
#include "utils.h"

namespace hwsetup {

using namespace pc::hw;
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
    const int a = state().attr[NORMAL];
    clear_popup();
    display_string(17, 24, a, title);
    for (int i = 0; i < count; ++i) display_string(18 + i, 34, a, diskette_choices[i]);
    return choose(18, 29, 23, count, start);
}
}  // namespace

void set_equipment(int diskettes) {
    int equipment = read_cmos(CMOS_EQUIPMENT_INFO) & ~(CMOS_EQUIP_DRIVES | CMOS_EQUIP_DISKETTE) & 0xFF;
    const int a = (diskettes & CMOS_DISKETTE_A) >> CMOS_DISKETTE_A_SHIFT;
    const int b = diskettes & CMOS_DISKETTE_B;
    if (a != 0 && b != 0)
        equipment |= CMOS_EQUIP_TWO_DRIVES | CMOS_EQUIP_DISKETTE;
    else if (a != 0)
        equipment |= CMOS_EQUIP_DISKETTE;
    write_cmos(CMOS_EQUIPMENT_INFO, equipment);
}

void input_fda() {
    const int choice = open_list("Select type for Diskette Drive A", 4, ed().fda_pos);
    if (choice != 0) {
        const int value = (read_cmos(CMOS_DISKETTE_TYPES) & CMOS_DISKETTE_B) | (choice << CMOS_DISKETTE_A_SHIFT);
        write_cmos(CMOS_DISKETTE_TYPES, value);
        show_fda();
        set_equipment(value);
    }
    clear_popup();
}

void input_fdb() {
    const int choice = open_list("Select type for Diskette Drive B", 5, ed().fdb_pos);
    if (choice != 0) {
        const int value = (read_cmos(CMOS_DISKETTE_TYPES) & CMOS_DISKETTE_A) | (choice == 5 ? CMOS_DISKETTE_NONE : choice);
        write_cmos(CMOS_DISKETTE_TYPES, value);
        show_fdb();
        set_equipment(value);
    }
    clear_popup();
}

void set_drives() { set_equipment(read_cmos(CMOS_DISKETTE_TYPES)); }

}  // namespace hwsetup
