// The terminal front end on ncurses (wide-character build).
#include "pc/terminal.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "pc/disks.h"
#include "pc/events.h"
#include "pc/keyboard.h"
#include "pc/keys.h"
#include "pc/machine.h"
#include "pc/video.h"

#define NCURSES_WIDECHAR 1
#include <ncursesw/curses.h>

namespace pc {

std::optional<uint16_t> terminal_key_word(uint32_t code, bool is_key_code) {
    if (is_key_code) {
        switch (code) {
        case KEY_UP: return key::UP;
        case KEY_DOWN: return key::DOWN;
        case KEY_LEFT: return key::LEFT;
        case KEY_RIGHT: return key::RIGHT;
        case KEY_HOME: return key::HOME;
        case KEY_END: return key::END;
        case KEY_PPAGE: return key::PGUP;
        case KEY_NPAGE: return key::PGDN;
        case KEY_IC: return key::INS;
        case KEY_DC: return key::DEL;
        case KEY_BACKSPACE: return key::BACKSPACE;
        case KEY_ENTER: return key::ENTER;
        case KEY_BTAB: return uint16_t(0x0F00);  // Shift+Tab
        default: break;
        }
        for (int n = 1; n <= 11; ++n)
            if (code == uint32_t(KEY_F(n))) return n <= 10 ? uint16_t((0x3A + n) << 8) : key::F11;
        return std::nullopt;
    }
    if (code == '\n' || code == '\r') return key::ENTER;
    if (code == 0x7F) return key::BACKSPACE;  // what most terminals send for Backspace
    if (code < 0x80) return key_word_for_char(uint8_t(code));
    int cp = unicode_to_cp437(char32_t(code));
    if (cp < 0) return std::nullopt;
    return uint16_t(cp);  // no key of its own on a US keyboard: scan code 0
}

namespace {

// PC colour number -> curses colour number.
constexpr short CURSES_OF_PC[8] = {COLOR_BLACK, COLOR_BLUE, COLOR_GREEN, COLOR_CYAN,
                                   COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

}  // namespace

struct TerminalConsole::Impl {
    SCREEN* screen = nullptr;

    Screen shown{};
    bool shown_valid = false;
    uint8_t shown_mode = 0xFF;
    int cursor_state = -1;  // last curs_set value
    bool too_small = false;
    bool colour = false;
    bool bright_colours = false;  // 16 colours: bright ones are colours of their own
    bool full_pairs = false;      // a pair for each of the 16x8 combinations
    bool dirty = true;
    // Keys typed faster than the program takes them: they wait here, in
    // order, for room in the 15-key BIOS buffer instead of being lost
    // (a pasted line arrives whole).
    std::deque<uint16_t> pending;
    std::chrono::steady_clock::time_point last_flush{};

    Impl() {
        if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO))
            throw MachineError("not a terminal: use --keys or --script for a headless run");
        std::setlocale(LC_ALL, "");
        screen = newterm(nullptr, stdout, stdin);
        if (!screen) throw MachineError("cannot use this terminal (is TERM set?)");
        set_term(screen);
        raw();
        noecho();
        nonl();
        keypad(stdscr, TRUE);
        set_escdelay(25);
        intrflush(stdscr, FALSE);
        if (has_colors()) {
            start_color();
            colour = true;
            bright_colours = COLORS >= 16;
            full_pairs = COLOR_PAIRS > 16 * 8;
            for (int fg = 0; fg < 16; ++fg) {
                for (int bg = 0; bg < 8; ++bg) {
                    int pair = pair_of(uint8_t((bg << 4) | fg));
                    if (pair <= 0 || pair >= COLOR_PAIRS) continue;
                    short f = CURSES_OF_PC[fg & 7];
                    if (bright_colours && (fg & 8)) f = short(f + 8);
                    init_pair(short(pair), f, CURSES_OF_PC[bg]);
                }
            }
        }
    }

    ~Impl() {
        if (screen) {
            endwin();
            delscreen(screen);
        }
    }

    int pair_of(uint8_t attr) const {
        int fg = attr & 0x0F, bg = (attr >> 4) & 7;
        if (full_pairs) return 1 + fg * 8 + bg;
        // 8x8: pair 0 is the terminal's own white on black.
        int p = (fg & 7) * 8 + bg;
        return p == 7 * 8 ? 0 : (p == 0 ? 7 * 8 : p);
    }

    void cell_style(uint8_t attr, bool mono, attr_t& a, short& pair) const {
        a = A_NORMAL;
        pair = 0;
        if (attr & 0x80) a |= A_BLINK;
        if (mono || !colour) {
            // The monochrome adapter: intensity, underline, reverse, invisible.
            uint8_t fg = attr & 0x07, bg = (attr >> 4) & 0x07;
            if (attr & 0x08) a |= A_BOLD;
            if (bg == 7 && fg == 0) a |= A_REVERSE;
            else if (fg == 1 && bg == 0) a |= A_UNDERLINE;
            else if (fg == 0 && bg == 0) a |= A_INVIS;
            return;
        }
        if ((attr & 0x08) && !bright_colours) a |= A_BOLD;
        pair = short(pair_of(attr));
    }

    void draw_cell(int r, int c, Cell cell, bool mono) {
        attr_t a;
        short pair;
        cell_style(cell.attr, mono, a, pair);
        wchar_t text[2] = {wchar_t(cp437_to_unicode(cell.ch)), 0};
        cchar_t cc;
        setcchar(&cc, text, a, pair, nullptr);
        mvadd_wch(r, c, &cc);
    }

    void set_cursor_state(int s) {
        if (s != cursor_state) {
            curs_set(s);
            cursor_state = s;
        }
    }

    bool fits() const {
        int h, w;
        getmaxyx(stdscr, h, w);
        return h >= Video::ROWS && w >= Video::COLS;
    }

    void show_too_small() {
        int h, w;
        getmaxyx(stdscr, h, w);
        erase();
        std::string msg = "The machine's screen needs a terminal of at least 80x25; this one is " +
                          std::to_string(w) + "x" + std::to_string(h) + ". Enlarge it to continue (F12: machine menu).";
        // Word-wrapped to the width there is.
        int row = 0;
        std::string line;
        size_t pos = 0;
        while (pos < msg.size() && row < h) {
            size_t end = msg.find(' ', pos);
            if (end == std::string::npos) end = msg.size();
            std::string word = msg.substr(pos, end - pos);
            if (!line.empty() && int(line.size() + 1 + word.size()) > w) {
                mvaddnstr(row++, 0, line.c_str(), w);
                line.clear();
            }
            line += (line.empty() ? "" : " ") + word;
            pos = end + 1;
        }
        if (!line.empty() && row < h) mvaddnstr(row, 0, line.c_str(), w);
        set_cursor_state(0);
        refresh();
    }

    void flush(Machine& m) {
        dirty = false;
        last_flush = std::chrono::steady_clock::now();
        if (!fits()) {
            if (!too_small) {
                too_small = true;
                show_too_small();
            }
            return;
        }
        if (too_small) {
            too_small = false;
            erase();
            shown_valid = false;
        }
        const Video& v = m.video();
        bool mono = v.monochrome();
        if (v.mode() != shown_mode) {
            shown_mode = v.mode();
            shown_valid = false;
        }
        const Screen& g = v.grid();
        for (int r = 0; r < Video::ROWS; ++r) {
            for (int c = 0; c < Video::COLS; ++c) {
                size_t i = size_t(r * Video::COLS + c);
                if (shown_valid && shown[i] == g[i]) continue;
                draw_cell(r, c, g[i], mono);
                shown[i] = g[i];
            }
        }
        shown_valid = true;
        int row = v.cursor_row(), col = v.cursor_col();
        if (v.cursor_visible() && row < Video::ROWS && col < Video::COLS) {
            int height = (v.cursor_end() & 0x1F) - (v.cursor_start() & 0x1F);
            set_cursor_state(height >= 3 ? 2 : 1);
            move(row, col);
        } else {
            set_cursor_state(0);
            move(std::min(row, Video::ROWS - 1), std::min(col, Video::COLS - 1));
        }
        refresh();
    }

    void redraw_all(Machine& m) {
        clearok(curscr, TRUE);
        shown_valid = false;
        flush(m);
    }

    // --- The machine menu (F12) ---------------------------------------------
    // A list in a box over the screen; returns the chosen index or -1 (Esc).
    int choose(const std::string& title, const std::vector<std::string>& items, const std::string& note) {
        touchwin(stdscr);  // what an earlier box covered
        wnoutrefresh(stdscr);
        size_t width = title.size() + 6;
        for (const auto& s : items) width = std::max(width, s.size() + 4);
        width = std::min<size_t>(std::max(width, note.size() + 4), 76);
        int h = int(items.size()) + 4 + (note.empty() ? 0 : 1);
        int lines, cols;
        getmaxyx(stdscr, lines, cols);
        h = std::max(1, std::min(h, lines));
        width = size_t(std::max(8, std::min(int(width), cols)));
        int top = std::max(0, (std::min(lines, int(Video::ROWS)) - h) / 2);
        int left = std::max(0, (std::min(cols, int(Video::COLS)) - int(width)) / 2);
        WINDOW* w = newwin(h, int(width), top, left);
        if (!w) return -1;
        keypad(w, TRUE);
        int sel = 0;
        int result = -1;
        while (true) {
            werase(w);
            box(w, 0, 0);
            mvwaddnstr(w, 0, 2, (" " + title + " ").c_str(), int(width) - 4);
            for (size_t i = 0; i < items.size(); ++i) {
                if (int(i) == sel) wattron(w, A_REVERSE);
                mvwaddnstr(w, int(i) + 2, 2, items[i].c_str(), int(width) - 4);
                if (int(i) == sel) wattroff(w, A_REVERSE);
            }
            if (!note.empty()) mvwaddnstr(w, h - 2, 2, note.c_str(), int(width) - 4);
            set_cursor_state(0);
            wrefresh(w);
            wint_t ch;
            int rc = wget_wch(w, &ch);
            if (rc == KEY_CODE_YES && ch == KEY_UP && sel > 0) --sel;
            else if (rc == KEY_CODE_YES && ch == KEY_DOWN && sel + 1 < int(items.size())) ++sel;
            else if ((rc == KEY_CODE_YES && ch == KEY_ENTER) || (rc == OK && (ch == '\r' || ch == '\n'))) {
                result = sel;
                break;
            } else if ((rc == OK && ch == 27) || (rc == KEY_CODE_YES && ch == KEY_F(12))) {
                break;
            }
        }
        delwin(w);
        return result;
    }

    void machine_menu(Machine& m) {
        std::string note;
        while (true) {
            std::vector<std::string> items{"Power off the machine"};
            std::vector<int> action{0};  // 0 power off, 1+d insert, 3+d eject
            DiskSystem& disks = m.disks();
            for (int d = 0; d < 2; ++d) {
                if (disks.diskette_drive_type(d) == FD_NONE) continue;
                std::string drive = d == 0 ? "A:" : "B:";
                auto in = disks.inserted(d);
                items.push_back("Insert a diskette in " + drive + " (now: " +
                                (in ? in->filename().string() : std::string("empty")) + ")");
                action.push_back(1 + d);
                if (in) {
                    items.push_back("Eject the diskette from " + drive);
                    action.push_back(3 + d);
                }
            }
            items.push_back("Back to the machine");
            action.push_back(-1);
            int pick = choose("Machine", items, note);
            note.clear();
            if (pick < 0 || action[size_t(pick)] < 0) break;
            int act = action[size_t(pick)];
            if (act == 0) throw PowerOff();
            int d = (act - 1) % 2;
            // A diskette changed goes straight back to the machine: the
            // program is usually waiting for "press ENTER when ready", and
            // that Enter must not land on "Power off the machine".
            try {
                if (act >= 3) {
                    disks.eject_diskette(d);
                    break;
                } else {
                    std::vector<std::filesystem::path> shelf = disks.shelf();
                    if (shelf.empty()) {
                        note = "The shelf holds no diskette images.";
                        continue;
                    }
                    std::vector<std::string> names;
                    for (const auto& p : shelf) names.push_back(p.filename().string());
                    int img = choose(std::string("Shelf: insert in ") + (d == 0 ? "A:" : "B:"), names, "");
                    if (img >= 0) {
                        disks.insert_diskette(d, shelf[size_t(img)]);
                        break;
                    }
                }
            } catch (const MachineError& e) {
                note = e.what();
            }
        }
        redraw_all(m);
    }

    // Reads what is waiting (or waits up to `timeout_ms`); true when a key
    // went into the BIOS buffer.
    bool read_keys(Machine& m, int timeout_ms) {
        bool any = drain(m);
        if (any) return true;
        wtimeout(stdscr, timeout_ms);
        while (true) {
            wint_t ch;
            int rc = wget_wch(stdscr, &ch);
            if (rc == ERR) break;
            wtimeout(stdscr, 0);
            if (rc == KEY_CODE_YES && ch == KEY_RESIZE) {
                redraw_all(m);
                continue;
            }
            if (rc == KEY_CODE_YES && ch == KEY_F(12)) {
                machine_menu(m);
                continue;
            }
            if (too_small) continue;  // nothing to see: typing would be blind
            auto word = terminal_key_word(uint32_t(ch), rc == KEY_CODE_YES);
            if (word && pending.size() < 4096) pending.push_back(*word);
        }
        return drain(m) || any;
    }

    // Moves waiting keys into the BIOS buffer while it has room.
    bool drain(Machine& m) {
        bool any = false;
        while (!pending.empty() && m.keyboard().push(pending.front())) {
            pending.pop_front();
            any = true;
        }
        return any;
    }
};


TerminalConsole::TerminalConsole() : impl_(std::make_unique<Impl>()) {}
TerminalConsole::~TerminalConsole() = default;

void TerminalConsole::wait_key(Machine& m) {
    impl_->flush(m);
    while (!impl_->read_keys(m, 200)) {
        if (impl_->dirty) impl_->flush(m);
    }
}

void TerminalConsole::poll_key(Machine& m, bool idle) {
    if (impl_->dirty) impl_->flush(m);
    if (!impl_->read_keys(m, 0) && idle) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void TerminalConsole::screen_changed(Machine& m) {
    impl_->dirty = true;
    // Long operations that never wait for a key still show their progress.
    if (std::chrono::steady_clock::now() - impl_->last_flush > std::chrono::milliseconds(50)) impl_->flush(m);
}

void TerminalConsole::beep(Machine&, unsigned) {
    ::beep();
}

}  // namespace pc
