// The System Parameters screen: its three-item menu, the parameter change
// menu with its EXIT question, the key wait that keeps the clock running and
// the one-line text input of the typed-value editors.
//
// Everything the parameter screens and editors keep between calls (the
// current-choice numbers, the switch states, the text buffers, the clock's
// last shown time) lives in one `Editor` record per HWSETUP run, kept in
// State::editor; ed() is the record of the current run.
#pragma once
#include <cstdint>

namespace hwsetup {

struct Editor {
    // Display switch of the system board as read on entry (1 = monochrome).
    int dis_switch = 0;

    // Current-choice numbers, set by the value routines (show.cpp).
    int fda_pos = 1;
    int fdb_pos = 1;
    int pos_287 = 2;
    int disp_pos = 1;
    int pos_cpu_speed = 1;
    int pos_bios_ram = 2;
    int pos_video_ram = 1;
    // List positions of the hard disk editors.
    int hdc_pos = 0;
    int hdd_pos = 0;

    // Port switches from the BIOS data area (1 enabled, 0 disabled).
    int lpt1_st = 0;
    int com1_st = 0;
    int com2_st = 0;

    // Text buffers of the value routines.
    char at_date[30] = {};
    char disktype[30] = {};
    char ramsize[30] = {};
    char speed[8] = {};

    // Running clock: the text shown, the time just read and the time last
    // drawn (BCD; 0xFF so that the first call always draws).
    char clock_text[9] = {' ', ' ', ':', ' ', ' ', ':', ' ', ' ', 0};
    uint8_t cur_sec = 0, cur_min = 0, cur_hour = 0;
    uint8_t last_sec = 0xFF, last_min = 0xFF, last_hour = 0xFF;
};

// The record of the current HWSETUP run.
Editor& ed();

// The System Parameters screen, until the operator returns to the Main
// Setup Menu.
void editCMOS();
// The parameter change menu; returns when it is left without saving (the
// save path restarts the machine).
void change_cmos();
// Waits for a key, keeping the clock on the TIME line up to date; returns
// the key word.
int get_key();
// Reads one line of at most 80 keystrokes into cp (at least 81 bytes),
// echoing at the cursor.  Returns the number of characters stored; 0 for
// Esc, an empty line or a line that ran out of keystrokes.
int get_inp_str(char* cp);

// The bar loop shared by the choice-list editors: the bar is `bar_width`
// cells from column `bar_col` of row first_row + choice - 1, starting on
// `start`.  Home, Up, Down and End move it (no wrap); Enter returns the
// choice (the bar stays); Esc returns 0, having repainted the bar in the
// normal attribute when `erase_on_esc` is set.
int choose(int first_row, int bar_col, int bar_width, int max_choice, int start,
           bool erase_on_esc = true);
// Blanks the editors' pop-up area, rows 16 to 22.
void clear_popup();

// The loop shared by the typed-value editors: prompt, read a line at the
// cursor position, check it with `check` (0 accepted and stored, 1
// refused); a refused line shows `error` and asks again, an empty line or
// Esc leaves the value as it is.  `refresh` then redraws the value.
struct PromptLine {
    int row;
    int col;
    const char* text;
};
void typed_value(const PromptLine* prompt, int lines, int cur_row, int cur_col,
                 const char* error, int err_row, int err_col, int (*check)(char*),
                 void (*refresh)());

}  // namespace hwsetup
