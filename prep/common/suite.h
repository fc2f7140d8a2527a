// What the five preparation programs share: the screen conventions (the
// attribute table and the screen type), the CMOS checksum, the CMOS image,
// the DOS drive list and the partition pick list.
#pragma once
#include <cstdint>
#include <functional>

#include "context.h"
#include "current.h"
#include "menu.h"

namespace prep {

// Attribute roles (utils.h).
using utils::ALERT, utils::HIGHLIGHT, utils::NORMAL, utils::TITLE, utils::WARNING;

// The shared part of one program run's state.  Each program's entry creates
// a SuiteRun, so that a program started from another (PREPMENU runs the
// others through the command interpreter) has a fresh copy; the SuiteRun's
// state is what suite() gives until the run ends, however it ends.
// Outside every run suite() gives a per-thread default.
struct SuiteState {
    int attr[5] = {7, 112, 19, 116, 240};
    int screen_type = 0;
    unsigned char cmos_image[64] = {};
    char drive_list[48] = {};
    // The selected drive letter: the first character of a string the
    // program owns (SYSLOAD's "C:", the letter inside VOLPREP's FORMAT line).
    char* target_drive = nullptr;
};

SuiteState& suite();

class SuiteRun {
public:
    SuiteRun() = default;
    SuiteRun(const SuiteRun&) = delete;
    SuiteRun& operator=(const SuiteRun&) = delete;
    SuiteState state;
private:
    utils::RunContext utils_context_;  // utils' own module state of this run
    utils::Current<SuiteState> current_{state};
};

// setup_video, keeping the result in screen_type; on a monochrome screen
// the title and warning attributes become 7 and 112.
void suite_setup_video();

// Recomputes the standard CMOS checksum of registers 0x10-0x2D into
// 0x2E (high) and 0x2F (low).
void set_cmos_checksum();

// Registers 0x00-0x3F into cmos_image.
void load_cmos_image();

// Result codes of find_dos_partitions.
enum { PARTS_FOUND = 0, PARTS_NO_DISKS = 1, PARTS_READ_FAILED = 2, PARTS_NONE = 3 };
int find_dos_partitions(char* drive_list);
// The message of a non-zero result code, or null.
const char* partition_message(int code);
void pick_partition(char* drive_list);

// A bar menu (utils/menu.h) over items first..last, item n's bar `width`
// cells from `col` of row `row` + n, in the suite's normal and highlight
// attributes, keys told apart by their scan codes; the bar starts on `item`.
utils::BarMenu suite_menu(int row, int col, int width, int first, int last, int item);

// The bar of a choice list over rows first..last: `width` cells from
// `col`, starting on `start`.  Home and End go to the first and last row,
// Up and Down move by one without wrapping, other keys are ignored.
// `moved` (when given) is called with the bar's row after it is first
// drawn and after every move (a list's own help line).  Returns the row
// Enter took, or 0 for Esc.
int choice_bar(int first, int last, int start, int col, int width,
               const std::function<void(int row)>& moved = nullptr);

}  // namespace prep
