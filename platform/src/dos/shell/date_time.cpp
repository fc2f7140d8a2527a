// DATE and TIME: the date and time DOS keeps (int 21h 2Ah/2Ch), shown and
// set (2Bh/2Dh, which set the clock chip through the BIOS).  Without a new
// value on the command line they show the current one and ask for a new
// one; Enter keeps it, a value that names no date or time is refused and
// asked for again.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "dos/shell/commands.h"
#include "dos/shell/text.h"
#include "pc/machine.h"

namespace pc::cmd {

namespace {

// The numbers of a typed date or time, separated by any of `seps`; false
// for anything else (a letter, two separators in a row, too many parts).
bool numbers(const std::string& text, const char* seps, size_t most, std::vector<int>& out) {
    out.clear();
    std::string t = text;
    while (!t.empty() && is_blank(t.back())) t.pop_back();
    size_t i = 0;
    while (i < t.size() && is_blank(t[i])) ++i;
    while (i < t.size()) {
        size_t start = i;
        while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i;
        if (i == start || i - start > 4) return false;
        out.push_back(std::stoi(t.substr(start, i - start)));
        if (i == t.size()) break;
        if (!std::strchr(seps, t[i]) || ++i == t.size()) return false;
    }
    return !out.empty() && out.size() <= most;
}

// Sets the date from "mm-dd-yy" ("/" or "." also separate; a year of two
// digits is 19yy, of four 1980-2099).
bool set_date(Shell& sh, const std::string& text) {
    std::vector<int> n;
    if (!numbers(text, "-/.", 3, n) || n.size() != 3) return false;
    int year = n[2] < 100 ? 1900 + n[2] : n[2];
    Regs r;
    r.ax = 0x2B00;
    r.cx = uint16_t(year);
    r.set_dh(uint8_t(n[0] > 255 ? 0 : n[0]));
    r.set_dl(uint8_t(n[1] > 255 ? 0 : n[1]));
    sh.machine().interrupt(0x21, r);
    return r.al() == 0;
}

// Sets the time from "hh[:mm[:ss[.cc]]]" (":" or "." separate); the parts
// left out are 0.
bool set_time(Shell& sh, const std::string& text) {
    std::vector<int> n;
    if (!numbers(text, ":.", 4, n)) return false;
    n.resize(4, 0);
    for (int v : n)
        if (v > 255) return false;
    Regs r;
    r.ax = 0x2D00;
    r.set_ch(uint8_t(n[0]));
    r.set_cl(uint8_t(n[1]));
    r.set_dh(uint8_t(n[2]));
    r.set_dl(uint8_t(n[3]));
    sh.machine().interrupt(0x21, r);
    return r.al() == 0;
}

// What DATE and TIME share: the value of the command line, or the current
// one shown and a new one asked for, until one is taken or Enter keeps it.
int ask(Shell& sh, const CommandLine& cl, const char* question, const char* refused,
        bool (*set)(Shell&, const std::string&), void (*show)(Shell&)) {
    std::string value = cl.tail;
    while (!value.empty() && is_blank(value.front())) value.erase(value.begin());
    if (value.empty()) {
        show(sh);
    } else {
        if (set(sh, value)) return 0;
        sh.print(std::string(refused) + "\r\n");
    }
    for (;;) {
        sh.print(question);
        std::string line;
        if (!sh.read_line(line, 40)) return 0;
        while (!line.empty() && is_blank(line.back())) line.pop_back();
        if (line.empty() || set(sh, line)) return 0;
        sh.print(std::string(refused) + "\r\n");
    }
}

void show_date(Shell& sh) {
    static const char* const DAYS[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    Regs r;
    r.ax = 0x2A00;
    sh.machine().interrupt(0x21, r);
    sh.printf("Current date is %s %2d-%02d-%04d\r\n", DAYS[r.al() % 7], r.dh(), r.dl(), r.cx);
}

void show_time(Shell& sh) {
    Regs r;
    r.ax = 0x2C00;
    sh.machine().interrupt(0x21, r);
    sh.printf("Current time is %2d:%02d:%02d.%02d\r\n", r.ch(), r.cl(), r.dh(), r.dl());
}

}  // namespace

int date(Shell& sh, const CommandLine& cl, const Arguments&) {
    return ask(sh, cl, "Enter new date (mm-dd-yy): ", "Invalid date", set_date, show_date);
}

int time(Shell& sh, const CommandLine& cl, const Arguments&) {
    return ask(sh, cl, "Enter new time: ", "Invalid time", set_time, show_time);
}

}  // namespace pc::cmd
