// HWSETUP: program entry, the Main Setup Menu, the exit path and the
// restart through the keyboard controller.
#include "setup.h"

#include "context.h"
#include "editcmos.h"
#include "physfmt.h"
#include "setup_menu.h"
#include "pc/api.h"
#include "pc/hw/board_ports.h"
#include "pc/hw/cmos.h"
#include "pc/hw/kbc.h"
#include "utils.h"

namespace hwsetup {

using namespace pc::hw;

namespace {

// Help texts of the three items (row 19, column 6, highlight attribute).
const char* const help_text[3] = {
    " Check and/or change clock calendar or other Permanent Memory. ",
    "            Perform a physical format of a hard disk.          ",
    "                Exit Setup and reboot the system.              ",
};

enum class Item { Parameters, Format, Exit };

Item item_at(const State& s, int choice) {
    if (choice == 1) return Item::Parameters;
    if (choice == 2 && s.max_choice == 3) return Item::Format;
    return Item::Exit;
}

// Polls the keyboard controller until its input buffer is empty, giving up
// after 10000 reads.
void wait_input_empty() {
    for (int i = 0; i < 10000; ++i) {
        if (!(pc::inp(KBC_STATUS_PORT) & KBC_ST_IBF)) return;
    }
}

// Runs the menu until the operator leaves it.  Parameters leaves and comes
// back to a freshly drawn menu; so does the physical format.
void main_menu(State& s) {
    init_screen();
    utils::BarMenu m = setup_menu(8, 21, 34, 1, s.max_choice, s.choice);
    m.read_key = utils::get_scan;
    m.moved = [&](int choice) {
        s.choice = choice;
        s.highline = choice + 8;
        utils::display_string(19, 6, s.attr[HIGHLIGHT], help_text[static_cast<int>(item_at(s, choice))]);
    };
    m.on_key = [&](int key) {
        if (key == utils::key::ESC) return utils::BarKey::Leave;
        if (key != utils::key::ENTER) return utils::BarKey::Ignore;
        const Item current = item_at(s, m.item);
        if (current == Item::Exit) return utils::BarKey::Leave;
        if (current == Item::Parameters) {
            utils::clear_screen();
            editCMOS();
        } else {
            physFormat();
        }
        utils::cursor_on();
        utils::restore_video();
        init_screen();
        return utils::BarKey::Redraw;
    };
    utils::bar_menu(m);
    utils::cursor_on();
    utils::restore_video();
}
}  // namespace

State::State() : editor(std::make_unique<Editor>()), format(std::make_unique<PhysFmt>()) {
    ptr_cmos = reinterpret_cast<signed char*>(&cmos);
}

State::~State() = default;

State& state() { return utils::Current<State>::get("HWSETUP state"); }

utils::BarMenu setup_menu(int row, int col, int width, int first, int last, int item) {
    const State& s = state();
    utils::BarMenu m = utils::vertical_menu(row, col, width, first, last, item, s.attr[NORMAL], s.attr[HIGHLIGHT]);
    m.read_key = get_key;
    return m;
}

void init_screen() {
    State& s = state();
    s.screen_type = utils::setup_video();
    if (s.screen_type == 0) {
        s.attr[TITLE] = 7;
        s.attr[WARNING] = 0x70;
    }
    utils::cursor_off();
    utils::clear_screen();
    utils::display_rev();
    utils::display_string(3, 8, s.attr[TITLE],
                          "==================== Main Setup Menu =====================");
    if (s.cmos_bad == 1) {
        utils::display_string(5, 6, s.attr[NORMAL],
                              "  Discrepancies have been found in the information stored");
        utils::display_string(6, 6, s.attr[NORMAL],
                              "  in permanent memory in this computer.  Use the Hardware");
        utils::display_string(7, 6, s.attr[NORMAL],
                              "  Setup Utility to correct this information. ");
        utils::display_string(9, 22, s.attr[NORMAL], "Display/Change System Parameters");
        utils::display_string(10, 22, s.attr[NORMAL], "Exit Setup Program");
    } else {
        utils::display_string(9, 22, s.attr[NORMAL], "Display/Change System Parameters");
        utils::display_string(10, 22, s.attr[NORMAL], "Perform Physical Disk Format");
        utils::display_string(11, 22, s.attr[NORMAL], "Exit Setup Program");
    }
    utils::display_string(22, 18, s.attr[NORMAL], "Use UP and DOWN arrows to move cursor.");
    utils::display_string(23, 10, s.attr[NORMAL],
                          "Press ENTER to select option, or press ESC to cancel.");
}

int wait_key() {
    while (utils::check_key()) utils::get_scan();
    while (!utils::check_key()) {
    }
    return utils::get_scan();
}

void reboot() {
    write_cmos(CMOS_DIAG_STATUS, 0);
    wait_input_empty();
    pc::outp(KBC_COMMAND_PORT, KBC_CMD_WRITE_OUTPUT);
    wait_input_empty();
    pc::outp(KBC_DATA_PORT, KBC_OUT_DEFAULT);  // reset line not asserted, address line 20 on
    wait_input_empty();
    utils::reset();
}

int main() {
    utils::RunContext module_state;
    State s;

    s.cmos_update = 0;
    s.QEV_system_type = utils::get_system();
    s.cpu386 = board_is_k3(s.QEV_system_type) ? 1 : 0;
    check_cmos();
    check_some();
    s.max_choice = s.cmos_bad == 1 ? 2 : 3;
    s.choice = 1;
    s.highline = s.choice + 8;

    main_menu(s);

    utils::set_curpos(3, 0);
    pc::dos_puts("\n\rExiting Setup.");
    if (s.cmos_update == 0) return 0;

    if (utils::read_cmos(CMOS_DISK_TYPES) & CMOS_DISK_1) {
        pc::dos_puts("\n\r\n\rThe CMOS checksum was found to be invalid and has been corrected.");
        pc::dos_puts("\n\r\n\rIf there is no operating system installed on the hard disk,");
        pc::dos_puts("\n\rinsert an operating system diskette into drive A.");
    } else {
        pc::dos_puts("\n\r\n\rInsert an operating system diskette into drive A.");
    }
    pc::dos_puts("\n\r\n\rPress any key to reboot the system.");
    wait_key();
    reboot();
}

}  // namespace hwsetup
