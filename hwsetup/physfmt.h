// Hard disk physical format: the Hard Disk Physical Format Menu, unit
// selection, the bad-track list, the sector order and format tables of a
// track, the interleave measurement (checkdsk.cpp) and the format run.
//
// The state the whole subsystem shares lives in one `PhysFmt` record per
// HWSETUP run (State::format), so it survives from one visit of
// the menu to the next while the program runs and starts fresh with every
// run.  Every routine here works on fmt(), the record of the current run.
#pragma once
#include <cstdint>

#include "utils.h"

namespace hwsetup {

constexpr int MAX_BAD = 1000;      // capacity of the bad-track list
constexpr int BOX_CELLS = 50;      // entries visible in the list box
constexpr int TIMING_READS = 40;   // full-track reads per timed candidate
constexpr int MAX_TIMED_SECS = 64; // sectors SectorBuff1 holds

struct PhysFmt {
    // Unit state.
    int16_t driveunit = 0;              // 0 = first fixed disk, 1 = second
    char unit_number[2] = {'1', 0};     // the current unit as a digit
    int16_t dtype[2] = {0, 0};          // CMOS hard disk type of each unit
    utils::DPB_FORM dpb[2] = {};        // parameter block of each unit
    int16_t min_choice = 2;             // first selectable menu item
    int16_t min_cyl = 0, max_cyl = 0;
    int16_t min_head = 0, max_head = 0;
    int16_t num_secs = 0;

    // Bad-track list: entry k is {cylinder, head}.
    int16_t qty_bad = 0;
    int16_t bad_spot[MAX_BAD][2] = {};
    int16_t start_item = 0;             // first entry shown in the box

    // Interleave: the sector order and the two format tables built from it.
    unsigned char interlv_ref[100] = {};
    unsigned char interlv_good[512] = {};
    unsigned char interlv_bad[512] = {};
    int16_t interlv_factor[2] = {0, 0};
    unsigned char SectorBuff1[MAX_TIMED_SECS * 512] = {};

    int16_t new_bad = 0;                // the last run flagged a new bad track
};

// The record of the current HWSETUP run.
PhysFmt& fmt();

// --- Menu and unit selection (physfmt.cpp) ----------------------------------
void physFormat();
void phys_fmat_screen();
void set_unit();

// --- Bad-track list --------------------------------------------------------
void enter_bad();
void bad_track_screen();
void display_table(int clean);
void sort_table();
void exchange(int a, int b);
int input_bad();
int check_repeat();
int enter_number(int minimum, int maximum, int cur_line, int cur_col, int empty_ok,
                 int maxlen);
unsigned char* check_match(int cyl, int hd);

// --- Sector order and format tables ----------------------------------------
int build_interleave(unsigned char* table, int numsecs, int factor, int skew);
void setup_interlv();
void setup_interlv_hicap();

// --- Interleave measurement (checkdsk.cpp) ----------------------------------
uint32_t TimeTrack(int TestTrack, int TestHead, int DriveUnit, const utils::DPB_FORM* dpb);
int DetermineInterleave(int DriveUnit, const utils::DPB_FORM* dpb);

// Result codes of DetermineInterleave.
constexpr int INTERLV_NO_TEST_TRACK = -1;
constexpr int INTERLV_TOO_MANY_SECS = -2;
constexpr int INTERLV_NO_FACTOR = -3;
constexpr int INTERLV_FORMAT_FAILED = -4;
constexpr int INTERLV_BUILD_REFUSED = -10;
constexpr int INTERLV_ESCAPE = -20;

// --- Format run --------------------------------------------------------------
void format_disk();
void format_screen();
int do_format();
int do_format_hicap();

}  // namespace hwsetup
