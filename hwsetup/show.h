// The SYSTEM PARAMETERS screen with every stored value, and the SYSTEM
// BOARD SWITCH SETTINGS screen; the tables they show from.
#pragma once
#include <cstdint>

namespace hwsetup {

// The value column of the SYSTEM PARAMETERS screen.
constexpr int VALUE_COL = 46;

// Hard disk types the maker ships: the type number as stored in CMOS RAM
// and its description (13 visible characters).
struct diskEntry {
    int16_t type;
    char descr[15];
};
constexpr int NUM_DISKS = 10;
extern const diskEntry disks[NUM_DISKS];

// Processor speed texts per system ID.
struct sysSpeed {
    const char* hiSpeed;
    const char* loSpeed;
};
constexpr int NUM_SPEEDS = 17;
extern const sysSpeed speedTable[NUM_SPEEDS];

// The system name of a system ID, blank-padded to 36 characters.
const char* system_name(int id);

// The diskette type texts (types 1-4) of the parameter screen.
extern const char* const diskette_text[5];

// SYSTEM PARAMETERS screen.
void edit_screen();
void fill_params();
void show_date();
void show_fda();
void show_fdb();
void show_hdc();
void show_hdd();
void show_base();
void show_ram();
void show_287();
void show_disp();
void show_cpu_speed();
void show_bios_ram();
void show_video_ram();

// SYSTEM BOARD SWITCH SETTINGS screen.
void switch_screen();
void show_type();
void show_speed();
void show_prn1();
void show_com1();
void show_com2();
void show_vid_shad();
void show_BIOS_shad();
void get_switches();

}  // namespace hwsetup
