// VOLPREP: the Format DOS Partition Menu.  Builds the FORMAT command line
// from the operator's choices and hands it to the command interpreter.
#include <cstring>
#include <string>

#include "current.h"
#include "pc/api.h"
#include "suite.h"
#include "menu.h"
#include "utils.h"

namespace volprep {

namespace {

using namespace utils;
using prep::suite;

struct State {
    char format_command[16] = {};
};
// The state of the run in progress (the record main made current).
State& run() { return utils::Current<State>::get("VOLPREP state"); }

struct Item {
    int row;
    const char* text;
    const char* help;
};

const Item items[5] = {
    {7, "Select Partition", "       Select which hard disk partition is to be formatted.    "},
    {8, "Copy DOS to Partition?", "      Should MS-DOS system files be copied to the partition?   "},
    {9, "Name the Partition?", " Do you want to name the partition after it has been formatted?"},
    {10, "Perform Format", "          Format the selected hard disk partition.             "},
    {11, "Return to Previous Menu", "  Exit this menu and return to the System Preparation Menu.    "},
};

constexpr int BAR_WIDTH = 26;

int normal() { return suite().attr[prep::NORMAL]; }
int highlight() { return suite().attr[prep::HIGHLIGHT]; }

void show_help(int sel) { display_string(20, 4, highlight(), items[sel - 1].help); }

// One YES/NO list: `pos` is where the switch's two characters stand in the
// command line, `letter` its second character.
struct YesNo {
    const char* yes_line;
    const char* no_line;
    int pos;
    char letter;
    int value_row;
};

void yes_no(State& st, const YesNo& list) {
    char* cmd = st.format_command;
    display_string(16, 20, normal(), list.yes_line);
    display_string(17, 20, normal(), list.no_line);
    const int row = prep::choice_bar(16, 17, cmd[list.pos + 1] == list.letter ? 16 : 17, 19, 5);
    if (row == 16) {
        display_string(list.value_row, 47, 7, "<YES>");
        cmd[list.pos] = '/';
        cmd[list.pos + 1] = list.letter;
    } else if (row == 17) {
        display_string(list.value_row, 47, 7, "<NO> ");
        cmd[list.pos] = ' ';
        cmd[list.pos + 1] = ' ';
    }
    fill_block(16, 17, 0, 0);
}

}  // namespace

void toggle_copy_dos() {
    yes_no(run(), {"YES   Copy DOS to the partition.", "NO    Do not copy DOS to the partition.", 13, 'S', 8});
}

void toggle_name_partition() {
    yes_no(run(), {"YES   Name the partition.", "NO    Do not name the partition.", 11, 'V', 9});
}

void draw_format_menu() {
    State& st = run();
    prep::suite_setup_video();
    display_rev();
    std::string title = std::string(19, '\xCD') + " Format DOS Partition Menu " + std::string(19, '\xCD');
    display_string(3, 6, suite().attr[prep::TITLE], title.c_str());
    display_string(5, 6, normal(), "Select options to format a DOS partition.");
    for (const Item& it : items) display_string(it.row, 23, normal(), it.text);
    char letter[4] = "< >";
    letter[1] = st.format_command[9];
    display_string(7, 47, normal(), letter);
    display_string(8, 47, normal(), st.format_command[14] == 'S' ? "<YES>" : "<NO> ");
    display_string(9, 47, normal(), st.format_command[12] == 'V' ? "<YES>" : "<NO> ");
    display_string(22, 17, normal(), "Use UP and DOWN arrow keys to move cursor.");
    display_string(23, 10, normal(), "Press ENTER to select option, or press ESC to cancel.");
}

int main() {
    prep::SuiteRun suite_run;
    State state;
    utils::Current<State> current(state);
    prep::SuiteState& s = suite();

    prep::suite_setup_video();
    clear_screen();
    std::memcpy(state.format_command, "FORMAT   ", 9);
    std::memcpy(state.format_command + 9, "C:", 2);
    std::memcpy(state.format_command + 11, "/V", 2);
    std::memcpy(state.format_command + 13, "/S", 3);
    s.target_drive = state.format_command + 9;

    const int code = prep::find_dos_partitions(s.drive_list);
    if (code != prep::PARTS_FOUND) {
        display_string(23, 10, normal(), prep::partition_message(code));
        get_scan();
    } else {
        draw_format_menu();
        utils::BarMenu m = prep::suite_menu(6, 21, BAR_WIDTH, 1, 5, 1);
        m.moved = show_help;
        m.on_key = [&](int key) {
            if (m.is(key, key::ESC) || (m.is(key, key::ENTER) && m.item == 5)) return BarKey::Leave;
            if (!m.is(key, key::ENTER)) return BarKey::Ignore;
            if (m.item == 1) prep::pick_partition(s.drive_list);
            else if (m.item == 2) toggle_copy_dos();
            else if (m.item == 3) toggle_name_partition();
            else {
                clear_screen();
                cursor_on();
                pc::system(state.format_command);
                cursor_off();
                display_string(23, 10, normal(), "Press any key to continue.");
                get_scan();
                clear_screen();
                draw_format_menu();
                return BarKey::Redraw;
            }
            return BarKey::Ignore;
        };
        bar_menu(m);
    }
    set_curpos(4, 0);
    return 0;
}

}  // namespace volprep
