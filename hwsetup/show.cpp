// The SYSTEM PARAMETERS and SYSTEM BOARD SWITCH SETTINGS screens.  Each value
// routine reads CMOS RAM afresh, draws its text at column 46 of its row and
// records which choice of its editor the value corresponds to.
#include "show.h"

#include <cstdio>

#include "editcmos.h"
#include "getspeed.h"
#include "pc/api.h"
#include "setup.h"
#include "utils.h"

namespace hwsetup {

using namespace utils;

const diskEntry disks[NUM_DISKS] = {
    {0, "Not Installed"},
    {39, "QEV 20 Mb    "},
    {40, "QEV 40 Mb    "},
    {45, "QEV 42 Mb    "},
    {43, "QEV 66 Mb    "},
    {31, "QEV 80 Mb    "},
    {34, "QEV 130 Mb   "},
    {24, "QEV 140 Mb   "},
    {33, "QEV 300 Mb   "},
    {0, "Other        "},
};

const sysSpeed speedTable[NUM_SPEEDS] = {
    {"8", "6"},   {"16", "8"}, {"10", "8"}, {"16", "8"}, {"8", "8"},   {"12", "8"},
    {"10", "8"},  {"20", "8"}, {"  ", " "}, {"  ", " "}, {"  ", " "},  {"  ", " "},
    {"  ", " "},  {"  ", " "}, {"  ", " "}, {"  ", " "}, {"16", "8"},
};

const char* system_name(int id) {
    switch (id) {
    case 0: return "Tamlin 4                            ";
    case 1: return "Brevan K3                           ";
    case 2: return "Brevan K2 or Brevan K1, 8/10 MHz    ";
    case 3: return "Brevan KL                           ";
    case 4: return "Brevan K1, 8 MHz                    ";
    case 5: return "Brevan K1 Extra                     ";
    case 6: return "Brevan Travel                       ";
    case 7: return "Brevan K3/20                        ";
    case 16: return "Brevan Travel KL                    ";
    default: return "Unidentified System ID              ";
    }
}

const char* const diskette_text[5] = {
    "",
    "360 KByte (5 1/4\")  ",
    "1.2 MByte (5 1/4\")  ",
    "720 KByte (3 1/2\")  ",
    "1.44 MByte (3 1/2\") ",
};

namespace {

constexpr int VALUE_COL = 46;

int normal() { return state().attr[0]; }

void value(int row, const char* text) { display_string(row, VALUE_COL, normal(), text); }

// Hard disk value of `row` for the type read from CMOS RAM.
void show_disk(int row, int type) {
    Editor& e = ed();
    int entry = -1;
    for (int i = 0; i < NUM_DISKS; ++i) {
        if (disks[i].type == type) {
            entry = i;
            break;
        }
    }
    if (entry == 0) {
        value(row, "Not Installed            ");
    } else if (entry > 0) {
        std::snprintf(e.disktype, sizeof e.disktype, "Type %d:                 ", type);
        value(row, e.disktype);
        display_string(row, 55, normal(), disks[entry].descr);
    } else {
        std::snprintf(e.disktype, sizeof e.disktype, "Type %d                  ", type);
        value(row, e.disktype);
    }
}

const char* enabled(int on) { return on ? "Enabled " : "Disabled"; }

}  // namespace

void edit_screen() {
    const State& s = state();
    const int a = s.attr[0];
    cursor_off();
    display_rev();
    display_string(1, 0, s.attr[2],
                   " ============================= SYSTEM  PARAMETERS ============================= ");
    static const char* const labels[] = {
        "TIME:",           "DATE:",          "DISKETTE DRIVE A:",  "DISKETTE DRIVE B:",
        "HARD DISK 1:",    "HARD DISK 2:",   "BASE MEMORY:",       "EXTENDED MEMORY:",
        "MATH CO-PROCESSOR:", "PRIMARY DISPLAY:", "DEFAULT CPU SPEED:", "BIOS ROM IN SHADOW RAM:",
        "VIDEO ROM IN SHADOW RAM:",
    };
    const int count = s.cpu386 ? 13 : 10;
    for (int i = 0; i < count; ++i) display_string(2 + i, 20, a, labels[i]);
    fill_params();
    display_string(17, 26, a, "CHANGE SYSTEM PARAMETERS");
    display_string(18, 20, a, "DISPLAY SYSTEM BOARD SWITCH SETTINGS");
    display_string(19, 26, a, "RETURN TO PREVIOUS MENU");
    display_string(23, 22, a, "Use UP and DOWN arrows to move cursor.");
    display_string(24, 13, a, "Press ENTER to select option, or press ESC to cancel.");
}

void fill_params() {
    show_date();
    show_fda();
    show_fdb();
    show_hdc();
    show_hdd();
    show_base();
    show_ram();
    show_287();
    show_disp();
    if (state().cpu386) {
        show_cpu_speed();
        show_bios_ram();
        show_video_ram();
    }
}

void show_date() {
    Editor& e = ed();
    int month = bcd_to_i(read_cmos(0x08));
    int day = bcd_to_i(read_cmos(0x07));
    int century = bcd_to_i(read_cmos(0x32));
    int year = bcd_to_i(read_cmos(0x09));
    std::snprintf(e.at_date, sizeof e.at_date, "%d/%d/%02d%02d           ", month, day, century,
                  year);
    value(3, e.at_date);
}

void show_fda() {
    Editor& e = ed();
    int type = (read_cmos(0x10) >> 4) & 0x0F;
    e.fda_pos = 1;
    if (type >= 1 && type <= 4) {
        value(4, diskette_text[type]);
        e.fda_pos = type;
    }
}

void show_fdb() {
    Editor& e = ed();
    int type = read_cmos(0x10) & 0x0F;
    e.fdb_pos = 1;
    if (type == 0) {
        value(5, "Not Installed          ");
        e.fdb_pos = 5;
    } else if (type <= 4) {
        value(5, diskette_text[type]);
        e.fdb_pos = type;
    }
}

void show_hdc() {
    int type = (read_cmos(0x12) >> 4) & 0x0F;
    if (type == 15) type = read_cmos(0x19);
    show_disk(6, type);
}

void show_hdd() {
    int type = read_cmos(0x12) & 0x0F;
    if (type == 15) type = read_cmos(0x1A);
    show_disk(7, type);
}

void show_base() {
    Editor& e = ed();
    int kb = read_cmos(0x15) + 256 * read_cmos(0x16);
    std::snprintf(e.ramsize, sizeof e.ramsize, "%dK          ", kb);
    value(8, e.ramsize);
}

void show_ram() {
    Editor& e = ed();
    int kb = read_cmos(0x17) + 256 * read_cmos(0x18);
    if (kb == 0) {
        value(9, "Not Installed");
    } else {
        std::snprintf(e.ramsize, sizeof e.ramsize, "%dK           ", kb);
        value(9, e.ramsize);
    }
}

void show_287() {
    Editor& e = ed();
    if (read_cmos(0x14) & 0x02) {
        value(10, "Installed    ");
        e.pos_287 = 1;
    } else {
        value(10, "Not Installed");
        e.pos_287 = 2;
    }
}

void show_disp() {
    Editor& e = ed();
    e.disp_pos = 1;
    switch ((read_cmos(0x14) >> 4) & 0x03) {
    case 0:
        value(11, "LUM+, PRZ, or Other Graphics Board");
        e.disp_pos = 2;
        break;
    case 1:
        value(11, "Color Graphics Board, 40 Col Mode ");
        e.disp_pos = 1;
        break;
    case 2:
        value(11, "Color Graphics Board, 80 Col Mode ");
        e.disp_pos = 1;
        break;
    default:
        value(11, "Monochrome Board                  ");
        e.disp_pos = 3;
        break;
    }
}

void show_cpu_speed() {
    Editor& e = ed();
    if (read_cmos(0x40) & 0x10) {
        value(12, "Slowdown");
        e.pos_cpu_speed = 2;
    } else {
        value(12, "Maximum ");
        e.pos_cpu_speed = 1;
    }
}

void show_bios_ram() {
    Editor& e = ed();
    if (read_cmos(0x40) & 0x01) {
        value(13, "Enabled ");
        e.pos_bios_ram = 1;
    } else {
        value(13, "Disabled");
        e.pos_bios_ram = 2;
    }
}

void show_video_ram() {
    Editor& e = ed();
    e.pos_video_ram = 1;
    switch (read_cmos(0x41) & 0x03) {
    case 0:
        value(14, "Disabled               ");
        e.pos_video_ram = 3;
        break;
    case 1:
        value(14, "LUM, PRZ, or compatible");
        e.pos_video_ram = 1;
        break;
    case 3:
        value(14, "LUM Plus               ");
        e.pos_video_ram = 2;
        break;
    default:
        value(14, "Undefined              ");
        e.pos_video_ram = 1;
        break;
    }
}

// --- SYSTEM BOARD SWITCH SETTINGS -------------------------------------------

namespace {
constexpr int SWITCH_COL = 42;
void switch_value(int row, const char* text) { display_string(row, SWITCH_COL, normal(), text); }
bool has_shadow_switches() {
    int id = state().QEV_system_type;
    return id == 16 || id == 3;
}
}  // namespace

void switch_screen() {
    const State& s = state();
    const int a = s.attr[0];
    display_string(1, 0, s.attr[2],
                   " ======================== SYSTEM BOARD SWITCH SETTINGS ======================== ");
    display_string(3, 17, a, "SYSTEM NAME:");
    display_string(4, 17, a, "PROCESSOR SPEED:");
    display_string(5, 17, a, "PARALLEL PORT STATUS:");
    display_string(6, 17, a, "SERIAL PORT COM1:");
    display_string(7, 17, a, "SERIAL PORT COM2:");
    display_string(19, 20, a, "Press ENTER to return to previous menu");
}

void show_type() { switch_value(3, system_name(state().QEV_system_type)); }

void show_speed() {
    Editor& e = ed();
    int id = state().QEV_system_type;
    const sysSpeed& s = (id >= 0 && id < NUM_SPEEDS) ? speedTable[id] : speedTable[8];
    std::snprintf(e.speed, sizeof e.speed, "%s MHz ", get_rate() == 0 ? s.hiSpeed : s.loSpeed);
    switch_value(4, e.speed);
}

void show_prn1() { switch_value(5, enabled(ed().lpt1_st)); }
void show_com1() { switch_value(6, enabled(ed().com1_st)); }
void show_com2() { switch_value(7, enabled(ed().com2_st)); }

void show_vid_shad() {
    if (!has_shadow_switches()) return;
    display_string(8, 17, normal(), "VIDEO BIOS SHADOWING:");
    switch_value(8, enabled(pc::inp(0x37A) & 0x20));
}

void show_BIOS_shad() {
    if (!has_shadow_switches()) return;
    display_string(9, 17, normal(), "SYSTEM BIOS SHADOWING:");
    switch_value(9, enabled(pc::inp(0x37A) & 0x80));
}

void get_switches() {
    Editor& e = ed();
    unsigned com_a = mem_get(0x00, 0x40);
    unsigned com_b = mem_get(0x02, 0x40);
    e.com1_st = com_a == 0x3F8 ? 1 : 0;
    e.com2_st = (com_a == 0x2F8 || com_b == 0x2F8) ? 1 : 0;
    e.lpt1_st = (mem_get(0x08, 0x40) == 0x378 || mem_get(0x0A, 0x40) == 0x378 ||
                 mem_get(0x0C, 0x40) == 0x378)
                    ? 1
                    : 0;
}

}  // namespace hwsetup
