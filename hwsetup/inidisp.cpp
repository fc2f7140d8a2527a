// Primary display: the board type, for a colour board its column mode, and
// a reminder when the system board's display switch disagrees.  Both lists
// store into the equipment byte's display field.
#include "inidisp.h"

#include "editcmos.h"
#include "pc/hw/cmos.h"
#include "setup.h"
#include "show.h"
#include "utils.h"

namespace hwsetup {

using namespace pc::hw;
using namespace utils;

namespace {
void switch_warning(int col1, const char* line1, int col2, const char* line2) {
    const int w = state().attr[WARNING];
    clear_popup();
    display_string(17, col1, w, line1);
    display_string(18, col2, w, line2);
    display_string(19, 27, w, " Press any key to continue ");
    get_key();
}

constexpr SettingValue display_values[] = {
    {CMOS_EQUIP_DISPLAY_OWN_BIOS, "LUM+, PRZ, or Other Graphics Board", 2},
    {CMOS_EQUIP_DISPLAY_CGA40, "Color Graphics Board, 40 Col Mode ", 1},
    {CMOS_EQUIP_DISPLAY_CGA80, "Color Graphics Board, 80 Col Mode ", 1},
    {CMOS_EQUIP_DISPLAY_MONO, "Monochrome Board                  ", 3},
};
// The first choice opens the column mode list rather than storing.
constexpr SettingChoice display_choices[] = {
    {31, "Color Graphic Board", CMOS_EQUIP_DISPLAY_CGA80},
    {24, "LUM+, PRZ or Other Graphics Board", CMOS_EQUIP_DISPLAY_OWN_BIOS},
    {32, "Monochrome Board", CMOS_EQUIP_DISPLAY_MONO},
};

constexpr SettingChoice column_mode_choices[] = {
    {36, "40 Column", CMOS_EQUIP_DISPLAY_CGA40},
    {36, "80 Column", CMOS_EQUIP_DISPLAY_CGA80},
};
// The column mode list: no value of its own on the screen, always starting
// on 40 columns.
const Setting column_mode = {
    0, CMOS_EQUIPMENT_INFO, CMOS_EQUIP_DISPLAY, {}, nullptr,
    24, "Select Color Graphic Display Mode", column_mode_choices, 33, 15,
};
}  // namespace

const Setting primary_display = {
    11, CMOS_EQUIPMENT_INFO, CMOS_EQUIP_DISPLAY, display_values, &Editor::disp_pos,
    26, "Select Primary Display Board", display_choices, 23, 35,
};

void get_color_disp() {
    const int choice = choose_setting(column_mode);
    if (choice != 0) store_setting(column_mode, choice);
    clear_popup();
}

void input_disp() {
    const int choice = choose_setting(primary_display);
    if (choice == 1) {
        get_color_disp();
        if (ed().dis_switch != 0)
            switch_warning(8, " The system board display switch is currently set for  Monochrome ", 9,
                           " Complete SETUP, then change the system display switch to Color ");
    } else if (choice == 2) {
        store_setting(primary_display, choice);
    } else if (choice == 3) {
        store_setting(primary_display, choice);
        if (ed().dis_switch == 0)
            switch_warning(7, " The system board display switch is currently set for Color ", 5,
                           " Complete SETUP, then change the system display switch to Monochrome ");
    }
    if (choice != 0) show_disp();
    clear_popup();
}

}  // namespace hwsetup
