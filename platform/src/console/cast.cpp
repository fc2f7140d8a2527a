#include "pc/cast.h"

#include <cstdio>
#include <ctime>
#include <algorithm>
#include <ostream>

namespace pc {

namespace {

constexpr double FRAME_PERIOD = 1.0 / 30;

// PC colour number -> ANSI colour number (the order of red and blue differs).
constexpr int ANSI_OF_PC[8] = {0, 4, 2, 6, 1, 5, 3, 7};

std::string json_string(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

}  // namespace

std::string ansi_sgr(uint8_t attr, bool monochrome) {
    std::string s = "0";
    if (monochrome) {
        uint8_t fg = attr & 7, bg = (attr >> 4) & 7;
        if (attr & 0x08) s += ";1";
        if (bg == 7 && fg == 0) s += ";7";
        else if (fg == 1 && bg == 0) s += ";4";
        else if (fg == 0 && bg == 0) s += ";8";
        return s;
    }
    int fg = attr & 0x0F, bg = (attr >> 4) & 7;
    s += ";" + std::to_string((fg & 8 ? 90 : 30) + ANSI_OF_PC[fg & 7]);
    s += ";" + std::to_string(40 + ANSI_OF_PC[bg]);
    return s;
}

ScreenCast::ScreenCast(std::ostream& out, const std::string& title) : out_(out) {
    out_ << "{\"version\": 2, \"width\": " << Video::COLS << ", \"height\": " << Video::ROWS
         << ", \"timestamp\": " << long(std::time(nullptr)) << ", \"env\": {\"TERM\": \"xterm-256color\"}";
    if (!title.empty()) out_ << ", \"title\": " << json_string(title);
    out_ << "}\n";
}

std::string ScreenCast::ansi_update(const std::optional<Screen>& from, const Video& v) {
    std::string s;
    if (!from) s += "\x1b[0m\x1b[2J\x1b[H";
    const Screen& g = v.grid();
    bool mono = v.monochrome();
    int at_row = -1, at_col = -1;  // where the terminal's cursor is after the last glyph
    int attr = -1;
    for (int r = 0; r < Video::ROWS; ++r) {
        for (int c = 0; c < Video::COLS; ++c) {
            size_t i = size_t(r * Video::COLS + c);
            if (from && (*from)[i] == g[i]) continue;
            if (r != at_row || c != at_col) s += "\x1b[" + std::to_string(r + 1) + ";" + std::to_string(c + 1) + "H";
            if (g[i].attr != attr) {
                attr = g[i].attr;
                s += "\x1b[" + ansi_sgr(uint8_t(attr), mono) + "m";
            }
            s += cp437_utf8(g[i].ch);
            at_row = r;
            at_col = c + 1;
        }
    }
    return s;
}

void ScreenCast::frame(const Video& v, double t) {
    std::string s = ansi_update(shown_, v);
    int row = std::min(v.cursor_row(), Video::ROWS - 1), col = std::min(v.cursor_col(), Video::COLS - 1);
    bool visible = v.cursor_visible();
    if (!s.empty() || row != cursor_row_ || col != cursor_col_)
        s += "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(col + 1) + "H";
    if (visible != cursor_visible_ || !shown_) s += visible ? "\x1b[?25h" : "\x1b[?25l";
    shown_ = v.grid();
    cursor_row_ = row;
    cursor_col_ = col;
    cursor_visible_ = visible;
    last_t_ = t;
    pending_ = false;
    if (s.empty()) return;
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%.6f", t);
    out_ << "[" << stamp << ", \"o\", " << json_string(s) << "]\n";
    out_.flush();
}

void ScreenCast::changed(const Video& v, double t) {
    if (shown_ && t - last_t_ < FRAME_PERIOD) {
        pending_ = true;
        return;
    }
    frame(v, t);
}

void ScreenCast::settle(const Video& v, double t) {
    if (pending_ || !shown_) frame(v, t);
}

}  // namespace pc
