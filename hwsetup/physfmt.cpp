// Hard disk physical format: the Hard Disk Physical Format Menu and unit
// selection, the bad-track list entry and its box, the sector order and
// format tables of a track, and the format run of an ordinary unit (through
// the BIOS, with verification) or a high-capacity unit (through the
// controller, with head skew).
#include "physfmt.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "pc/api.h"
#include "pc/hw/cmos.h"
#include "setup.h"
#include "setup_menu.h"
#include "utils.h"

namespace hwsetup {

using namespace pc::hw;
using namespace utils;

PhysFmt& fmt() { return *state().format; }

namespace {

int* attr() { return state().attr; }

int scan_of(int key) { return (key >> 8) & 0xFF; }

const char* const menu_help[4] = {
    "        Specify which Hard Disk Unit to Physical Format.       ",
    "   Input bad track information for this particular disk unit.  ",
    "        Physical format the specified Hard Disk unit.          ",
    "   Exit Hard Disk Physical Format Menu, back to previous Menu. ",
};

// Limits of the current unit from its parameter block.
void set_limits() {
    PhysFmt& f = fmt();
    const DPB_FORM& d = f.dpb[f.driveunit];
    f.min_cyl = 0;
    f.max_cyl = int16_t(d.num_cylinders - 1);
    f.min_head = 0;
    f.max_head = int16_t(d.num_heads - 1);
    f.num_secs = d.sect_per_track;
}

void fill_dpb(int unit) {
    PhysFmt& f = fmt();
    DPB_FORM& d = f.dpb[unit];
    build_dpb(f.dtype[unit], &d, unit, &d.num_cylinders, &d.num_heads, &d.junk1,
              &d.write_precomp_cyl, &d.junk2, &d.control_byte, &d.junk3, &d.junk4, &d.junk5,
              &d.landing_zone, &d.sect_per_track, &d.junk6);
}

// Reads the units' types from CMOS RAM and fills their parameter blocks.
void find_units() {
    PhysFmt& f = fmt();
    const int r12 = read_cmos(CMOS_DISK_TYPES);
    const int first = (r12 & CMOS_DISK_1) >> CMOS_DISK_1_SHIFT, second = r12 & CMOS_DISK_2;
    f.dtype[0] = int16_t(first == CMOS_DISK_EXTENDED ? read_cmos(CMOS_DISK_1_TYPE) : first);
    f.dtype[1] = int16_t(second == CMOS_DISK_EXTENDED ? read_cmos(CMOS_DISK_2_TYPE) : second);
    f.min_choice = f.dtype[1] == 0 ? 2 : 1;
    fill_dpb(0);
    if (f.min_choice == 1) fill_dpb(1);
    set_limits();
}

void show_help(int choice) { display_string(20, 4, attr()[HIGHLIGHT], menu_help[choice - 1]); }

// The current unit has a geometry to work with: without a disk type in
// CMOS (or with a type the BIOS has no table for) its parameter block is
// all zeros, and there is no cylinder to enter and nothing to format.
bool unit_usable() {
    const DPB_FORM& d = fmt().dpb[fmt().driveunit];
    return d.num_cylinders >= 1 && d.num_heads >= 1 && d.sect_per_track >= 1;
}

// Said in the help line in place of the bad-track entry or the format of a
// unit that cannot be used; the menu stays as it is.
void unusable_unit_message(int choice) {
    char text[80];
    std::snprintf(text, sizeof text, "  No usable disk type for Hard Disk Unit %s.  Press any key...  ",
                  fmt().unit_number);
    display_string(20, 4, attr()[HIGHLIGHT], text);
    beep(10);
    get_scan();
    show_help(choice);
}

void show_number(int row, int col, int value) {
    char text[16];
    std::snprintf(text, sizeof text, "%d     ", value);
    display_string(row, col, attr()[NORMAL], text);
}

// The five-column box of the bad-track list, rows 13 to 24.
void draw_box() {
    const int a = attr()[NORMAL];
    display_string(13, 8, a,
                   "\xC9\xCD Cyl /Hd \xCD\xCB\xCD Cyl /Hd \xCD\xCB\xCD Cyl /Hd \xCD\xCB"
                   "\xCD Cyl /Hd \xCD\xCB\xCD Cyl /Hd \xCD\xBB");
    for (int row = 14; row <= 23; ++row) {
        display_string(row, 8, a, "\xBA");
        for (int c = 0; c < 5; ++c) display_string(row, 9 + 12 * c, a, "      /    \xBA");
    }
    display_string(24, 8, a,
                   "\xC8\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCA"
                   "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCA"
                   "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCA"
                   "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCA"
                   "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBC");
}

void blank_input_field() { display_string(10, 53, attr()[NORMAL], "     /    "); }

// A key waiting during a run: Esc stops it, Up and Down scroll the box when
// `scroll` is set, anything else is dropped.  Returns 1 for Esc.
int poll_run_key(bool scroll) {
    if (!check_key()) return 0;
    PhysFmt& f = fmt();
    const int key = get_scan();
    if (key == key::ESC) return 1;
    if (scroll && key == key::UP && f.start_item >= 5) {
        f.start_item = int16_t(f.start_item - 5);
        display_table(1);
    } else if (scroll && key == key::DOWN && f.qty_bad - BOX_CELLS > f.start_item) {
        f.start_item = int16_t(f.start_item + 5);
        display_table(1);
    }
    return 0;
}

}  // namespace

// --- Menu ----------------------------------------------------------------------

void phys_fmat_screen() {
    State& s = state();
    PhysFmt& f = fmt();
    s.screen_type = setup_video();
    if (s.screen_type == 0) {
        s.attr[TITLE] = 7;
        s.attr[WARNING] = 0x70;
    }
    const int a = s.attr[NORMAL];
    cursor_off();
    clear_screen();
    display_rev();
    display_string(3, 6, s.attr[TITLE], "================ Hard Disk Physical Format Menu ================");
    display_string(5, 6, a, "You must perform a physical format operation prior to");
    display_string(6, 6, a, "partitioning and system formatting your hard disk(s).");
    if (f.min_choice == 1) display_string(10, 23, a, "Select Disk Unit Number   < >");
    display_string(11, 23, a, "Specify Bad Tracks");
    display_string(12, 23, a, "Perform Physical Format");
    display_string(13, 23, a, "Return to Previous Menu");
    display_string(22, 18, a, "Use UP and DOWN arrows to move cursor.");
    display_string(23, 10, a, "Press ENTER to select option, or press ESC to cancel.");
}

void physFormat() {
    PhysFmt& f = fmt();
    find_units();
    auto draw_menu = [&] {
        phys_fmat_screen();
        if (f.min_choice == 1) display_string(10, 50, attr()[NORMAL], f.unit_number);
    };
    draw_menu();
    BarMenu m = setup_menu(9, 21, 27, f.min_choice, 4, f.min_choice);
    m.read_key = get_scan;
    m.scan_only = true;
    m.moved = show_help;
    m.on_key = [&](int key) {
        if (m.is(key, key::ESC) || (m.is(key, key::ENTER) && m.item == 4)) return BarKey::Leave;
        if (!m.is(key, key::ENTER)) return BarKey::Ignore;
        if (m.item == 1) {
            set_unit();
            show_help(1);
            return BarKey::Ignore;
        }
        if (!unit_usable()) {
            unusable_unit_message(m.item);
            return BarKey::Ignore;
        }
        if (m.item == 2)
            enter_bad();
        else
            format_disk();
        draw_menu();
        return BarKey::Redraw;
    };
    bar_menu(m);
    clear_screen();
    set_curpos(0, 0);
}

void set_unit() {
    PhysFmt& f = fmt();
    const int a = attr()[NORMAL];
    const char saved_number = f.unit_number[0];
    const int16_t saved_unit = f.driveunit;
    for (int row = 14; row <= 21; ++row)
        display_string(row, 0, a, std::string(69, ' ').c_str());
    display_string(22, 17, a, "Use LEFT and RIGHT arrows to move cursor.");
    display_string(16, 16, a, "Select a Hard Disk Unit to format :   1  2 ");
    BarMenu m = setup_menu(16, 53, 3, 0, 1, f.driveunit);
    m.read_key = get_scan;
    m.row_step = 0;
    m.col_step = 3;
    m.home_end = false;
    m.scan_only = true;
    m.prev_key = key::LEFT;
    m.next_key = key::RIGHT;
    m.moved = [&](int unit) {
        f.driveunit = int16_t(unit);
        f.unit_number[0] = char('1' + unit);
    };
    m.on_key = [&](int key) {
        if (m.is(key, key::ENTER)) return BarKey::Leave;
        if (!m.is(key, key::ESC)) return BarKey::Ignore;
        f.unit_number[0] = saved_number;
        f.driveunit = saved_unit;
        return BarKey::Cancel;
    };
    bar_menu(m);
    f.qty_bad = 0;
    set_limits();
    display_string(22, 17, a, " Use UP and DOWN arrows to move cursor.  ");
    display_string(10, 50, a, f.unit_number);
    display_string(16, 16, a, std::string(43, ' ').c_str());
}

// --- Bad-track list ------------------------------------------------------------

void bad_track_screen() {
    PhysFmt& f = fmt();
    const int a = attr()[NORMAL];
    clear_screen();
    display_rev();
    display_string(3, 6, attr()[TITLE],
                   "================== Enter Bad Track Location(s) =====================");
    display_string(4, 6, a, "Please refer to Bad Track information for Hard Disk Unit  ");
    display_string(4, 63, a, f.unit_number);
    display_string(5, 6, a, "and enter the location of all Bad Tracks listed.");
    display_string(7, 8, a, "Press ENTER after each entry to complete the entry.");
    display_string(8, 8, a, "Press ENTER alone to return to the Physical Format Menu.");
    display_string(10, 6, a, "Enter next <Cylinder Number> / <Head Number>: [     /    ]");
    draw_box();
}

void enter_bad() {
    PhysFmt& f = fmt();
    bad_track_screen();
    cursor_on();
    f.qty_bad = 0;
    for (;;) {
        cursor_off();
        display_table(0);
        cursor_on();
        if (input_bad() == 0) return;
        if (check_repeat() == 1) {
            display_string(11, 4, attr()[HIGHLIGHT],
                           " Value has already been entered.  Press any key to continue...");
            cursor_off();
            beep(10);
            get_scan();
            cursor_on();
            display_string(11, 4, attr()[NORMAL], std::string(64, ' ').c_str());
            blank_input_field();
        } else if (f.qty_bad == MAX_BAD - 1) {
            f.qty_bad = MAX_BAD;
            return;
        } else {
            ++f.qty_bad;
            blank_input_field();
        }
    }
}

int input_bad() {
    PhysFmt& f = fmt();
    for (;;) {
        const int cyl = enter_number(f.min_cyl, f.max_cyl, 10, 53, 1, 4);
        if (cyl == -1) return 0;
        f.bad_spot[f.qty_bad][0] = int16_t(cyl);
        const int head = enter_number(f.min_head, f.max_head, 10, 60, 0, 2);
        if (head != -1) {
            f.bad_spot[f.qty_bad][1] = int16_t(head);
            return 1;
        }
        blank_input_field();
    }
}

int check_repeat() {
    PhysFmt& f = fmt();
    for (int k = 0; k < f.qty_bad; ++k)
        if (f.bad_spot[k][0] == f.bad_spot[f.qty_bad][0] &&
            f.bad_spot[k][1] == f.bad_spot[f.qty_bad][1])
            return 1;
    return 0;
}

int enter_number(int minimum, int maximum, int cur_line, int cur_col, int empty_ok,
                 int maxlen) {
    PhysFmt& f = fmt();
    const char* object = empty_ok == 1 ? "cylinder" : "head";
    char text[96];
    std::snprintf(text, sizeof text, " Acceptable %s range: %d - %d.                         ",
                  object, minimum, maximum);
    display_string(11, 5, attr()[NORMAL], text);

    char value[8] = {};
    int len = 0;
    set_curpos(cur_line, cur_col);
    for (;;) {
        const int key = get_scan();
        const int ch = key & 0xFF;
        if (ch == '\r' || (ch == '/' && empty_ok == 1)) {
            if (len == 0) {
                if (empty_ok == 1) return -1;
                continue;
            }
            const int number = std::atoi(value);
            if (number >= minimum && number <= maximum) return number;
            std::snprintf(text, sizeof text,
                          " Value must be from %d to %d.  Press any key to continue...", minimum,
                          maximum);
            display_string(11, 6, attr()[HIGHLIGHT], text);
            cursor_off();
            beep(10);
            get_scan();
            display_string(cur_line, cur_col, attr()[NORMAL], maxlen == 4 ? "    " : "  ");
            std::snprintf(text, sizeof text,
                          " Acceptable %s range: %d - %d.                             ", object,
                          minimum, maximum);
            display_string(11, 5, attr()[NORMAL], text);
            set_curpos(cur_line, cur_col);
            cursor_on();
            len = 0;
            value[0] = 0;
        } else if (ch == '/') {
            // The slash does not end the head field.
        } else if (ch == 0x1B) {
            return -1;
        } else if (ch == 0x08) {
            if (len > 0) {
                value[--len] = 0;
                display_string(cur_line, cur_col + len, attr()[NORMAL], " ");
                set_curpos(cur_line, cur_col + len);
            }
        } else if (key == key::UP || key == key::DOWN) {
            if (key == key::UP && f.start_item >= 5) f.start_item = int16_t(f.start_item - 5);
            if (key == key::DOWN && f.qty_bad - BOX_CELLS >= f.start_item)
                f.start_item = int16_t(f.start_item + 5);
            cursor_off();
            display_table(1);
            cursor_on();
            set_curpos(cur_line, cur_col + len);
        } else if (ch >= '0' && ch <= '9') {
            if (len < maxlen) {
                value[len++] = char(ch);
                value[len] = 0;
                display_string(cur_line, cur_col, attr()[NORMAL], value);
                set_curpos(cur_line, cur_col + len);
            }
        }
    }
}

void exchange(int a, int b) {
    PhysFmt& f = fmt();
    for (int k = 0; k < 2; ++k) {
        const int16_t t = f.bad_spot[a][k];
        f.bad_spot[a][k] = f.bad_spot[b][k];
        f.bad_spot[b][k] = t;
    }
}

// By head, then by cylinder.
void sort_table() {
    PhysFmt& f = fmt();
    for (int i = 0; i < f.qty_bad - 1; ++i)
        for (int j = i + 1; j < f.qty_bad; ++j) {
            const int16_t* a = f.bad_spot[i];
            const int16_t* b = f.bad_spot[j];
            if (a[1] > b[1] || (a[1] == b[1] && a[0] > b[0])) exchange(i, j);
        }
}

void display_table(int clean) {
    PhysFmt& f = fmt();
    const int a = attr()[NORMAL];
    sort_table();
    if (clean == 0)
        f.start_item = int16_t(f.qty_bad < BOX_CELLS ? 0 : f.qty_bad - (f.qty_bad % 5) - 45);
    const char* up = f.start_item != 0 ? "\x18" : " ";
    const char* down = f.qty_bad - BOX_CELLS > f.start_item ? "\x19" : " ";
    display_string(14, 7, a, up);
    display_string(14, 69, a, up);
    display_string(23, 7, a, down);
    display_string(23, 69, a, down);
    for (int j = 0; j < BOX_CELLS; ++j) {
        const int row = 14 + j / 5;
        const int col = 10 + 12 * (j % 5);
        display_string(row, col, a, "     /   ");
        const int k = f.start_item + j;
        if (k < f.qty_bad) {
            char number[8];
            std::snprintf(number, sizeof number, "%d", f.bad_spot[k][0]);
            display_string(row, col, a, number);
            std::snprintf(number, sizeof number, "%d", f.bad_spot[k][1]);
            display_string(row, col + 7, a, number);
        }
    }
}

unsigned char* check_match(int cyl, int hd) {
    PhysFmt& f = fmt();
    for (int k = 0; k < f.qty_bad; ++k)
        if (f.bad_spot[k][0] == cyl && f.bad_spot[k][1] == hd) return f.interlv_bad;
    return f.interlv_good;
}

// --- Sector order and format tables ------------------------------------------

// Sector s goes to every factor-th position; the skew turns the numbering
// back by that many sectors.  A skew of the sector count or more turns back
// by the skew modulo the count, so every position holds a sector from 1 to
// the count.
int build_interleave(unsigned char* table, int numsecs, int factor, int skew) {
    if (table == nullptr || numsecs < 1 || factor < 1 || factor >= numsecs) return 1;
    if (numsecs > 100) return 1;  // the sector order holds 100 positions
    for (int p = 0; p < numsecs; ++p) table[p] = 0;
    int shift = skew % numsecs;
    if (shift < 0) shift += numsecs;
    int pos = 0;
    for (int s = 1; s <= numsecs; ++s) {
        int value = s - shift;
        if (value <= 0) value += numsecs;
        table[pos] = static_cast<unsigned char>(value);
        pos = (pos + factor) % numsecs;
    }
    for (int p = 0; p < numsecs; ++p)
        if (table[p] == 0) return 1;
    return 0;
}

void setup_interlv() {
    PhysFmt& f = fmt();
    const int n = f.num_secs < 0 ? 0 : (f.num_secs > 256 ? 256 : f.num_secs);
    for (int p = 0; p < n; ++p) {
        f.interlv_good[2 * p] = 0x00;
        f.interlv_bad[2 * p] = 0x80;
        const unsigned char sector = p < 100 ? f.interlv_ref[p] : 0;
        f.interlv_good[2 * p + 1] = sector;
        f.interlv_bad[2 * p + 1] = sector;
    }
    for (int b = 2 * n; b < 512; ++b) {
        f.interlv_good[b] = 0;
        f.interlv_bad[b] = 0;
    }
}

void setup_interlv_hicap() { setup_interlv(); }

// --- Format run ----------------------------------------------------------------

void format_screen() {
    const int a = attr()[NORMAL];
    clear_screen();
    display_rev();
    display_string(3, 6, attr()[TITLE], "=================== Perform Physical Format ====================");
    display_string(5, 6, a, "You are about to perform an Physical Format on your Hard Disk,");
    display_string(6, 6, a, "using the following bad track information.");
    display_string(8, 6, attr()[HIGHLIGHT], " CAUTION!!  ALL DATA ON HARD DISK UNIT   WILL BE DESTROYED !!");
    display_string(10, 6, a, "Do you wish to continue with the format operation <Y,N>? ");
    beep(15);
    draw_box();
    display_table(0);
}

void format_disk() {
    PhysFmt& f = fmt();
    const int a = attr()[NORMAL];
    format_screen();
    display_string(8, 45, attr()[HIGHLIGHT], f.unit_number);
    set_curpos(10, 63);
    cursor_on();
    for (;;) {
        const int scan = scan_of(get_scan());
        if (scan == scan::N || scan == scan::ESC) return;
        if (scan == scan::Y) break;
    }
    display_string(10, 63, a, "Y");
    cursor_off();
    const std::string blanks64(64, ' ');
    display_string(5, 6, a, blanks64.c_str());
    display_string(6, 6, a, blanks64.c_str());
    display_string(10, 6, a, blanks64.c_str());

    display_string(8, 5, a, "Now determining interleave factor for Hard Disk unit  .          ");
    display_string(8, 58, a, f.unit_number);
    const bool hicap = IdentifyHiCap(f.driveunit) != 0;
    if (hicap)
        f.interlv_factor[f.driveunit] = 1;
    else
        f.interlv_factor[f.driveunit] =
            int16_t(DetermineInterleave(f.driveunit, &f.dpb[f.driveunit]));

    display_string(8, 5, a, "Now formatting Hard Disk Unit  .  To stop format, press <Esc>.   ");
    display_string(8, 35, a, f.unit_number);
    display_string(9, 22, a, "Interleave Factor : ");
    char factor[16];
    std::snprintf(factor, sizeof factor, "%d:1", f.interlv_factor[f.driveunit]);
    display_string(9, 42, a, factor);
    display_string(10, 24, a, "Cylinder Number : ");
    display_string(11, 24, a, "    Head Number : ");

    int result;
    if (hicap) {
        beep(20);
        result = do_format_hicap();
        reset_hicap(f.driveunit + 0x80);
    } else {
        result = do_format();
    }

    if (result == 1) {
        beep(20);
        display_string(8, 4, attr()[HIGHLIGHT],
                       "  Format Interrupted.  Press any key to return to Format Menu. ");
    } else if (result != 0) {
        beep(20);
        display_string(8, 4, attr()[HIGHLIGHT],
                       "    Format Error!!   Press any key to return to Format Menu.   ");
    } else {
        beep(10);
        display_string(8, 4, attr()[HIGHLIGHT],
                       f.new_bad == 0
                           ? "  Format Completed.    Press any key to return to Format Menu. "
                           : " Format Completed, new bad track(s) flagged.  Press any key.   ");
        const std::string blanks25(25, ' ');
        display_string(10, 24, a, blanks25.c_str());
        display_string(11, 24, a, blanks25.c_str());
    }
    get_scan();
}

int do_format() {
    PhysFmt& f = fmt();
    const int unit = f.driveunit;
    if (build_interleave(f.interlv_ref, f.num_secs, f.interlv_factor[unit], 0) != 0) return -1;
    f.new_bad = 0;

    // A unit of more than 8 heads is formatted in two passes: heads 7 to 0,
    // then the heads from 8 up.
    struct Pass { int high, low; };
    Pass passes[2];
    int npasses = 0;
    if (f.max_head >= 8) {
        passes[npasses++] = {7, 0};
        passes[npasses++] = {f.max_head, 8};
    } else {
        passes[npasses++] = {f.max_head, 0};
    }

    for (int p = 0; p < npasses; ++p) {
        const Pass pass = passes[p];
        head_restore(f.max_cyl, pass.high, unit);
        setup_interlv();
        for (int cyl = f.max_cyl; cyl >= 0; --cyl) {
            show_number(10, 42, cyl);
            for (int head = pass.high; head >= pass.low; --head) {
                show_number(11, 42, head);
                if (poll_run_key(false)) return 1;
                unsigned char* table = check_match(cyl, head);
                if (format(cyl, head, table, unit) != 0) return -1;
                if (table == f.interlv_good && verify(cyl, head, f.num_secs, unit) != 0) {
                    if (f.qty_bad < MAX_BAD) {
                        f.bad_spot[f.qty_bad][0] = int16_t(cyl);
                        f.bad_spot[f.qty_bad][1] = int16_t(head);
                        ++f.qty_bad;
                        display_table(0);
                    }
                    beep(20);
                    f.new_bad = 1;
                    if (format(cyl, head, f.interlv_bad, unit) != 0) return -1;
                }
            }
        }
    }
    return 0;
}

int do_format_hicap() {
    PhysFmt& f = fmt();
    const int unit = f.driveunit;
    if (f.interlv_factor[unit] != 1) return -1;
    if (f.num_secs == 35) f.num_secs = 34;
    f.new_bad = 0;
    if (build_interleave(f.interlv_ref, f.num_secs, 1, 0) != 0) return -1;
    setup_interlv_hicap();
    if (recal_hicap(f.max_cyl, f.max_head, check_match(0, 0), unit, f.num_secs) != 0) return -1;
    for (int cyl = f.max_cyl; cyl >= 0; --cyl) {
        show_number(10, 42, cyl);
        for (int head = f.max_head; head >= 0; --head) {
            show_number(11, 42, head);
            if (poll_run_key(true)) return 1;
            if (build_interleave(f.interlv_ref, f.num_secs, 1, 2 * head) != 0) return -1;
            setup_interlv_hicap();
            if (format_hicap(cyl, head, check_match(cyl, head), unit, f.num_secs) != 0) return -1;
        }
    }
    return 0;
}

}  // namespace hwsetup
