// PREPMENU: the System Preparation Menu.  Checks the stored configuration,
// consumes the resume flag that a partitioning restart leaves set, and
// starts the other preparation programs by name.
#include <cstring>
#include <string>

#include "current.h"
#include "pc/api.h"
#include "pc/hw/board_ports.h"
#include "pc/hw/cmos.h"
#include "suite.h"
#include "menu.h"
#include "utils.h"

namespace prepmenu {

using namespace pc::hw;

namespace {

using namespace utils;
using prep::suite;

struct State {
    int system_id = 0;
    int config_bad = 0;
    int resume_pending = 0;
};
// The state of the run in progress (the record main made current).
State& run() { return utils::Current<State>::get("PREPMENU state"); }

struct Item {
    int row;
    const char* text;
    const char* help;
    const char* command;
};

const Item items[5] = {
    {7, "Copy System Diskette", "      Make a working copy of the MS-DOS System Diskette.       ", "FLOPGEN"},
    {8, "Partition Hard Disk", "         Partition Hard Disk in preparation for DOS.           ", "SLICEHD"},
    {9, "Format DOS Partition", "    Format a DOS partition, optionally copy MS-DOS onto it.    ", "VOLPREP"},
    {10, "Copy System Files", "         Copy MS-DOS files and utilities to partition.         ", "SYSLOAD"},
    {11, "Exit Setup Program", "           Exit Setup Program to MSDOS system prompt.          ", nullptr},
};

constexpr int BAR_WIDTH = 29;

std::string repeat(char c, int n) { return std::string(size_t(n), c); }

void draw_box() {
    static const char* const lines[8] = {
        "                                                         ",
        "     Discrepancies have been found in the information    ",
        "     stored the in permanent memory of this computer.    ",
        "    You must use the Hardware System Setup to correct    ",
        "                    this information.                    ",
        "                                                         ",
        "                Press any key to continue.               ",
        "                                                         ",
    };
    const int a = suite().attr[prep::NORMAL];
    std::string top = "\xDA" + repeat('\xC4', 57) + "\xBF";
    std::string bottom = "\xC0" + repeat('\xC4', 57) + "\xD9";
    display_string(6, 11, a, top.c_str());
    for (int i = 0; i < 8; ++i) {
        std::string row = "\xB3" + std::string(lines[i]) + "\xB3";
        display_string(7 + i, 11, a, row.c_str());
    }
    display_string(15, 11, a, bottom.c_str());
}

}  // namespace

int check_config() {
    State& st = run();
    int bad = 0;
    if (read_cmos(CMOS_DIAG_STATUS) != 0) bad = 1;
    if ((read_cmos(CMOS_DISK_TYPES) & CMOS_DISK_1) != 0 && reset_drive(0x80) != 0) bad = 1;
    if ((read_cmos(CMOS_DISK_TYPES) & CMOS_DISK_2) != 0 && reset_drive(0x81) != 0) bad = 1;
    if (st.system_id == BOARD_ID_K3 && (read_cmos(CMOS_EXT_CONFIG) & CMOS_EXT_CONFIG_BAD) != 0) bad = 1;
    return bad;
}

void draw_prep_menu() {
    State& st = run();
    prep::suite_setup_video();
    cursor_off();
    clear_screen();
    if (st.config_bad == 1) {
        draw_box();
        get_scan();
        return;
    }
    const int a = suite().attr[prep::NORMAL];
    display_rev();
    std::string title = repeat('\xCD', 20) + " System Preparation Menu " + repeat('\xCD', 20);
    display_string(3, 6, suite().attr[prep::TITLE], title.c_str());
    display_string(5, 6, a, "Select a System Preparation operation from this list:");
    for (const Item& it : items) display_string(it.row, 23, a, it.text);
    display_string(22, 18, a, "Use UP and DOWN arrows to move cursor.");
    display_string(23, 10, a, "Press ENTER to select option, or press ESC to cancel.");
}

int main() {
    prep::SuiteRun suite_run;
    State state;
    utils::Current<State> current(state);

    state.system_id = pc::inp(BOARD_PRINTER_STATUS) & BOARD_ID_MASK;
    state.config_bad = check_config();
    if (state.config_bad == 0) {
        const int equipment = read_cmos(CMOS_EQUIPMENT_INFO);
        state.resume_pending = (equipment & CMOS_EQUIP_RESUME_SET) ? 1 : 0;
        if (state.resume_pending) {
            cmos_write(CMOS_EQUIPMENT_INFO, equipment & ~CMOS_EQUIP_RESUME);
            prep::set_cmos_checksum();
        }
    }

    draw_prep_menu();  // the discrepancy box and its key when config_bad
    if (state.config_bad == 0) {
        utils::BarMenu m = prep::suite_menu(6, 21, BAR_WIDTH, 1, 5, state.resume_pending ? 3 : 1);
        state.resume_pending = 0;
        m.moved = [](int sel) {
            display_string(19, 4, suite().attr[prep::HIGHLIGHT], items[sel - 1].help);
        };
        m.on_key = [&](int key) {
            if (m.is(key, key::ESC) || (m.is(key, key::ENTER) && m.item == 5)) return BarKey::Leave;
            if (!m.is(key, key::ENTER)) return BarKey::Ignore;
            pc::system(items[m.item - 1].command);
            clear_screen();
            cursor_on();
            restore_video();
            draw_prep_menu();
            return BarKey::Redraw;
        };
        bar_menu(m);
    }
    cursor_on();
    restore_video();
    set_curpos(1, 0);
    pc::dos_puts("Now exiting from VARNO Setup utility.\n\n\n");
    return 0;
}

}  // namespace prepmenu
