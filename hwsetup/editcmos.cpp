// The System Parameters screen: its three-item menu, the parameter change
// menu that opens the editor of each stored value, the key wait with the
// running clock, and the line input of the typed-value editors.
#include "editcmos.h"

#include "clock.h"
#include "inicpu.h"
#include "inidisp.h"
#include "inidttm.h"
#include "inifd.h"
#include "inihd.h"
#include "iniexit.h"
#include "inimem.h"
#include "inishad.h"
#include "pc/api.h"
#include "setup.h"
#include "setup_menu.h"
#include "show.h"
#include "utils.h"

namespace hwsetup {

using namespace utils;

Editor& ed() { return *state().editor; }

namespace {

const char* const param_help[3] = {
    " Change the current settings of the System Parameters. ",
    "   Display the current System Board switch settings.   ",
    "            Return to the Main Setup Menu.             ",
};

struct ParamLine {
    void (*editor)();
    const char* help;
};

const ParamLine param_lines[14] = {
    {input_time, "       Change the Time set on the System Clock.       "},
    {input_date, "      Change the Date set on the System Calendar.     "},
    {input_fda, "      Change Diskette Drive A: Parameter Setting.     "},
    {input_fdb, "      Change Diskette Drive B: Parameter Setting.     "},
    {input_hdc, "       Change First Hard Disk Parameter Setting.      "},
    {input_hdd, "      Change Second Hard Disk Parameter Setting.      "},
    {input_base, "       Change the Base Memory Parameter Setting.      "},
    {input_xmem, "     Change the Extended Memory Parameter Setting.    "},
    {input_287, "    Change the Math Co-Processor Parameter Setting.   "},
    {input_disp, "  Change the current setting for the Primary Display. "},
    {input_cpu_speed, "    Change the Default CPU Speed Parameter Setting.   "},
    {input_bios_ram, " Change the BIOS ROM in Shadow RAM Parameter Setting. "},
    {input_video_ram, " Change the VIDEO ROM in Shadow RAM Parameter Setting."},
    {nullptr, "            Exit from Initial Setup Menu.             "},
};

void echo(char c) { pc::dos_write(&c, 1); }

void draw_parameter_screen() {
    clear_screen();
    edit_screen();
    clock(1, 46, 2);
}

void show_switch_settings() {
    clear_screen();
    switch_screen();
    show_type();
    show_speed();
    show_prn1();
    show_com1();
    show_com2();
    show_vid_shad();
    show_BIOS_shad();
    get_scan();
    draw_parameter_screen();
}

}  // namespace

int get_key() {
    while (!check_key()) clock(0, 46, 2);
    return get_scan();
}

int get_inp_str(char* cp) {
    char* const start = cp;
    for (int keystrokes = 0; keystrokes < 80; ++keystrokes) {
        int code = get_key() & 0xFF;
        if (code == 0) code = 8;
        if (code == 0x1B) return 0;
        if (code == 0x0D) {
            *cp = 0;
            return int(cp - start);
        }
        if (code == 0x20) {
            echo(' ');
        } else if (code == 8) {
            if (cp > start) {
                --cp;
                pc::dos_write("\b \b", 3);
            }
        } else if (code >= 0x21 && code <= 0x7F) {
            if (cp - start < 80) {
                *cp++ = char(code);
                echo(char(code));
            }
        }
    }
    return 0;
}

void clear_popup() { fill_block(16, 22, ' ', state().attr[NORMAL]); }

int choose(int first_row, int bar_col, int bar_width, int max_choice, int start,
           bool erase_on_esc) {
    BarMenu m = setup_menu(first_row - 1, bar_col, bar_width, 1, max_choice, start);
    m.on_key = [&](int key) {
        if (key == key::ENTER) return BarKey::Leave;
        if (key != key::ESC) return BarKey::Ignore;
        if (erase_on_esc) m.bar(false);
        return BarKey::Cancel;
    };
    return bar_menu(m);
}

void typed_value(const PromptLine* prompt, int lines, int cur_row, int cur_col,
                 const char* error, int err_row, int err_col, int (*check)(char*),
                 void (*refresh)()) {
    State& s = state();
    for (;;) {
        clear_popup();
        for (int i = 0; i < lines; ++i)
            display_string(prompt[i].row, prompt[i].col, s.attr[NORMAL], prompt[i].text);
        set_curpos(cur_row, cur_col);
        cursor_on();
        if (get_inp_str(s.inp_string) == 0) break;
        if (check(s.inp_string) == 0) break;
        cursor_off();
        display_string(err_row, err_col, s.attr[WARNING], error);
        get_key();
    }
    refresh();
    cursor_off();
    clear_popup();
}

void editCMOS() {
    State& s = state();
    Editor& e = ed();

    copy_cmos();
    e.dis_switch = dis_swit();
    get_switches();
    if (s.screen_type == 0) {
        s.attr[TITLE] = 7;
        s.attr[WARNING] = 0x70;
    }
    draw_parameter_screen();

    BarMenu m = setup_menu(16, 17, 42, 1, 3, 1);
    m.moved = [&](int choice) { display_string(21, 12, s.attr[HIGHLIGHT], param_help[choice - 1]); };
    m.on_key = [&](int key) {
        if (key == key::ESC || (key == key::ENTER && m.item == 3)) return BarKey::Leave;
        if (key != key::ENTER) return BarKey::Ignore;
        if (m.item == 1) {
            m.bar(false);
            change_cmos();
            s.cmos_update = 0;
        } else {
            show_switch_settings();
        }
        return BarKey::Redraw;
    };
    bar_menu(m);
    restore_video();
}

void change_cmos() {
    State& s = state();
    const int max_choice = s.cpu386 ? 14 : 11;

    fill_block(max_choice + 2, 19, ' ', s.attr[NORMAL]);
    display_string(max_choice + 1, 20, s.attr[NORMAL], "EXIT");

    BarMenu m = setup_menu(1, 18, 27, 1, max_choice, 1);
    m.moved = [&](int choice) {
        const char* help = choice == max_choice ? param_lines[13].help : param_lines[choice - 1].help;
        display_string(21, 12, s.attr[HIGHLIGHT], help);
    };
    m.on_key = [&](int key) {
        int answer = -1;  // exit question not asked
        if (key == key::ESC) {
            m.bar(false);
            if (s.cmos_update == 0) return BarKey::Leave;
            set_attribute(max_choice + 1, 18, s.attr[HIGHLIGHT], 27);
            answer = input_exit(max_choice + 1);
        } else if (key == key::ENTER) {
            if (m.item == max_choice)
                answer = input_exit(max_choice + 1);
            else
                param_lines[m.item - 1].editor();
        } else {
            return BarKey::Ignore;
        }
        if (answer == 0) {
            restore_cmos();
            return BarKey::Leave;
        }
        if (answer == 1) {
            set_drives();
            check_some();
            reboote();
        }
        return BarKey::Redraw;
    };
    bar_menu(m);
    fill_block(max_choice + 1, 19, ' ', s.attr[NORMAL]);
    edit_screen();
}

}  // namespace hwsetup
