// SLICEHD: the Partition Hard Disk Menu.  Clears the old partition table,
// sets the resume flag and runs FDISK, either from a prepared keystroke
// file (automatic) or interactively (manual).
#include <string>

#include "current.h"
#include "pc/api.h"
#include "pc/hw/cmos.h"
#include "suite.h"
#include "menu.h"
#include "utils.h"

namespace slicehd {

using namespace pc::hw;

namespace {

using namespace utils;
using prep::suite;

constexpr int BAR_WIDTH = 27;

struct State {
    int unit = 1;
    int method = 1;
    int unit_type = 1;
    int first_item = 2;
    unsigned char mbr[512] = {};
};
// The state of the run in progress (the record main made current).
State& run() { return utils::Current<State>::get("SLICEHD state"); }

const char* const item_help[4] = {
    "       Select which hard disk unit is to be partitioned.       ",
    "          Select automatic or manual disk partitioning.        ",
    "           Begin the hard disk partitioning process.           ",
    "   Exit this menu and return to the System Preparation Menu.   ",
};

const char* const LINE_20MB = "                Create one 20 MB DOS partition.                ";
const char* const LINE_32MB = "                Create one 32 MB DOS partition.                ";
const char* const LINE_MANUAL = "           Partition hard disk manually using FDISK.           ";

int normal() { return suite().attr[prep::NORMAL]; }
int highlight() { return suite().attr[prep::HIGHLIGHT]; }

void help_line(const char* text) { display_string(20, 4, highlight(), text); }

const char* method_field(int method) {
    if (method == 1) return "<AUTO; LARGE> ";
    if (method == 2) return "<AUTOMATIC>   ";
    return "<MANUAL>      ";
}

int second_disk() { return (suite().cmos_image[CMOS_DISK_TYPES] & CMOS_DISK_2) != 0; }

void set_resume_bit(bool on) {
    const int v = read_cmos(CMOS_EQUIPMENT_INFO);
    cmos_write(CMOS_EQUIPMENT_INFO, on ? (v | CMOS_EQUIP_RESUME_SET) : (v & ~CMOS_EQUIP_RESUME_SET));
    prep::set_cmos_checksum();
}

}  // namespace

int unit_type_of(int unit) {
    const unsigned char* img = suite().cmos_image;
    int type = 0;
    if (unit == 1 && (img[CMOS_DISK_TYPES] >> CMOS_DISK_1_SHIFT) == CMOS_DISK_EXTENDED) type = img[CMOS_DISK_1_TYPE];
    else if (unit == 2 && (img[CMOS_DISK_TYPES] & CMOS_DISK_2) == CMOS_DISK_EXTENDED) type = img[CMOS_DISK_2_TYPE];
    if (type == 31 || type == 34 || type == 39 || type == 40 || type == 43) return type;
    return 1;
}

void show_partition_choices(int first_item, int unit, int method) {
    if (first_item == 1 && method != 0) {
        display_string(7, 23, normal(), "Select Disk Unit Number:   ");
        display_string(7, 50, normal(), unit == 1 ? "<1>" : "<2>");
    } else {
        fill_block(7, 7, ' ', normal());
    }
    display_string(8, 50, normal(), method_field(method));
}

void draw_partition_menu(int first_item, int unit, int method) {
    display_rev();
    std::string title = std::string(20, '\xCD') + " Partition Hard Disk Menu " + std::string(19, '\xCD');
    display_string(3, 6, suite().attr[prep::TITLE], title.c_str());
    display_string(5, 6, normal(), "Select options to partition your hard disk unit.");
    display_string(8, 23, normal(), "Select Partitioning:       ");
    display_string(9, 23, normal(), "Partition Hard Disk");
    display_string(10, 23, normal(), "Return to Previous Menu");
    display_string(22, 17, normal(), "Use UP and DOWN arrow keys to move cursor.");
    display_string(23, 10, normal(), "Press ENTER to select option, or press ESC to cancel.");
    show_partition_choices(first_item, unit, method);
}

int select_unit(int unit) {
    static const char* const help[2] = {
        "                 Partition hard disk unit 1.                   ",
        "                 Partition hard disk unit 2.                   ",
    };
    display_string(16, 30, normal(), "unit 1");
    display_string(17, 30, normal(), "unit 2");
    const int row = prep::choice_bar(16, 17, unit == 1 ? 16 : 17, 28, 10, [](int r) { help_line(help[r - 16]); });
    int result = unit;
    if (row != 0) {
        result = row - 15;
        display_string(7, 50, 7, result == 1 ? "<1>" : "<2>");
    }
    fill_block(16, 17, 0, 0);
    return result;
}

int select_method(int method, int unit_type) {
    const char* automatic = LINE_32MB;
    const char* large = "   Create one large DOS partition, the size of the whole disk  ";
    switch (unit_type) {
        case 39: automatic = LINE_20MB; large = LINE_20MB; break;
        case 31: large = "                Create one 82 MB DOS partition.                "; break;
        case 34: large = "                Create one 137 MB DOS partition.               "; break;
        case 40: large = "                Create one 40 MB DOS partition.                "; break;
        case 43: large = "                Create one 66 MB DOS partition.                "; break;
        default: break;
    }
    const bool small = unit_type == 39;
    if (small) {
        display_string(17, 23, normal(), "<AUTOMATIC>  ");
        display_string(18, 23, normal(), "<MANUAL>      ");
    } else {
        display_string(16, 23, normal(), "<AUTOMATIC>   ");
        display_string(17, 23, normal(), "<AUTO: LARGE> ");
        display_string(18, 23, normal(), "<MANUAL>      ");
    }
    const int first = small ? 17 : 16;
    const int start_row = method == 0 ? 18 : method == 1 ? 17 : (small ? 17 : 16);
    const int row = prep::choice_bar(first, 18, start_row, 21, 29, [&](int r) {
        help_line(r == 16 ? automatic : r == 17 ? large : LINE_MANUAL);
    });
    int result = method;
    if (row == 16 || (row == 17 && small)) {
        display_string(8, 50, normal(), "<AUTOMATIC>   ");
        result = 2;
    } else if (row == 17) {
        display_string(8, 50, normal(), "<AUTO: LARGE> ");
        result = 1;
    } else if (row == 18) {
        display_string(8, 50, normal(), "<MANUAL>      ");
        result = 0;
    }
    fill_block(16, 18, 0, 0);
    return result;
}

int wait_yes_no() {
    for (;;) {
        const int code = get_scan() >> 8;
        if (code == scan::Y || code == scan::N || code == scan::ESC) return code << 8;
    }
}

void warn_existing_partitions() {
    display_string(13, 10, normal(), "    ***** WARNING ***** WARNING ***** WARNING *****");
    display_string(14, 10, normal(), "Disk partitions already exist.  This procedure will erase");
    display_string(15, 10, normal(), "all existing partitions and any data they contain!");
    display_string(17, 10, normal(), "Are you sure you want to erase all existing partitions ");
    display_string(18, 10, normal(), "and repartition the disk? (Y/N)   ");
    cursor_on();
    set_curpos(18, 47);
}

void partition_automatic(int method, int unit) {
    State& st = run();
    int answer = scan::Y << 8;
    get_mbr(st.mbr, unit);
    bool exist = false;
    for (int i = 382; i <= 509; ++i) exist = exist || st.mbr[i] != 0;
    if (exist) {
        warn_existing_partitions();
        answer = wait_yes_no();
        if (answer != (scan::Y << 8)) fill_block(13, 18, ' ', normal());
    }
    if (answer == (scan::Y << 8)) {
        clear_screen();
        display_string(9, 20, normal(), "Begin the partitioning process? (Y/N)");
        set_curpos(9, 58);
        answer = wait_yes_no();
        if (answer == (scan::Y << 8)) {
            get_mbr(st.mbr, unit);
            for (int i = 382; i <= 510; ++i) st.mbr[i] = 0;
            put_mbr(st.mbr, unit);
            clear_screen();
            cursor_off();
            display_string(10, 26, normal(), "Partitioning in progress.");
            display_string(15, 18, normal(), "Please wait for the System Preparation menu");
            display_string(16, 20, normal(), "AFTER the system automatically reboots.");
            disable_vid();
            set_resume_bit(true);
            static const char* const lines[2][2] = {
                {"fdisk <a:\\setup\\fdsk1_sg.key", "fdisk <a:\\setup\\fdsk1_32.key"},
                {"fdisk <a:\\setup\\fdsk2_sg.key", "fdisk <a:\\setup\\fdsk2_32.key"},
            };
            pc::system(lines[unit - 1][method - 1]);
            reenable_vid();
        } else {
            clear_screen();
        }
    }
    cursor_off();
}

void partition_manual() {
    clear_screen();
    cursor_on();
    set_resume_bit(true);
    pc::system("fdisk");
    cursor_off();
    set_resume_bit(false);
}

// Item 3: partitions the chosen unit once it has been initial formatted.
void begin_partitioning(State& st) {
    const char unittext[2] = {char('0' + st.unit), 0};
    if (verify(0, 0, unittext) != 0) {
        clear_screen();
        display_string(13, 5, normal(),
                       "The hard disk must be initial formatted before it can be partitioned.");
        display_string(17, 26, normal(), "Press any key to continue.");
        get_scan();
    } else if (st.method != 0) {
        partition_automatic(st.method, st.unit);
    } else {
        partition_manual();
    }
}

int main() {
    prep::SuiteRun suite_run;
    State state;
    utils::Current<State> current(state);

    prep::suite_setup_video();
    clear_screen();
    prep::load_cmos_image();
    state.first_item = second_disk() ? 1 : 2;
    state.unit = 1;
    state.unit_type = unit_type_of(1);
    state.method = state.unit_type == 39 ? 2 : 1;

    if (suite().cmos_image[CMOS_DISK_TYPES] == 0) {
        display_string(23, 10, normal(), "No fixed disks connected.  Press any key to continue.");
        get_scan();
    } else {
        draw_partition_menu(state.first_item, state.unit, state.method);
        utils::BarMenu m = prep::suite_menu(6, 21, BAR_WIDTH, state.first_item, 4, state.first_item);
        // This menu writes its help line before the bar, so the cursor is left
        // on the bar's item, not at the end of the help line.
        m.moved = [&m](int sel) {
            help_line(item_help[sel - 1]);
            m.bar(true);
        };
        m.on_key = [&](int key) {
            if (m.is(key, key::ESC) || (m.is(key, key::ENTER) && m.item == 4)) return BarKey::Leave;
            if (!m.is(key, key::ENTER)) return BarKey::Ignore;
            if (m.item == 1) {
                state.unit = select_unit(state.unit);
                state.unit_type = unit_type_of(state.unit);
                if (state.unit_type == 39) state.method = 2;
                show_partition_choices(state.first_item, state.unit, state.method);
            } else if (m.item == 2) {
                state.method = select_method(state.method, state.unit_type);
                state.first_item = (second_disk() && state.method != 0) ? 1 : 2;
                m.first = state.first_item;
                show_partition_choices(state.first_item, state.unit, state.method);
            } else {
                begin_partitioning(state);
                clear_screen();
                draw_partition_menu(state.first_item, state.unit, state.method);
            }
            return BarKey::Redraw;
        };
        bar_menu(m);
    }
    set_curpos(4, 0);
    return 0;
}

}  // namespace slicehd
