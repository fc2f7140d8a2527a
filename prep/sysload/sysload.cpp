// SYSLOAD: the Copy System Files Menu.  Writes CONFIG.SYS and AUTOEXEC.BAT
// on the chosen DOS drive and copies MS-DOS from the distribution
// diskettes into its \DOS directory.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "current.h"
#include "pc/api.h"
#include "pc/hw/cmos.h"
#include "suite.h"
#include "menu.h"
#include "utils.h"

namespace sysload {

using namespace pc::hw;

namespace {

using namespace utils;
using prep::suite;

constexpr int BAR_WIDTH = 26;

struct State {
    int ansi = 0;
    int ramdrive = 0;
    char target[3] = "C:";
    char config_name[14] = "$:\\CONFIG.SYS";
    char autoexec_name[16] = "$:\\AUTOEXEC.BAT";
    char path_line[15] = "path = @:\\dos\n";
    char md_line[10] = "md @:\\dos";
    char copy_line[19] = "copy a:\\*.* @:\\dos";
    char del_command[23] = "del @:\\dos\\command.com";
    char del_autoexec[24] = "del @:\\dos\\autoexec.bat";
    char del_config[22] = "del @:\\dos\\config.sys";
};
// The state of the run in progress (the record main made current).
State& run() { return utils::Current<State>::get("SYSLOAD state"); }

struct Item {
    int row;
    const char* text;
    const char* help;
};

const Item items[5] = {
    {7, "Select Partition", "          Select which hard disk partition to copy to.         "},
    {8, "Select ANSI.SYS", "   Specify whether or not to include ANSI.SYS in CONFIG.SYS.   "},
    {9, "Select RAMDRIVE.SYS", " Specify whether or not to include RAMDRIVE.SYS in CONFIG.SYS. "},
    {10, "Copy System Files", "   Copy system files and utilities to the selected partition.  "},
    {11, "Return to Previous Menu", "   Exit this menu and return to the System Preparation Menu.   "},
};

struct Diskette {
    const char* prompt;
    const char* label;
    const char* message;
};

const Diskette diskette_1 = {"Insert MS-DOS System Disk into drive A, and press ENTER", "DOS330RxSYS",
                             "Now copying system files and utilities to Hard Disk, please wait..."};
const Diskette diskette_2 = {"Insert Additional Utilities Disk #1 into drive A, and press ENTER", "DOS330RxUT1",
                             "Now copying utilities to Hard Disk, please wait...                 "};
const Diskette diskette_4 = {"Now Insert System Setup Disk into drive A, and press ENTER", "DOS330RxSET", nullptr};

int normal() { return suite().attr[prep::NORMAL]; }
int highlight() { return suite().attr[prep::HIGHLIGHT]; }

void help_line(const char* text) { display_string(20, 4, highlight(), text); }

void put_letter(State& st) {
    const char d = st.target[0];
    st.config_name[0] = d;
    st.autoexec_name[0] = d;
    st.path_line[7] = d;
    st.md_line[3] = d;
    st.copy_line[12] = d;
    st.del_command[4] = d;
    st.del_autoexec[4] = d;
    st.del_config[4] = d;
}

bool file_exists(const char* name) {
    pc::DosFile* f = pc::dos_fopen(name, "r");
    if (!f) return false;
    pc::dos_fclose(f);
    return true;
}

// Writes one of the two start-up files (text mode, created anew).  When it
// cannot be written whole (the drive full or write-protected) the operator
// is told, a file that only this attempt created is removed again, and
// false is returned: the copy stops there.
bool write_text_file(const char* name, const std::string& text) {
    const bool existed = file_exists(name);
    pc::DosFile* f = pc::dos_fopen(name, "w+");
    bool ok = f != nullptr;
    if (f) {
        ok = pc::dos_fputs(text.c_str(), f) >= 0;
        ok = pc::dos_fclose(f) == 0 && ok;
        if (!ok && !existed) {
            pc::Regs r;
            r.ax = 0x4100;
            r.ptr = const_cast<char*>(name);
            pc::int86(0x21, r);
        }
    }
    if (!ok) {
        const std::string msg = std::string("Cannot write ") + name + ": the drive is full or write-protected.";
        display_string(22, 4, normal(), msg.c_str());
        display_string(23, 4, normal(), "No files have been copied.  Press any key to continue.");
        get_scan();
        fill_block(22, 23, ' ', normal());
    }
    return ok;
}

}  // namespace

void show_copy_choices(int ansi, int ramdrive) {
    State& st = run();
    char letter[4] = "< >";
    letter[1] = st.target[0];
    display_string(7, 47, normal(), letter);
    display_string(8, 47, normal(), ansi == 1 ? "<YES>" : "<NO> ");
    if (ramdrive == 0) {
        display_string(9, 47, normal(), "<NO>                              ");
    } else {
        char text[48];
        if (ramdrive & 0x8000) std::snprintf(text, sizeof text, "<YES> (%d KB, extended memory)   ", ramdrive & 0x7FFF);
        else std::snprintf(text, sizeof text, "<YES> (%d KB)                    ", ramdrive & 0x7FFF);
        display_string(9, 47, normal(), text);
    }
}

void draw_copy_menu(int ansi, int ramdrive) {
    display_rev();
    std::string title = std::string(20, '\xCD') + " Copy System Files Menu " + std::string(21, '\xCD');
    display_string(3, 6, suite().attr[prep::TITLE], title.c_str());
    display_string(5, 6, normal(), "Select options to copy system files to a DOS partition.");
    for (const Item& it : items) display_string(it.row, 23, normal(), it.text);
    display_string(22, 17, normal(), "Use UP and DOWN arrow keys to move cursor.");
    display_string(23, 10, normal(), "Press ENTER to select option, or press ESC to cancel.");
    show_copy_choices(ansi, ramdrive);
}

int select_ansi(int ansi) {
    display_string(16, 20, normal(), "NO    Do not include ANSI.SYS in CONFIG.SYS.");
    display_string(17, 20, normal(), "YES   Include ANSI.SYS in CONFIG.SYS.");
    const int row = prep::choice_bar(16, 17, ansi == 1 ? 17 : 16, 19, 5);
    fill_block(16, 17, ' ', normal());
    return row == 0 ? ansi : row == 17 ? 1 : 0;
}

int input_number(int low, int high, int row, int column) {
    char range[64];
    std::snprintf(range, sizeof range, " Acceptable range: %d - %d.        ", low, high);
    display_string(row + 1, 29, normal(), range);
    set_curpos(row, column);
    char entry[5] = {};
    int len = 0;
    int result = 0;
    for (;;) {
        cursor_on();
        const int ch = get_scan() & 0xFF;
        if (ch == 8) {
            if (len > 0) {
                entry[--len] = 0;
                display_string(row, column, normal(), "    ");
                display_string(row, column, normal(), entry);
                set_curpos(row, column + len);
            }
        } else if (ch >= '0' && ch <= '9') {
            if (len < 4) {
                entry[len++] = char(ch);
                entry[len] = 0;
                display_string(row, column, normal(), entry);
                set_curpos(row, column + len);
            }
        } else if (ch == 13) {
            if (len == 0) {
                result = 0;
                break;
            }
            const int value = std::atoi(entry);
            if (value > high || value < low) {
                char msg[80];
                std::snprintf(msg, sizeof msg, " Value must be from %d to %d.  Press any key to continue...", low, high);
                display_string(row + 1, 6, highlight(), msg);
                cursor_off();
                beep(10);
                get_scan();
                display_string(row + 1, 6, normal(), std::string(63, ' ').c_str());
                display_string(row, column, normal(), "    ");
                display_string(row + 1, 29, normal(), range);
                len = 0;
                entry[0] = 0;
                set_curpos(row, column);
            } else {
                result = value;
                break;
            }
        } else if (ch == 27) {
            result = 0;
            break;
        }
    }
    cursor_off();
    return result;
}

const char* const ramdrive_help[3] = {
    "          Do NOT include RAMDRIVE.SYS in CONFIG.SYS.           ",
    "      Include RAMDRIVE.SYS in CONFIG.SYS; use base memory.     ",
    "    Include RAMDRIVE.SYS in CONFIG.SYS; use extended memory.   ",
};

int select_ramdrive(int ramdrive) {
    prep::load_cmos_image();
    const unsigned char* img = suite().cmos_image;
    const int lines = (img[CMOS_MEM_EXTMEM2_LOW] || img[CMOS_MEM_EXTMEM2_HIGH]) ? 3 : 2;
    display_string(13, 23, normal(), "No RAMDRIVE");
    display_string(14, 23, normal(), "Include RAMDRIVE (base)");
    if (lines == 3) display_string(15, 23, normal(), "Include RAMDRIVE (extended)");
    int start = ramdrive == 0 ? 13 : (ramdrive & 0x8000) ? 15 : 14;
    if (start > 12 + lines) start = 12 + lines;
    const int row = prep::choice_bar(13, 12 + lines, start, 21, 31, [](int r) { help_line(ramdrive_help[r - 13]); });
    int result = ramdrive;
    if (row == 13) {
        result = 0;
    } else if (row == 14) {
        display_string(17, 15, normal(), "Specify Virtual Disk Size in KB:      ");
        result = input_number(1, 384, 17, 48);
    } else if (row == 15) {
        display_string(17, 15, normal(), "Specify Virtual Disk Size in KB:      ");
        const int n = input_number(1, 9999, 17, 48);
        result = n ? (n | 0x8000) : 0;
    }
    fill_block(13, 19, ' ', normal());
    return result;
}

void insert_disk(int number) {
    const Diskette& d = number == 1 ? diskette_1 : number == 2 ? diskette_2 : diskette_4;
    for (;;) {
        display_string(2, 0, normal(), d.prompt);
        get_scan();
        if (is_vol_label(d.label)) break;
        display_string(0, 0, suite().attr[prep::ALERT], "*** INCORRECT DISK ***");
    }
    clear_screen();
    if (d.message) display_string(0, 0, normal(), d.message);
    set_curpos(2, 0);
}

int source_disk_kind() {
    unsigned char sector[512] = {};
    get_pbr(sector, 'A');
    const unsigned char media = sector[0x15];
    if (media == 0xFD) return 2;
    if (media == 0xF9 && (read_cmos(CMOS_DISKETTE_TYPES) >> CMOS_DISKETTE_A_SHIFT) == CMOS_DISKETTE_720K) return 1;
    return 0;
}

void copy_system_files(int ansi, int ramdrive) {
    State& st = run();
    clear_screen();
    unsigned char sector[512] = {};
    if (get_pbr(sector, st.target[0]) != 0 || sector[0] != 0xEB) {
        display_string(23, 4, normal(), "Cannot copy files; partition not formatted.  Press any key to continue.");
        get_scan();
        fill_block(23, 23, ' ', normal());
        return;
    }
    put_letter(st);
    const int layout = source_disk_kind();
    if (layout > 0) insert_disk(1);

    std::string config;
    if (ansi == 1) config += "device = DOS\\ANSI.SYS\n";
    if (ramdrive != 0) {
        char line[40];
        if (ramdrive & 0x8000) std::snprintf(line, sizeof line, "device = DOS\\RAMDRIVE.SYS %d /E\n", ramdrive & 0x7FFF);
        else std::snprintf(line, sizeof line, "device = DOS\\RAMDRIVE.SYS %d\n", ramdrive & 0x7FFF);
        config += line;
    }
    config += "files = 16\n";
    config += "buffers = 20\n";
    if (!write_text_file(st.config_name, config)) return;

    std::string autoexec = "@echo off\n";
    autoexec += "prompt $p$g\n";
    autoexec += st.path_line;
    autoexec += "ziziz +\n";
    if (!write_text_file(st.autoexec_name, autoexec)) return;

    pc::system(st.md_line);
    pc::system(st.copy_line);
    if (layout == 2) {
        clear_screen();
        insert_disk(2);
        pc::system(st.copy_line);
    }
    clear_screen();
    if (layout > 0) insert_disk(4);
    pc::system(st.del_command);
    pc::system(st.del_autoexec);
    pc::system(st.del_config);
    clear_screen();
}

int main() {
    prep::SuiteRun suite_run;
    State state;
    utils::Current<State> current(state);
    prep::SuiteState& s = suite();
    s.target_drive = state.target;

    prep::suite_setup_video();
    clear_screen();
    const int code = prep::find_dos_partitions(s.drive_list);
    if (code != prep::PARTS_FOUND) {
        display_string(23, 10, normal(), prep::partition_message(code));
        get_scan();
    } else {
        draw_copy_menu(state.ansi, state.ramdrive);
        utils::BarMenu m = prep::suite_menu(6, 21, BAR_WIDTH, 1, 5, 1);
        m.moved = [](int sel) { help_line(items[sel - 1].help); };
        m.on_key = [&](int key) {
            if (m.is(key, key::ESC) || (m.is(key, key::ENTER) && m.item == 5)) return BarKey::Leave;
            if (!m.is(key, key::ENTER)) return BarKey::Ignore;
            switch (m.item) {
                case 1: prep::pick_partition(s.drive_list); break;
                case 2: state.ansi = select_ansi(state.ansi); break;
                case 3: state.ramdrive = select_ramdrive(state.ramdrive); break;
                default: copy_system_files(state.ansi, state.ramdrive); clear_screen(); draw_copy_menu(state.ansi, state.ramdrive); return BarKey::Redraw;
            }
            show_copy_choices(state.ansi, state.ramdrive);
            return BarKey::Redraw;
        };
        bar_menu(m);
    }
    set_curpos(4, 0);
    return 0;
}

}  // namespace sysload
