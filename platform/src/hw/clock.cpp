#include "pc/clock.h"

#include <algorithm>
#include <ctime>
#include <thread>

#include "pc/stop.h"

namespace pc {

namespace {
// Days since 1970-01-01 of a proleptic Gregorian date (any month and day
// values; the year is carried from the month first).
int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
    y += (m - 1 >= 0 ? (m - 1) / 12 : (m - 12) / 12);
    m = ((m - 1) % 12 + 12) % 12 + 1;
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void civil_from_days(int64_t z, int& year, int& month, int& day) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t y = yoe + era * 400;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    day = int(doy - (153 * mp + 2) / 5 + 1);
    month = int(mp < 10 ? mp + 3 : mp - 9);
    year = int(y + (month <= 2));
}

int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
}  // namespace

int64_t civil_to_us(const CivilTime& t) {
    int64_t days = days_from_civil(t.year, t.month, t.day);
    int64_t secs = days * 86400 + int64_t(t.hour) * 3600 + int64_t(t.minute) * 60 + t.second;
    return secs * US_PER_SECOND + t.micro;
}

CivilTime us_to_civil(int64_t us) {
    CivilTime t;
    int64_t days = floor_div(us, US_PER_DAY);
    int64_t rest = us - days * US_PER_DAY;
    civil_from_days(days, t.year, t.month, t.day);
    int64_t secs = rest / US_PER_SECOND;
    t.micro = rest % US_PER_SECOND;
    t.hour = int(secs / 3600);
    t.minute = int(secs / 60 % 60);
    t.second = int(secs % 60);
    return t;
}

int day_of_week(int64_t us) {
    int64_t days = floor_div(us, US_PER_DAY);
    // 1970-01-01 was a Thursday (5 counting Sunday as 1).
    return int(((days + 4) % 7 + 7) % 7) + 1;
}

int64_t host_local_now_us() {
    auto now = std::chrono::system_clock::now();
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
    std::time_t secs = std::time_t(floor_div(us, US_PER_SECOND));
    std::tm lt{};
    localtime_r(&secs, &lt);
    CivilTime t;
    t.year = lt.tm_year + 1900;
    t.month = lt.tm_mon + 1;
    t.day = lt.tm_mday;
    t.hour = lt.tm_hour;
    t.minute = lt.tm_min;
    t.second = lt.tm_sec;
    t.micro = us - int64_t(secs) * US_PER_SECOND;
    return civil_to_us(t);
}

Clock::Clock(ClockMode mode, int64_t start_us)
    : mode_(mode), start_us_(start_us), host_start_(std::chrono::steady_clock::now()) {
    last_day_ = floor_div(now_us(), US_PER_DAY);
}

int64_t Clock::now_us() const {
    int64_t t = start_us_ + advanced_;
    if (mode_ == ClockMode::Interactive) {
        t += host_held_us_;
        if (!host_held_)
            t += std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - host_start_)
                     .count();
    }
    return t;
}

void Clock::count_host_time(bool on) {
    if (mode_ != ClockMode::Interactive || on == !host_held_) return;
    auto now = std::chrono::steady_clock::now();
    if (on) {
        host_start_ = now;  // counting again from here
    } else {
        host_held_us_ += std::chrono::duration_cast<std::chrono::microseconds>(now - host_start_).count();
    }
    host_held_ = !on;
}

void Clock::advance(int64_t us) {
    if (us <= 0) return;
    advanced_total_ += us;
    if (pace_ <= 0) {
        advanced_ += us;
        return;
    }
    owed_us_ += double(us) / pace_;
    // An interactive clock counting host time: the part of the advance that
    // the pause covers is already counted by it.
    advanced_ += (mode_ == ClockMode::Interactive && !host_held_) ? us - int64_t(double(us) / pace_) : us;
    // Small advances (a port access) are gathered into pauses the host can
    // keep.
    if (owed_us_ >= 2000) pay_pace();
}

void Clock::pay_pace() {
    if (before_pause_ && !in_pause_hook_) {
        // Once at a time: what the hook draws may itself advance the clock.
        in_pause_hook_ = true;
        struct Release {
            bool& held;
            ~Release() { held = false; }
        } release{in_pause_hook_};
        before_pause_(owed_us_);
    }
    // In slices, so that a stop signal ends a long pause at once (the
    // front end then ends the run).
    while (owed_us_ > 0 && stop_signal() == 0) {
        auto begin = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::microseconds(std::min<int64_t>(int64_t(owed_us_), 100000)));
        auto slept = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - begin);
        owed_us_ -= double(slept.count());
    }
    if (stop_signal() != 0) owed_us_ = 0;
    // Oversleeping is paid back by the next pauses, but never by more
    // than a short while (a host stalled for seconds is not made up for).
    if (owed_us_ < -50000) owed_us_ = -50000;
}

void Clock::set_pace(double factor) {
    pace_ = factor > 0 ? factor : 0;
    owed_us_ = 0;
}

void Clock::set(int64_t us) {
    start_us_ = us;
    advanced_ = 0;
    host_held_us_ = 0;
    host_start_ = std::chrono::steady_clock::now();
    last_day_ = floor_div(us, US_PER_DAY);
}

uint32_t Clock::bios_ticks() const {
    int64_t us = now_us();
    int64_t in_day = us - floor_div(us, US_PER_DAY) * US_PER_DAY;
    // 1193180 / 65536 ticks per second.
    int64_t ticks = int64_t((__int128(in_day) * 1193180) / (int64_t(65536) * US_PER_SECOND));
    // The counter rolls over at 0x1800B0, a little short of the day's
    // 1573040.04 periods: the last few milliseconds stay on the last tick.
    if (ticks >= TICKS_PER_DAY) ticks = TICKS_PER_DAY - 1;
    ticks = ((ticks + tick_offset_) % TICKS_PER_DAY + TICKS_PER_DAY) % TICKS_PER_DAY;
    return uint32_t(ticks);
}

void Clock::set_bios_ticks(uint32_t ticks) {
    tick_offset_ = 0;
    tick_offset_ = int64_t(ticks % TICKS_PER_DAY) - int64_t(bios_ticks());
}

bool Clock::take_midnight_flag() {
    int64_t day = floor_div(now_us(), US_PER_DAY);
    bool passed = day > last_day_;
    last_day_ = day;
    return passed;
}

}  // namespace pc
