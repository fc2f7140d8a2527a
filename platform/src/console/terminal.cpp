// The terminal front end on ncurses (wide-character build).
#include "pc/stop.h"
#include "pc/terminal.h"

#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <functional>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "pc/cast.h"
#include "pc/console.h"
#include "pc/disks.h"
#include "pc/events.h"
#include "pc/keyboard.h"
#include "pc/keys.h"
#include "pc/term_keys.h"
#include "pc/machine.h"
#include "pc/video.h"
#include "terminal_type.h"

#define NCURSES_WIDECHAR 1
#include <ncursesw/curses.h>

namespace pc {

namespace {

std::atomic<bool> g_resized{false};
extern "C" void note_resize(int) { g_resized.store(true); }

// Without a UTF-8 locale: the terminal's line-drawing set for the box
// glyphs and a few others (single and double lines alike), 0 when the
// glyph has none there.
chtype acs_of(uint8_t ch) {
    switch (ch) {
    case 0xC4: case 0xCD: return ACS_HLINE;
    case 0xB3: case 0xBA: return ACS_VLINE;
    case 0xDA: case 0xC9: case 0xD5: case 0xD6: return ACS_ULCORNER;
    case 0xBF: case 0xBB: case 0xB8: case 0xB7: return ACS_URCORNER;
    case 0xC0: case 0xC8: case 0xD4: case 0xD3: return ACS_LLCORNER;
    case 0xD9: case 0xBC: case 0xBE: case 0xBD: return ACS_LRCORNER;
    case 0xC3: case 0xCC: case 0xC6: case 0xC7: return ACS_LTEE;
    case 0xB4: case 0xB9: case 0xB5: case 0xB6: return ACS_RTEE;
    case 0xC2: case 0xCB: case 0xD1: case 0xD2: return ACS_TTEE;
    case 0xC1: case 0xCA: case 0xCF: case 0xD0: return ACS_BTEE;
    case 0xC5: case 0xCE: case 0xD8: case 0xD7: return ACS_PLUS;
    case 0xB0: case 0xB1: case 0xB2: return ACS_CKBOARD;
    case 0xDB: case 0xFE: return ACS_BLOCK;
    case 0x04: return ACS_DIAMOND;
    case 0xF1: return ACS_PLMINUS;
    case 0xF8: return ACS_DEGREE;
    case 0xF3: return ACS_LEQUAL;
    case 0xF2: return ACS_GEQUAL;
    case 0xE3: return ACS_PI;
    case 0xF9: case 0xFA: case 0x07: return ACS_BULLET;
    case 0x18: case 0x1E: return ACS_UARROW;
    case 0x19: case 0x1F: return ACS_DARROW;
    case 0x1A: case 0x10: return ACS_RARROW;
    case 0x1B: case 0x11: return ACS_LARROW;
    default: return 0;
    }
}

}  // namespace

// The nearest ASCII character of every code page 437 glyph.
char cp437_ascii(uint8_t ch) {
    static const char LOW[] = " ooooo**o0omfdd*><|!PS-|^v><L-^v";
    static_assert(sizeof LOW == 33);
    static const char HIGH[129] =
        "CueaaaaceeeiiiAA"   // 80
        "EaAooouuyOUcLYPf"   // 90
        "aiounNao?--24!<>"   // A0
        "###|++++++|+++++"   // B0
        "++++-+++++++=+++"   // C0
        "+++++++++++#####"   // D0
        "aBGpSsutFTOd8fen"   // E0
        "=+><()/~o..vn2# ";  // F0
    if (ch < 0x20) return LOW[ch];
    if (ch == 0x7F) return '^';
    if (ch < 0x80) return char(ch);
    return HIGH[ch - 0x80];
}

namespace {

// PC colour number -> curses colour number.
constexpr short CURSES_OF_PC[8] = {COLOR_BLACK, COLOR_BLUE, COLOR_GREEN, COLOR_CYAN,
                                   COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

}  // namespace

struct TerminalConsole::Impl {
    SCREEN* screen = nullptr;

    Screen shown{};          // what the terminal shows of the machine's cells
    bool shown_valid = false;
    // A terminal of 24 rows shows 24 of the 25: from row `top` (0 or 1),
    // following the cursor and where the program writes; `seen` is the
    // machine's screen at the last flush, to tell which rows changed.
    int top = 0;
    Screen seen{};
    bool seen_valid = false;
    // The terminal's title line (xterm and its kin): the run, how to reach
    // the machine menu, and on 24 rows the hidden row.
    bool titles = false;
    std::string title_base;
    std::string title_shown;
    uint8_t shown_mode = 0xFF;
    int cursor_state = -1;  // last curs_set value
    bool too_small = false;
    bool colour = false;
    bool bright_colours = false;  // 16 colours: bright ones are colours of their own
    bool full_pairs = false;      // a pair for each of the 16x8 combinations
    bool utf8 = true;             // the locale writes UTF-8 (else ACS/ASCII glyphs)
    bool alt_screen = false;      // the terminal keeps the shell's screen apart
    bool dirty = true;
    // Keys typed faster than the program takes them: they wait here, in
    // order, for room in the 15-key BIOS buffer instead of being lost
    // (a pasted line arrives whole).
    std::deque<uint16_t> pending;
    std::chrono::steady_clock::time_point last_flush{};

    // The bytes from the terminal, decoded by our own table (whatever
    // TERM says), and what came of them.
    KeyDecoder decoder;
    std::deque<TermKey> events;

    // --record: the steps of a key script, with the operator's pauses.
    bool recording = false;
    std::vector<std::string> recorded;
    int64_t first_us = -1;          // machine time the program first looked for a key
    int64_t first_device_us = -1;   // and the clock's advanced total then
    int64_t last_step_device_us = 0;
    int64_t last_step_us = -1;      // machine time of the last step recorded
    int64_t waiting_since_us = 0;   // machine time the program began to wait
    bool program_waits = false;     // the program blocks or polls idle for a key

    // --cast: the host's time line.
    std::chrono::steady_clock::time_point cast_start = std::chrono::steady_clock::now();
    ScreenCast* cast = nullptr;

    explicit Impl(const TerminalOptions& o) : title_base(o.title), recording(o.record) {
        if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO))
            throw MachineError("not a terminal: use --keys or --script for a headless run");
        std::setlocale(LC_ALL, "");
        const char* cs = nl_langinfo(CODESET);
        utf8 = cs && std::string(cs) == "UTF-8";
        const char* term = std::getenv("TERM");
        const std::string term_name = term && *term ? term : "";
        const std::string refused = "cannot use this terminal: ";
        const std::string instead = " (set TERM to the terminal's type, or use --keys or --script for a headless run)";
        if (term_name.empty()) throw MachineError(refused + "TERM is not set" + instead);
        install_stop_signals();
        // Our own resize handler, set before the library would set its own:
        // the keys are read here, not through the library.
        struct sigaction sa {};
        sa.sa_handler = note_resize;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGWINCH, &sa, nullptr);
        // Judged before the library takes the terminal, so that a refusal
        // leaves nothing of it behind.
        switch (look_up_terminal(term_name.c_str())) {
        case TerminalType::Unknown:
            throw MachineError(refused + "TERM=" + term_name + " is not a known terminal type" + instead);
        case TerminalType::NoCursorMotion:
            throw MachineError(refused + "TERM=" + term_name + " cannot place the cursor" + instead);
        case TerminalType::Usable: break;
        }
        screen = newterm(nullptr, stdout, stdin);
        if (!screen) throw MachineError(refused + "TERM=" + term_name + " is not a known terminal type" + instead);
        titles = has_title_line(term_name);
        if (titles) {
            write_out("\x1b[22;0t");  // the terminal keeps its own title to have it back
        } else {
            std::fprintf(stderr, "qevpc: F12 or Ctrl-] opens the machine menu\n");
        }
        set_term(screen);
        raw();
        noecho();
        nonl();
        intrflush(stdscr, FALSE);
        const char* smcup = tigetstr("smcup");
        alt_screen = smcup && smcup != reinterpret_cast<const char*>(-1) && *smcup;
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
            // The shell's screen back: the terminal's normal attributes and
            // cursor; a terminal without a screen of its own for programs
            // (the linux console) is cleared rather than left in the
            // machine's colours.
            curs_set(1);
            attrset(A_NORMAL);
            bkgdset(' ');
            if (!alt_screen) {
                erase();
                move(0, 0);
                refresh();
            }
            endwin();
            delscreen(screen);
            if (titles) write_out("\x1b[23;0t");
        }
    }

    // Terminals with a title line set by OSC 2 (xterm and the terminals
    // that follow it, the multiplexers).
    static bool has_title_line(const std::string& term) {
        for (const char* kin : {"xterm", "rxvt", "screen", "tmux", "alacritty", "kitty", "foot", "st-", "vte",
                                "gnome", "konsole", "putty", "wezterm"})
            if (term.rfind(kin, 0) == 0) return true;
        return false;
    }

    static void write_out(const std::string& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            done += size_t(n);
        }
    }

    // The title: the run, the machine menu's keys and, on 24 rows, the row
    // the terminal cannot show with its text.
    void show_title(const Video* v) {
        if (!titles) return;
        std::string t = title_base.empty() ? "qevpc" : title_base;
        t += " - F12 or Ctrl-]: machine menu";
        if (v && view_rows() < Video::ROWS) {
            const int hidden = top == 0 ? Video::ROWS - 1 : 0;
            std::string text;
            for (int c = 0; c < Video::COLS; ++c) {
                const uint8_t ch = v->cell(hidden, c).ch;
                text += ch == 0 ? std::string(" ") : utf8 ? cp437_utf8(ch) : std::string(1, cp437_ascii(ch));
            }
            while (!text.empty() && text.back() == ' ') text.pop_back();
            size_t lead = text.find_first_not_of(' ');
            text = lead == std::string::npos ? "" : text.substr(lead);
            t += " - row " + std::to_string(hidden + 1) + " hidden" + (text.empty() ? "" : ": " + text);
        }
        std::string clean;
        for (char ch : t)
            if (static_cast<unsigned char>(ch) >= 0x20 && ch != 0x7F) clean += ch;
        if (clean == title_shown) return;
        title_shown = clean;
        write_out("\x1b]2;" + clean + "\x07");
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
        if (!utf8) {
            // No UTF-8: the line-drawing set, else the nearest ASCII.
            chtype g = acs_of(cell.ch);
            if (!g) g = chtype(uint8_t(cp437_ascii(cell.ch)));
            mvaddch(r, c, g | a | COLOR_PAIR(pair));
            return;
        }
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

    // The machine's screen needs 80 columns and 24 of its 25 rows.
    bool fits() const {
        int h, w;
        getmaxyx(stdscr, h, w);
        return h >= Video::ROWS - 1 && w >= Video::COLS;
    }

    int view_rows() const {
        int h, w;
        getmaxyx(stdscr, h, w);
        (void)w;
        return std::min(h, int(Video::ROWS));
    }

    // The first row shown on a terminal of 24 rows: the cursor's row is
    // always in view; otherwise the view follows the program's writes to
    // the first or the last row, and stays where it is for writes to both
    // or neither.
    int choose_top(const Video& v) const {
        if (view_rows() >= Video::ROWS) return 0;
        const Screen& g = v.grid();
        auto row_changed = [&](int r) {
            if (!seen_valid) return true;
            for (int c = 0; c < Video::COLS; ++c) {
                size_t i = size_t(r * Video::COLS + c);
                if (!(seen[i] == g[i])) return true;
            }
            return false;
        };
        const bool first = row_changed(0), last = row_changed(Video::ROWS - 1);
        int t = top;
        if (first && !last) t = 0;
        else if (last && !first) t = 1;
        if (v.cursor_visible()) {
            if (v.cursor_row() <= 0) t = 0;
            else if (v.cursor_row() >= Video::ROWS - 1) t = 1;
        }
        return t;
    }

    void show_too_small() {
        int h, w;
        getmaxyx(stdscr, h, w);
        erase();
        std::string msg = "The machine's screen needs a terminal of at least 80x24; this one is " +
                          std::to_string(w) + "x" + std::to_string(h) +
                          ". Enlarge it to continue (F12 or Ctrl-]: machine menu).";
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

    double cast_time() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - cast_start).count();
    }

    void flush(Machine& m) {
        dirty = false;
        last_flush = std::chrono::steady_clock::now();
        const Video& v = m.video();
        // What the terminal shows from here on, at the moment it shows it.
        if (cast) cast->shown(v, cast_time());
        if (!fits()) {
            if (!too_small) {
                too_small = true;
                show_too_small();
                show_title(nullptr);
            }
            return;
        }
        if (too_small) {
            too_small = false;
            erase();
            shown_valid = false;
        }
        bool mono = v.monochrome();
        if (v.mode() != shown_mode) {
            shown_mode = v.mode();
            shown_valid = false;
        }
        const int t = choose_top(v);
        if (t != top) {
            top = t;
            shown_valid = false;
        }
        const int rows = view_rows();
        const Screen& g = v.grid();
        for (int r = top; r < top + rows && r < Video::ROWS; ++r) {
            for (int c = 0; c < Video::COLS; ++c) {
                size_t i = size_t(r * Video::COLS + c);
                if (shown_valid && shown[i] == g[i]) continue;
                draw_cell(r - top, c, g[i], mono);
                shown[i] = g[i];
            }
        }
        shown_valid = true;
        seen = g;
        seen_valid = true;
        int row = v.cursor_row(), col = v.cursor_col();
        if (v.cursor_visible() && row >= top && row < top + rows && col < Video::COLS) {
            int height = (v.cursor_end() & 0x1F) - (v.cursor_start() & 0x1F);
            set_cursor_state(height >= 3 ? 2 : 1);
            move(row - top, col);
        } else {
            set_cursor_state(0);
            move(std::clamp(row - top, 0, rows - 1), std::min(col, Video::COLS - 1));
        }
        refresh();
        show_title(&v);
    }

    // The next flush draws every cell afresh on a cleared terminal (a box
    // of the machine menu was over the screen).
    void invalidate() {
        touchwin(stdscr);
        clearok(curscr, TRUE);
        shown_valid = false;
        dirty = true;
    }

    void redraw_all(Machine& m) {
        invalidate();
        flush(m);
    }

    // The terminal changed size (SIGWINCH): the library learns the new
    // size, and the screen is drawn afresh.
    bool take_resize() {
        if (!g_resized.exchange(false)) return false;
        struct winsize ws {};
        if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0)
            resizeterm(ws.ws_row, ws.ws_col);
        return true;
    }

    // Reads what the terminal sent, waiting up to `timeout_ms` for the
    // first byte (and, while the decoder holds an unfinished sequence, up to
    // its delay for the rest).  True when events are waiting; false on a
    // timeout, a resize (`resized` set) or a signal.
    bool read_input(int timeout_ms, bool& resized) {
        while (events.empty()) {
            if (take_resize()) {
                resized = true;
                return false;
            }
            check_stop_signal();
            int wait = decoder.pending() ? decoder.wait_ms() : timeout_ms;
            pollfd p{STDIN_FILENO, POLLIN, 0};
            int rc = ::poll(&p, 1, wait);
            if (rc < 0) {
                if (errno == EINTR) continue;  // a signal: resize or stop, looked at above
                throw MachineError(std::string("cannot read the terminal: ") + std::strerror(errno));
            }
            std::vector<TermKey> out;
            if (rc == 0) {
                if (!decoder.pending()) return false;
                decoder.expire(out);
            } else {
                char buf[256];
                ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
                if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
                if (n <= 0) {
                    // The terminal went away (hang-up): end as a stop.
                    request_stop(SIGHUP);
                    check_stop_signal();
                }
                decoder.feed(std::string_view(buf, size_t(n)), out);
            }
            for (const TermKey& k : out) events.push_back(k);
            if (rc == 0 && events.empty()) return false;
        }
        return true;
    }

    // The next key of the machine menu (blocking); redraws on a resize.
    TermKey menu_key(Machine& m, const std::function<void()>& redraw) {
        while (true) {
            bool resized = false;
            if (read_input(200, resized)) {
                TermKey k = events.front();
                events.pop_front();
                return k;
            }
            if (resized) {
                redraw_all(m);
                redraw();
            }
        }
    }

    // --- The machine menu (F12, Ctrl-]) -------------------------------------
    // A list in a box over the screen, its keys on its last line; returns
    // the chosen index or -1 (Esc, F12 or Ctrl-] again).
    int choose(Machine& m, const std::string& title, const std::vector<std::string>& items, const std::string& note) {
        static const std::string KEYS = "Up, Down: move   Enter: choose   Esc: back";
        int sel = 0;
        WINDOW* w = nullptr;
        auto draw = [&] {
            if (w) delwin(w);
            touchwin(stdscr);  // what an earlier box covered
            wnoutrefresh(stdscr);
            size_t width = std::max(title.size() + 6, KEYS.size() + 4);
            for (const auto& s : items) width = std::max(width, s.size() + 4);
            width = std::min<size_t>(std::max(width, note.size() + 4), 76);
            int h = int(items.size()) + 5 + (note.empty() ? 0 : 2);
            int lines, cols;
            getmaxyx(stdscr, lines, cols);
            h = std::max(1, std::min(h, lines));
            width = size_t(std::max(8, std::min(int(width), cols)));
            int top_row = std::max(0, (std::min(lines, int(Video::ROWS)) - h) / 2);
            int left = std::max(0, (std::min(cols, int(Video::COLS)) - int(width)) / 2);
            w = newwin(h, int(width), top_row, left);
            if (!w) return;
            werase(w);
            box(w, 0, 0);
            mvwaddnstr(w, 0, 2, (" " + title + " ").c_str(), int(width) - 4);
            for (size_t i = 0; i < items.size(); ++i) {
                if (int(i) == sel) wattron(w, A_REVERSE);
                mvwaddnstr(w, int(i) + 2, 2, items[i].c_str(), int(width) - 4);
                if (int(i) == sel) wattroff(w, A_REVERSE);
            }
            if (!note.empty()) mvwaddnstr(w, h - 4, 2, note.c_str(), int(width) - 4);
            mvwaddnstr(w, h - 2, 2, KEYS.c_str(), int(width) - 4);
            set_cursor_state(0);
            wrefresh(w);
        };
        int result = -1;
        draw();
        while (w) {
            TermKey k = menu_key(m, draw);
            if (k.kind == TermKey::Menu || k.word == hw::key::ESC) break;
            if (k.word == hw::key::UP && sel > 0) --sel;
            else if (k.word == hw::key::DOWN && sel + 1 < int(items.size())) ++sel;
            else if (k.word == hw::key::HOME) sel = 0;
            else if (k.word == hw::key::END) sel = int(items.size()) - 1;
            else if (k.word == hw::key::ENTER) {
                result = sel;
                break;
            }
            draw();
        }
        if (w) delwin(w);
        return result;
    }

    // The machine directory's own files are recorded by their relative name.
    std::string script_path(Machine& m, const std::filesystem::path& p) {
        std::error_code ec;
        std::filesystem::path rel = std::filesystem::relative(p, m.dir(), ec);
        std::string s = (!ec && !rel.empty() && rel.native().rfind("..", 0) != 0) ? rel.string() : p.string();
        std::string q = "\"";
        for (char c : s) {
            if (c == '"' || c == '\\') q += '\\';
            q += c;
        }
        return q + "\"";
    }

    // A step of the recording.  A key the program waited for comes
    // `wait:` seconds (machine time) after the program began to wait, or
    // after the step before if that was later; a key typed while it worked
    // comes `work:` seconds after the key before it, counted in the device
    // time the work took (not the host's own time drawing and computing,
    // which a headless run does not spend), so that the replay gives the
    // key at the same point of the work.
    void record(Machine& m, const std::string& step, bool waited) {
        if (!recording) return;
        int64_t now = m.clock().now_us(), device = m.clock().advanced_total();
        if (last_step_us < 0) {
            last_step_us = first_us < 0 ? now : first_us;
            last_step_device_us = first_device_us < 0 ? device : first_device_us;
        }
        // A restart (qevpc boot) brings a machine whose clock counts its
        // device time afresh.
        if (device < last_step_device_us) last_step_device_us = 0;
        int64_t from = waited ? std::max(last_step_us, waiting_since_us) : last_step_us;
        double pause = waited ? double(now - from) / 1e6 : double(device - last_step_device_us) / 1e6;
        last_step_us = now;
        last_step_device_us = device;
        char buf[40];
        if (waited && pause >= 0.05) {
            std::snprintf(buf, sizeof buf, "wait:%.2f", pause);
            recorded.push_back(buf);
        } else if (!waited && pause > 0) {
            std::snprintf(buf, sizeof buf, "work:%.6f", pause);
            recorded.push_back(buf);
        }
        recorded.push_back(waited ? step : "now:" + step);
    }

    void note_waiting(Machine& m, bool waits) {
        if (first_us < 0) {
            first_us = m.clock().now_us();
            first_device_us = m.clock().advanced_total();
        }
        // The operator's time counts on the machine's clock while the
        // program waits; while it works, only device time does.
        m.clock().count_host_time(waits);
        if (waits && !program_waits) waiting_since_us = m.clock().now_us();
        program_waits = waits;
    }

    // The machine menu: back to the machine first (a reflex Enter harms
    // nothing), the diskettes, then the reset button and the power switch.
    // However it closes, the terminal shows exactly the machine's screen
    // again: at once, or after a reset at the new machine's first drawing.
    void machine_menu(Machine& m) {
        struct Restore {
            Impl& t;
            bool done = false;
            ~Restore() {
                if (!done) t.invalidate();
            }
        } restore{*this};
        enum Action { Back, Insert, Eject, Reset, PowerOffSwitch };
        std::string note;
        while (true) {
            std::vector<std::string> items{"Back to the machine"};
            std::vector<std::pair<Action, int>> action{{Back, 0}};
            DiskSystem& disks = m.disks();
            for (int d = 0; d < 2; ++d) {
                if (disks.diskette_drive_type(d) == FD_NONE) continue;
                std::string drive = d == 0 ? "A:" : "B:";
                auto in = disks.inserted(d);
                items.push_back("Insert a diskette in " + drive + " (now: " +
                                (in ? in->filename().string() : std::string("empty")) + ")");
                action.push_back({Insert, d});
                if (in) {
                    items.push_back("Eject the diskette from " + drive);
                    action.push_back({Eject, d});
                }
            }
            items.push_back("Reset the machine");
            action.push_back({Reset, 0});
            items.push_back("Power off the machine");
            action.push_back({PowerOffSwitch, 0});
            int pick = choose(m, "Machine", items, note);
            note.clear();
            if (pick < 0 || action[size_t(pick)].first == Back) break;
            const auto [act, d] = action[size_t(pick)];
            if (act == PowerOffSwitch) throw PowerOff();
            if (act == Reset) throw MachineReset();  // the reset button
            std::string drive = d == 0 ? "A:" : "B:";
            // A diskette changed goes straight back to the machine: the
            // program is usually waiting for "press ENTER when ready", and
            // that Enter belongs to the program.
            try {
                if (act == Eject) {
                    disks.eject_diskette(d);
                    record(m, "eject " + drive, true);
                    break;
                } else {
                    std::vector<std::filesystem::path> shelf = disks.shelf();
                    if (shelf.empty()) {
                        note = "The shelf holds no diskette images.";
                        continue;
                    }
                    std::vector<std::string> names;
                    for (const auto& p : shelf) names.push_back(p.filename().string());
                    int img = choose(m, "Shelf: insert in " + drive, names, "");
                    if (img >= 0) {
                        disks.insert_diskette(d, shelf[size_t(img)]);
                        record(m, "insert " + drive + " " + script_path(m, shelf[size_t(img)]), true);
                        break;
                    }
                }
            } catch (const MachineError& e) {
                note = e.what();
            }
        }
        redraw_all(m);
        restore.done = true;
    }

    // Reads what is waiting (or waits up to `timeout_ms`); true when a key
    // went into the BIOS buffer.
    bool read_keys(Machine& m, int timeout_ms) {
        bool any = drain(m);
        if (any) return true;
        bool resized = false;
        read_input(timeout_ms, resized);
        if (resized) redraw_all(m);
        while (!events.empty()) {
            TermKey k = events.front();
            events.pop_front();
            if (k.kind == TermKey::Menu) {
                machine_menu(m);
                continue;
            }
            if (too_small) continue;  // nothing to see: typing would be blind
            if (pending.size() >= 4096) continue;
            pending.push_back(k.word);
            record(m, key_script_name(k.word), program_waits);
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


TerminalConsole::TerminalConsole(const TerminalOptions& o) : impl_(std::make_unique<Impl>(o)) {}
TerminalConsole::~TerminalConsole() = default;

void TerminalConsole::wait_key(Machine& m) {
    impl_->cast = cast_;
    impl_->flush(m);
    impl_->note_waiting(m, true);
    while (!impl_->read_keys(m, 200)) {
        if (impl_->dirty) impl_->flush(m);
    }
    impl_->note_waiting(m, false);
}

void TerminalConsole::poll_key(Machine& m, bool idle) {
    impl_->cast = cast_;
    if (impl_->dirty) impl_->flush(m);
    impl_->note_waiting(m, idle);
    bool got = impl_->read_keys(m, 0);
    if (got) impl_->note_waiting(m, false);
    if (!got && idle) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void TerminalConsole::screen_changed(Machine& m) {
    impl_->cast = cast_;
    impl_->dirty = true;
    check_stop_signal();
    // Long operations that never wait for a key still show their progress.
    if (std::chrono::steady_clock::now() - impl_->last_flush > std::chrono::milliseconds(50)) impl_->flush(m);
}

void TerminalConsole::pausing(Machine& m, double pause_us) {
    impl_->cast = cast_;
    // Before a pause a person can see (or once a frame's time has passed
    // in many short ones): the screen as the program left it.
    if (impl_->dirty && (pause_us >= 20000 || std::chrono::steady_clock::now() - impl_->last_flush >
                                                  std::chrono::milliseconds(33)))
        impl_->flush(m);
}

void TerminalConsole::beep(Machine&, unsigned) {
    ::beep();
}

void TerminalConsole::settle_cast(Machine& m) {
    if (cast_) cast_->settle(m.video(), impl_->cast_time());
}

std::string TerminalConsole::recorded_script() const {
    std::string s;
    for (const std::string& step : impl_->recorded) s += step + "\n";
    return s;
}

}  // namespace pc
