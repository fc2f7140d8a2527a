// Console and firmware services linked into every menu program: the text
// screen and keyboard, CMOS RAM and the system board, the fixed disks and
// boot records, and whole-file save and restore.
//
// Built in two editions from the same sources.  The setup edition (HWSETUP)
// has every routine; the suite edition (the preparation programs) lacks the
// high-capacity and timing routines and takes some arguments in other forms.
// Each edition is its own inline namespace, so both can be linked into one
// executable; callers simply write utils::name or `using namespace utils`.
#pragma once
#include "pc/hw/keys.h"
#include <cstdint>

#if defined(UTILS_EDITION_SETUP) && !defined(UTILS_EDITION_SUITE)
#define UTILS_EDITION setup_edition
#elif defined(UTILS_EDITION_SUITE) && !defined(UTILS_EDITION_SETUP)
#define UTILS_EDITION suite_edition
#else
#error "build against exactly one of utils_setup or utils_suite"
#endif

namespace utils {
inline namespace UTILS_EDITION {

// The roles of a program's five text attributes (its `attr` table):
// normal text, the highlight bar and help lines, screen titles, warnings
// and errors, and the alert attribute no screen uses.
enum { NORMAL = 0, HIGHLIGHT = 1, TITLE = 2, WARNING = 3, ALERT = 4 };

// Key words (scan code high, character low) and scan codes: key::ESC,
// scan::ESC (pc/hw/keys.h).
namespace key = pc::hw::key;
namespace scan = pc::hw::scan;

// The program's title line (differs per edition).
extern const char* const rev_title;

// --- Screen and keyboard ---------------------------------------------------
int setup_video();
void restore_video();
void display_string(int row, int col, int attribute, const char* text);
void set_attribute(int row, int col, int attribute, int count);
void fill_block(int first_row, int last_row, int character, int attribute);
void clear_screen();
void cursor_type(int shape);
void cursor_off();
void cursor_on();
void set_curpos(int row, int col);
int get_scan();
int check_key();
void display_rev();
void disable_vid();
void reenable_vid();

// --- CMOS and system board -------------------------------------------------
int read_cmos(int reg);
void cmos_write(int reg, int value);
int dis_swit();
unsigned mem_get(unsigned offset, unsigned segment);
[[noreturn]] void reset();
// Sounds the speaker for time x 10 ms of machine time.
void beep(int time);
#if defined(UTILS_EDITION_SETUP)
int get_system();  // runs cpuid, which only HWSETUP links
uint32_t read_bios_time();
#endif

// --- Disks -----------------------------------------------------------------
// The fixed disk parameter block: a byte-for-byte copy of the BIOS table.
#pragma pack(push, 1)
struct DPB_FORM {
    int16_t num_cylinders;
    int8_t num_heads;
    uint16_t junk1;
    int16_t write_precomp_cyl;
    uint8_t junk2;
    uint8_t control_byte;
    uint8_t junk3;
    uint8_t junk4;
    uint8_t junk5;
    int16_t landing_zone;
    int8_t sect_per_track;
    uint8_t junk6;
};
struct partition_entry {
    uint8_t boot_ind;
    uint8_t start_head;
    uint8_t start_sec_cyl;
    uint8_t start_cyl;
    uint8_t sys_ind;
    uint8_t end_head;
    uint8_t end_sec_cyl;
    uint8_t end_cyl;
    uint32_t rel_sect;
    uint32_t num_sect;
};
#pragma pack(pop)
static_assert(sizeof(DPB_FORM) == 16);
static_assert(sizeof(partition_entry) == 16);

#if defined(UTILS_EDITION_SETUP)
int IdentifyHiCap(int unit);
int build_dpb(int type, void* block, int unit, void* p1, void* p2, void* p3, void* p4,
              void* p5, void* p6, void* p7, void* p8, void* p9, void* p10, void* p11,
              void* p12);
void get_physical(int unit);
int hicap_query(int code);
int format(int cyl, int head, unsigned char* table, int unit);
int format_hicap(int cyl, int head, unsigned char* table, int unit, int nsecs);
int recal_hicap(int maxcyl, int maxhead, unsigned char* table, int unit, int nsecs);
int disk_read_track(int cyl, int head, int unit, int count, unsigned char* buffer);
int verify(int cyl, int head, int count, int unit);
int head_restore(int cyl, int head, int unit);
void reset_hicap(int drive);
#else
int build_dpb(void* block, int unit, void* p1, void* p2, void* p3, void* p4, void* p5,
              void* p6, void* p7, void* p8, void* p9, void* p10, void* p11, void* p12);
int format(int cyl, int head, unsigned char* table, const char* unittext);
int verify(int cyl, int head, const char* unittext);
int head_restore(int cyl, int head, const char* unittext);
#endif
int get_mbr(unsigned char* buffer, int disk);
int put_mbr(unsigned char* buffer, int disk);
int reset_drive(int drive);

// --- Files -----------------------------------------------------------------
// File time stamp: word 0 the DOS packed time, word 1 the packed date.
int get_pbr(unsigned char* buffer, int letter);
unsigned stuff_file(const char* name, unsigned char* buffer, uint16_t* stamp);
void peel_file(const char* name, const unsigned char* buffer, unsigned length,
               const uint16_t* stamp);
int is_vol_label(const char* label);

}  // inline namespace UTILS_EDITION
}  // namespace utils
