// BIOS ROM and video ROM shadowing: register 0x40 bit 0 and register 0x41
// bits 1-0.
#include "inishad.h"

#include "editcmos.h"
#include "setup.h"
#include "show.h"
#include "utils.h"

namespace hwsetup {

using namespace utils;

void input_bios_ram() {
    const int a = state().attr[0];
    clear_popup();
    display_string(18, 29, a, "Select BIOS ROM shadowing");
    display_string(19, 29, a, "        Enabled ");
    display_string(20, 29, a, "        Disabled");
    const int choice = choose(19, 36, 10, 2, ed().pos_bios_ram);
    if (choice != 0) {
        const int old = read_cmos(0x40);
        write_cmos(0x40, choice == 1 ? (old | 0x01) : (old & 0xFE));
        show_bios_ram();
    }
    clear_popup();
}

void input_video_ram() {
    const int a = state().attr[0];
    clear_popup();
    display_string(18, 27, a, "Select video board or disable");
    display_string(19, 27, a, " QEV LUM, PRZ, or compatible ");
    display_string(20, 27, a, "         QEV LUM Plus        ");
    display_string(21, 27, a, "           Disabled          ");
    const int choice = choose(19, 27, 29, 3, ed().pos_video_ram);
    if (choice != 0) {
        static const int bits[4] = {0, 0x01, 0x03, 0x00};
        write_cmos(0x41, (read_cmos(0x41) & 0xFC) | bits[choice]);
        show_video_ram();
    }
    clear_popup();
}

}  // namespace hwsetup
