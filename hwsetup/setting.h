// The CMOS settings of the SYSTEM PARAMETERS screen that the operator picks
// from a pop-up list.  Each is one row of data (`Setting`): where its value
// shows, which bits of which register hold it, the texts of its values and
// the list its editor opens.  show_setting and input_setting serve every
// row; the rows live with their editors (inicpu.cpp, inishad.cpp,
// inidisp.cpp).
//
// Rules a row keeps: `values` names every value the field can hold (the
// field is reg & mask), so that each value routine draws something and
// sets its start position; a choice's `bits` lie inside `mask`; the list
// starts at row 19, one choice a row, with its title on row 18 (the pop-up
// area, rows 16 to 22).
#pragma once
#include <cstdint>
#include <span>

#include "editcmos.h"

namespace hwsetup {

// One value of the field as the parameter screen shows it.
struct SettingValue {
    uint8_t bits;      // the field's bits (register & mask)
    const char* text;  // drawn at the value column of the setting's row
    int pos;           // the list position the editor then starts on
};

// One line of the pop-up list.
struct SettingChoice {
    int col;           // column of its text
    const char* text;
    uint8_t bits;      // what choosing it stores in the field
};

struct Setting {
    int row;                                // row of the value on the parameter screen
    uint8_t reg, mask;                      // CMOS register and the field's bits in it
    std::span<const SettingValue> values;   // every value the field can hold
    int Editor::*pos;                       // the start position, set by the value routine;
                                            // null: the list starts on its first choice
    int title_col;                          // the list's title, row 18
    const char* title;
    std::span<const SettingChoice> choices; // from row 19 down
    int bar_col, bar_width;                 // the bar over the choices
};

// Reads the register, draws the field's value on the setting's row and
// records its start position.
void show_setting(const Setting& s);
// Clears the pop-up area, shows the setting's list and runs its bar from
// the start position; the choice (1-based), 0 for Esc.  The list stays.
int choose_setting(const Setting& s);
// Stores choice `choice` (1-based) into the field; the register's other
// bits are kept.
void store_setting(const Setting& s, int choice);
// The editor of a setting: its list; a choice is stored and the value
// redrawn; the pop-up area is cleared at the end.
void input_setting(const Setting& s);

}  // namespace hwsetup
