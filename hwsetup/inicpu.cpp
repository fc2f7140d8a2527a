// Math coprocessor (register 0x14 bit 1) and default CPU speed (register
// 0x40 bit 4).
#include "inicpu.h"

#include "editcmos.h"
#include "setup.h"
#include "show.h"
#include "utils.h"

namespace hwsetup {

using namespace utils;

void input_287() {
    const int a = state().attr[0];
    clear_popup();
    display_string(18, 24, a, "Select Math Co-Processor status");
    display_string(19, 33, a, "Installed");
    display_string(20, 33, a, "Not Installed");
    const int choice = choose(19, 28, 23, 2, ed().pos_287);
    if (choice != 0) {
        const int old = read_cmos(0x14);
        write_cmos(0x14, choice == 1 ? ((old & 0xFD) | 0x02) : (old & 0xFD));
        show_287();
    }
    clear_popup();
}

void input_cpu_speed() {
    const int a = state().attr[0];
    clear_popup();
    display_string(18, 27, a, "Select Default CPU Speed");
    display_string(19, 33, a, "Maximum ");
    display_string(20, 33, a, "Slowdown");
    const int choice = choose(19, 31, 17, 2, ed().pos_cpu_speed);
    if (choice != 0) {
        const int old = read_cmos(0x40);
        write_cmos(0x40, choice == 1 ? (old & 0xEF) : (old | 0x10));
        show_cpu_speed();
    }
    clear_popup();
}

}  // namespace hwsetup
