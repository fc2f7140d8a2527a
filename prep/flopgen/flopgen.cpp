// FLOPGEN: the Copy DOS System Diskette Menu.  Makes a simplified MS-DOS
// system diskette of a size the drives take, or an exact duplicate of the
// system diskette.
#include <cstdint>
#include <cstring>
#include <string>

#include "current.h"
#include "pc/api.h"
#include "pc/hw/cmos.h"
#include "suite.h"
#include "menu.h"
#include "utils.h"

namespace flopgen {

using namespace pc::hw;

namespace {

using namespace utils;
using prep::suite;

constexpr int BAR_WIDTH = 29;
constexpr unsigned AREA_SIZE = 32512;

struct MenuItem {
    int16_t code;
    int16_t drive;
};
struct Menu {
    int16_t last;
    MenuItem items[6];
};

// Item codes: 0 blank, 1 360KB, 2 1.2MB, 3 720KB, 4 1.44MB, 5 duplicate,
// 6 return.
constexpr MenuItem D{5, 'A'}, R{6, 0}, Z{0, 0};
constexpr MenuItem A1{1, 'A'}, A2{2, 'A'}, A3{3, 'A'}, A4{4, 'A'};
constexpr MenuItem B1{1, 'B'}, B2{2, 'B'}, B3{3, 'B'}, B4{4, 'B'};

const Menu diskette_menus[5][5] = {
    {{0, {Z, Z, Z, Z, Z, Z}}, {2, {D, B1, R, Z, Z, Z}}, {3, {D, B2, B1, R, Z, Z}}, {2, {D, B3, R, Z, Z, Z}},
     {3, {D, B4, B3, R, Z, Z}}},
    {{2, {D, A1, R, Z, Z, Z}}, {2, {D, A1, R, Z, Z, Z}}, {3, {D, B2, A1, R, Z, Z}}, {3, {D, A1, B3, R, Z, Z}},
     {4, {D, A1, B4, B3, R, Z}}},
    {{3, {D, A2, A1, R, Z, Z}}, {3, {D, A2, B1, R, Z, Z}}, {3, {D, A2, A1, R, Z, Z}}, {4, {D, A2, A1, B3, R, Z}},
     {5, {D, A2, A1, B4, B3, R}}},
    {{2, {D, A3, R, Z, Z, Z}}, {3, {D, A3, B1, R, Z, Z}}, {4, {D, A3, B2, B1, R, Z}}, {2, {D, A3, R, Z, Z, Z}},
     {3, {D, B4, A3, R, Z, Z}}},
    {{3, {D, A4, A3, R, Z, Z}}, {4, {D, A4, A3, B1, R, Z}}, {5, {D, A4, A3, B2, B1, R}}, {3, {D, A4, A3, R, Z, Z}},
     {3, {D, A4, A3, R, Z, Z}}},
};

const char* const item_text[7] = {
    "                          ", "Make DOS Diskette (360KB) ", "Make DOS Diskette (1.2MB) ",
    "Make DOS Diskette (720KB) ", "Make DOS Diskette (1.4MB) ", "Duplicate System Diskette ",
    "Return to Previous Menu   ",
};

const char* const item_help[7] = {
    "                                                               ",
    "  Make a simplified DOS System Diskette on a 360 KB diskette.  ",
    "  Make a simplified DOS System Diskette on a 1.2 MB diskette.  ",
    "  Make a simplified DOS System Diskette on a 720 KB diskette.  ",
    "  Make a simplified DOS System Diskette on a 1.44 MB diskette. ",
    "      Make an exact duplicate of the DOS System Diskette.      ",
    "   Exit this menu and return to the System Preparation Menu.   ",
};

const char* const size_note[5] = {
    nullptr,
    " Be sure to use a 360 KB diskette for the new diskette. ",
    " Be sure to use a 1.2 MB diskette for the new diskette. ",
    " Be sure to use a 720 KB diskette for the new diskette. ",
    " Be sure to use a 1.44 MB diskette for the new diskette. ",
};

const char* const sources[4] = {"A:\\SETUP\\CONFIG.ORG", "A:\\FORMAT.COM", "A:\\DISKCOPY.COM", "A:\\ZIZIZ.EXE"};

struct State {
    unsigned char area[AREA_SIZE] = {};
    unsigned char staging[24576] = {};
    unsigned counts[4] = {};
    uint16_t stamps[4][2] = {};
    unsigned offsets[4] = {};
    char destinations[4][16] = {"A:\\CONFIG.SYS", "A:\\FORMAT.COM", "A:\\DISKCOPY.COM", "A:\\ZIZIZ.EXE"};
    char format_command[32] = "format @: /s";
    char autoexec_name[16] = "$:\\AUTOEXEC.BAT";
};
// The state of the run in progress (the record main made current).
State& run() { return utils::Current<State>::get("FLOPGEN state"); }

int normal() { return suite().attr[prep::NORMAL]; }

// The whole-file save takes at most the staging buffer's 24,576 bytes.
// True when the file holds more than that (DOS open, seek to the end).
bool longer_than_staging(const char* name) {
    pc::Regs o;
    o.ax = 0x3D00;
    o.ptr = const_cast<char*>(name);
    pc::int86(0x21, o);
    if (o.carry()) return false;
    const uint16_t handle = o.ax;
    pc::Regs sk;
    sk.ax = 0x4202;
    sk.bx = handle;
    sk.cx = 0;
    sk.dx = 0;
    pc::int86(0x21, sk);
    const uint32_t size = sk.carry() ? 0 : (uint32_t(sk.dx) << 16 | sk.ax);
    pc::Regs cl;
    cl.ax = 0x3E00;
    cl.bx = handle;
    pc::int86(0x21, cl);
    return size > sizeof(State::staging);
}

// Reads the four files one after another into the area.  A file longer
// than one whole-file save takes, or one that does not fit in what is left
// of the area, is left out like a missing one (never carried over cut
// short); the names of such files are returned for the operator.
std::string read_sources(State& st) {
    std::string left_out;
    unsigned used = 0;
    for (int i = 0; i < 4; ++i) {
        st.offsets[i] = used;
        const unsigned n = stuff_file(sources[i], st.staging, st.stamps[i]);
        if (n > AREA_SIZE - used || (n == sizeof(State::staging) && longer_than_staging(sources[i]))) {
            st.counts[i] = 0;
            left_out += left_out.empty() ? sources[i] : std::string(", ") + sources[i];
            continue;
        }
        std::memcpy(st.area + used, st.staging, n);
        st.counts[i] = n;
        used += n;
    }
    return left_out;
}

}  // namespace

void draw_diskette_menu(int a_type, int b_type) {
    prep::suite_setup_video();
    display_rev();
    std::string title = std::string(16, '\xCD') + " Copy DOS System Diskette Menu " + std::string(18, '\xCD');
    display_string(3, 6, suite().attr[prep::TITLE], title.c_str());
    display_string(5, 6, normal(), "Select the type of DOS System Diskette to make.");
    const Menu& menu = diskette_menus[a_type][b_type];
    for (int i = 0; i < 6; ++i) display_string(7 + i, 23, normal(), item_text[menu.items[i].code]);
    display_string(22, 17, normal(), "Use UP and DOWN arrow keys to move cursor.");
    display_string(23, 10, normal(), "Press ENTER to select option, or press ESC to cancel.");
}

void make_diskette(int code, int drive) {
    State& st = run();
    const int from_system_disk = is_vol_label("DOS330RxSYS");
    clear_screen();
    const std::string left_out = read_sources(st);
    const char letter = drive == 'A' ? 'A' : 'B';
    st.format_command[7] = letter;
    for (auto& name : st.destinations) name[0] = letter;
    st.autoexec_name[0] = letter;
    clear_screen();
    if (code == 1) std::strcat(st.format_command, "/4");
    else if (code == 3) std::strcat(st.format_command, "/N:9 /T:80");
    display_string(2, 0, suite().attr[prep::HIGHLIGHT], size_note[code]);
    set_curpos(4, 0);
    cursor_on();
    pc::system(st.format_command);
    cursor_off();
    clear_screen();
    display_string(12, 23, normal(), "Now copying files, please wait...");
    for (int i = 0; i < 4; ++i) {
        if (st.counts[i] != 0) peel_file(st.destinations[i], st.area + st.offsets[i], st.counts[i], st.stamps[i]);
    }
    // The new diskette may be unusable (FORMAT failed, write-protected,
    // full): a file that cannot be written whole is reported, not ignored.
    pc::DosFile* f = pc::dos_fopen(st.autoexec_name, "w+");
    bool written = f != nullptr;
    if (f) {
        written = pc::dos_fputs("echo off\nprompt $p$g\nziziz +\n", f) >= 0;
        written = pc::dos_fclose(f) == 0 && written;
    }
    if (!written || !left_out.empty()) {
        clear_screen();
        int row = 10;
        if (!written) {
            std::string msg = std::string("Cannot write ") + st.autoexec_name + " on the new diskette.";
            display_string(row++, 5, normal(), msg.c_str());
        }
        if (!left_out.empty()) {
            display_string(row++, 5, normal(), "Too large to carry over, left out:");
            display_string(row++, 5, normal(), left_out.substr(0, 74).c_str());
        }
        display_string(row + 1, 5, normal(), "Press any key to continue.");
        get_scan();
        clear_screen();
    }
    for (;;) {
        display_string(12, 16, normal(),
                       from_system_disk ? "Replace QEV System Disk into drive A:" : "Replace QEV Setup Disk into drive A:");
        display_string(13, 18, normal(), "and press any key when ready...");
        get_scan();
        if (is_vol_label(from_system_disk ? "DOS330RxSYS" : "DOS330RxSET")) break;
        display_string(15, 26, suite().attr[prep::ALERT], "*** INCORRECT DISK ***");
    }
    clear_screen();
}

int main() {
    prep::SuiteRun suite_run;
    State state;
    utils::Current<State> current(state);

    prep::suite_setup_video();
    clear_screen();
    pc::outp(CMOS_INDEX_PORT, CMOS_DISKETTE_TYPES);
    const int types = pc::inp(CMOS_DATA_PORT);
    int a_type = types >> CMOS_DISKETTE_A_SHIFT;
    int b_type = types & CMOS_DISKETTE_B;
    // A type the table does not know is a drive that cannot be used.
    if (a_type > 4) a_type = 0;
    if (b_type > 4) b_type = 0;
    const Menu& menu = diskette_menus[a_type][b_type];
    draw_diskette_menu(a_type, b_type);
    utils::BarMenu m = prep::suite_menu(7, 21, BAR_WIDTH, 0, menu.last, 0);
    m.moved = [&](int sel) {
        display_string(20, 4, suite().attr[prep::HIGHLIGHT], item_help[menu.items[sel].code]);
    };
    m.on_key = [&](int key) {
        // Any key but the bar's own leaves the menu; Enter first does the item.
        if (!m.is(key, key::ENTER)) return BarKey::Leave;
        const MenuItem& it = menu.items[m.item];
        if (it.code >= 1 && it.code <= 4) {
            make_diskette(it.code, it.drive);
        } else if (it.code == 5) {
            clear_screen();
            cursor_on();
            pc::system("diskcopy a: a:");
            clear_screen();
        }
        return BarKey::Leave;
    };
    bar_menu(m);
    cursor_off();
    set_curpos(4, 0);
    return 0;
}

}  // namespace flopgen
