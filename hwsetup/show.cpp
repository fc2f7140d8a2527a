// The SYSTEM PARAMETERS and SYSTEM BOARD SWITCH SETTINGS screens.  Each value
// routine reads CMOS RAM afresh, draws its text at column 46 of its row and
// records which choice of its editor the value corresponds to.
#include "show.h"

#include <cstdio>

#include "editcmos.h"
#include "getspeed.h"
#include "inicpu.h"
#include "inidisp.h"
#include "inishad.h"
#include "pc/api.h"
#include "pc/hw/bda.h"
#include "pc/hw/board_ports.h"
#include "pc/hw/cmos.h"
#include "setup.h"
#include "utils.h"

namespace hwsetup {

using namespace pc::hw;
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

int normal() { return state().attr[NORMAL]; }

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
    const int a = s.attr[NORMAL];
    cursor_off();
    display_rev();
    display_string(1, 0, s.attr[TITLE],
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
    int month = bcd_to_i(read_cmos(RTC_MONTH));
    int day = bcd_to_i(read_cmos(RTC_DAY_OF_MONTH));
    int century = bcd_to_i(read_cmos(RTC_CENTURY));
    int year = bcd_to_i(read_cmos(RTC_YEAR));
    std::snprintf(e.at_date, sizeof e.at_date, "%d/%d/%02d%02d           ", month, day, century,
                  year);
    value(3, e.at_date);
}

void show_fda() {
    Editor& e = ed();
    int type = (read_cmos(CMOS_DISKETTE_TYPES) & CMOS_DISKETTE_A) >> CMOS_DISKETTE_A_SHIFT;
    e.fda_pos = 1;
    if (type >= 1 && type <= 4) {
        value(4, diskette_text[type]);
        e.fda_pos = type;
    }
}

void show_fdb() {
    Editor& e = ed();
    int type = read_cmos(CMOS_DISKETTE_TYPES) & CMOS_DISKETTE_B;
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
    int type = (read_cmos(CMOS_DISK_TYPES) & CMOS_DISK_1) >> CMOS_DISK_1_SHIFT;
    if (type == CMOS_DISK_EXTENDED) type = read_cmos(CMOS_DISK_1_TYPE);
    show_disk(6, type);
}

void show_hdd() {
    int type = read_cmos(CMOS_DISK_TYPES) & CMOS_DISK_2;
    if (type == CMOS_DISK_EXTENDED) type = read_cmos(CMOS_DISK_2_TYPE);
    show_disk(7, type);
}

void show_base() {
    Editor& e = ed();
    int kb = read_cmos(CMOS_MEM_BASE_LOW) + 256 * read_cmos(CMOS_MEM_BASE_HIGH);
    std::snprintf(e.ramsize, sizeof e.ramsize, "%dK          ", kb);
    value(8, e.ramsize);
}

void show_ram() {
    Editor& e = ed();
    int kb = read_cmos(CMOS_MEM_EXTMEM_LOW) + 256 * read_cmos(CMOS_MEM_EXTMEM_HIGH);
    if (kb == 0) {
        value(9, "Not Installed");
    } else {
        std::snprintf(e.ramsize, sizeof e.ramsize, "%dK           ", kb);
        value(9, e.ramsize);
    }
}

void show_287() { show_setting(math_coprocessor); }

void show_disp() { show_setting(primary_display); }

void show_cpu_speed() { show_setting(default_cpu_speed); }

void show_bios_ram() { show_setting(bios_shadow); }

void show_video_ram() { show_setting(video_shadow); }

// --- SYSTEM BOARD SWITCH SETTINGS -------------------------------------------

namespace {
constexpr int SWITCH_COL = 42;
void switch_value(int row, const char* text) { display_string(row, SWITCH_COL, normal(), text); }
bool has_shadow_switches() {
    int id = state().QEV_system_type;
    return id == SYSTEM_ID_TRAVEL_KL || id == BOARD_ID_KL;
}
}  // namespace

void switch_screen() {
    const State& s = state();
    const int a = s.attr[NORMAL];
    display_string(1, 0, s.attr[TITLE],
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
    switch_value(8, enabled(pc::inp(BOARD_PRINTER_CONTROL) & BOARD_VIDEO_SHADOW));
}

void show_BIOS_shad() {
    if (!has_shadow_switches()) return;
    display_string(9, 17, normal(), "SYSTEM BIOS SHADOWING:");
    switch_value(9, enabled(pc::inp(BOARD_PRINTER_CONTROL) & BOARD_BIOS_SHADOW));
}

void get_switches() {
    Editor& e = ed();
    unsigned com_a = mem_get(BDA_COM_PORTS, BDA_SEG);
    unsigned com_b = mem_get(BDA_COM_PORTS + 2, BDA_SEG);
    e.com1_st = com_a == PORT_COM1 ? 1 : 0;
    e.com2_st = (com_a == PORT_COM2 || com_b == PORT_COM2) ? 1 : 0;
    e.lpt1_st = (mem_get(BDA_LPT_PORTS, BDA_SEG) == PORT_LPT1 || mem_get(BDA_LPT_PORTS + 2, BDA_SEG) == PORT_LPT1 ||
                 mem_get(BDA_LPT_PORTS + 4, BDA_SEG) == PORT_LPT1)
                    ? 1
                    : 0;
}

}  // namespace hwsetup
