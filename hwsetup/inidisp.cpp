// Primary display: the board type, for a colour board its column mode, and
// a reminder when the system board's display switch disagrees.
#include "inidisp.h"

#include "editcmos.h"
#include "setup.h"
#include "show.h"
#include "utils.h"

namespace hwsetup {

using namespace utils;

namespace {
void switch_warning(int col1, const char* line1, int col2, const char* line2) {
    const int w = state().attr[3];
    clear_popup();
    display_string(17, col1, w, line1);
    display_string(18, col2, w, line2);
    display_string(19, 27, w, " Press any key to continue ");
    get_key();
}
}  // namespace

void get_color_disp() {
    const int a = state().attr[0];
    clear_popup();
    display_string(18, 24, a, "Select Color Graphic Display Mode");
    display_string(19, 36, a, "40 Column");
    display_string(20, 36, a, "80 Column");
    const int choice = choose(19, 33, 15, 2, 1);
    if (choice != 0) write_cmos(0x14, (read_cmos(0x14) & 0xCF) | (choice == 1 ? 0x10 : 0x20));
    clear_popup();
}

void input_disp() {
    const int a = state().attr[0];
    clear_popup();
    display_string(18, 26, a, "Select Primary Display Board");
    display_string(19, 31, a, "Color Graphic Board");
    display_string(20, 24, a, "LUM+, PRZ or Other Graphics Board");
    display_string(21, 32, a, "Monochrome Board");
    const int choice = choose(19, 23, 35, 3, ed().disp_pos);
    if (choice == 1) {
        get_color_disp();
        if (ed().dis_switch != 0)
            switch_warning(8, " The system board display switch is currently set for  Monochrome ", 9,
                           " Complete SETUP, then change the system display switch to Color ");
    } else if (choice == 2) {
        write_cmos(0x14, read_cmos(0x14) & 0xCF);
    } else if (choice == 3) {
        write_cmos(0x14, (read_cmos(0x14) & 0xCF) | 0x30);
        if (ed().dis_switch == 0)
            switch_warning(7, " The system board display switch is currently set for Color ", 5,
                           " Complete SETUP, then change the system display switch to Monochrome ");
    }
    if (choice != 0) show_disp();
    clear_popup();
}

}  // namespace hwsetup
