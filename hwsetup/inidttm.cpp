// Time and date: the typed text is checked character by character, the
// clock chip is put into BCD 24-hour mode with the alarms cleared, and the
// BIOS time-of-day service sets the new time or date.
#include "inidttm.h"

#include "clock.h"
#include "editcmos.h"
#include "pc/api.h"
#include "pc/hw/cmos.h"
#include "setup.h"
#include "show.h"
#include "utils.h"

namespace hwsetup {

using namespace pc::hw;
using namespace utils;

namespace {

const unsigned char days[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Turns the digit at *cp into its value in place and returns it.
int take_digit(char* cp) {
    *cp = char(*cp - '0');
    return *cp;
}

// Status A: 32.768 kHz time base, 1024 Hz rate; status B: 24-hour, BCD,
// no interrupts; alarms and weekday cleared.
void clock_mode() {
    State& s = state();
    s.cmos_update = 1;
    write_cmos(RTC_STATUS_A, RTC_A_DEFAULT);
    write_cmos(RTC_STATUS_B, RTC_B_DEFAULT);
    write_cmos(RTC_SECONDS_ALARM, 0);
    write_cmos(RTC_MINUTES_ALARM, 0);
    write_cmos(RTC_HOURS_ALARM, 0);
    write_cmos(RTC_DAY_OF_WEEK, 0);
}

void refresh_clock() { clock(1, 46, 2); }

}  // namespace

int process_time(char* cp) {
    // Hours: one or two digits, 0-23.
    if (!is_digit(*cp)) return 1;
    int tens = 0;
    int units = take_digit(cp++);
    if (is_digit(*cp)) {
        if (units > 2) return 1;
        if (units == 2 && *cp > '3') return 1;
        tens = units;
        units = take_digit(cp++);
    }
    if (*cp != ':') return 1;
    ++cp;
    // Minutes: one or two digits, 0-59.
    if (!is_digit(*cp)) return 1;
    int min_tens = 0;
    int min_units = take_digit(cp++);
    if (is_digit(*cp)) {
        if (min_units > 5) return 1;
        min_tens = min_units;
        min_units = take_digit(cp++);
    }
    // Optional AM or PM marker.
    int half = 0;  // 'A' or 'P'
    if (*cp != 0) {
        while (*cp == ' ') ++cp;
        if (*cp == 'A' || *cp == 'a')
            half = 'A';
        else if (*cp == 'P' || *cp == 'p')
            half = 'P';
        else if (*cp != 0)
            return 1;
    }
    int hours = tens * 10 + units;
    if (half != 0) {
        if (hours > 12) return 1;
        // Twelve o'clock PM is noon, twelve o'clock AM midnight.
        if (half == 'P' && hours != 12) hours += 12;
        if (half == 'A' && hours == 12) hours = 0;
    }
    if (hours == 24) hours = 0;
    const int minutes = min_tens * 10 + min_units;

    clock_mode();
    pc::Regs r;
    r.ax = 0x0300;
    r.cx = uint16_t((((hours / 10) << 4 | (hours % 10)) << 8) | ((minutes / 10) << 4 | (minutes % 10)));
    r.dx = 0;
    pc::int86(0x1A, r);
    return 0;
}

int process_date(char* cp) {
    // Month: one or two digits, 1-12.
    if (!is_digit(*cp)) return 1;
    int month = take_digit(cp++);
    if (is_digit(*cp)) {
        if (month > 1) return 1;
        if (month == 1 && *cp > '2') return 1;
        month = month * 10 + take_digit(cp++);
    }
    if (*cp != '/') return 1;
    ++cp;
    // Day: one or two digits, within the month's longest.
    if (!is_digit(*cp)) return 1;
    int day = take_digit(cp++);
    if (is_digit(*cp)) {
        if (day > 3) return 1;
        if (day == 3 && *cp > '1') return 1;
        day = day * 10 + take_digit(cp++);
    }
    if (month == 0 || day > days[month - 1]) return 1;
    if (*cp != '/') return 1;
    ++cp;
    // Century 19 or 20, then the year within it (1980 to 2099).
    if (!is_digit(cp[0]) || !is_digit(cp[1])) return 1;
    if (cp[0] != '1' && cp[0] != '2') return 1;
    const int century = take_digit(cp) * 10 + take_digit(cp + 1);
    if (century != 19 && century != 20) return 1;
    cp += 2;
    if (!is_digit(cp[0]) || !is_digit(cp[1])) return 1;
    const int year = take_digit(cp) * 10 + take_digit(cp + 1);
    if (century == 19 && year < 80) return 1;
    if (month == 2 && day == 29 && year % 4 != 0) return 1;
    if (month == 0 || day == 0) return 1;

    auto bcd = [](int v) { return uint8_t(((v / 10) << 4) | (v % 10)); };
    clock_mode();
    pc::Regs r;
    r.ax = 0x0500;
    r.cx = uint16_t((bcd(century) << 8) | bcd(year));
    r.dx = uint16_t((bcd(month) << 8) | bcd(day));
    pc::int86(0x1A, r);
    return 0;
}

void input_time() {
    static const PromptLine prompt[] = {{18, 25, "Enter the current time (hh:mm)"}};
    typed_value(prompt, 1, 19, 35, " Invalid time - Press any key ", 20, 25, process_time,
                refresh_clock);
}

void input_date() {
    static const PromptLine prompt[] = {{18, 23, "Enter the current date (mm/dd/yyyy)"}};
    typed_value(prompt, 1, 19, 34, " Invalid date - Press any key ", 20, 25, process_date,
                show_date);
}

}  // namespace hwsetup
