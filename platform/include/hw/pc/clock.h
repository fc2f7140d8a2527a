// The machine clock: the civil date and time the battery-backed clock
// shows, in microseconds since 1970-01-01 00:00 of the machine's own wall
// clock (no time zone: the clock holds local time as a PC does).
//
// Interactive: runs with host time from its start value.  Headless: a
// virtual clock that stands still except through advance() (script waits,
// simulated device time), so every headless run is repeatable.  Both modes
// take advance() for device time.
//
// The BIOS tick counter (int 1Ah 00h) derives from the same clock: ticks
// since midnight at 1193180/65536 Hz (about 18.2065 per second).
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>

namespace pc {

enum class ClockMode { Interactive, Headless };

struct CivilTime {
    int year = 1970, month = 1, day = 1;  // month 1-12, day 1-31
    int hour = 0, minute = 0, second = 0;
    int64_t micro = 0;                    // 0-999999
};

// Conversions; out-of-range fields are carried over (second 60 is the
// next minute, month 13 the next year's January, day 0 the previous
// month's last day) so every field combination names a moment.
int64_t civil_to_us(const CivilTime& t);
CivilTime us_to_civil(int64_t us);
int day_of_week(int64_t us);  // 1 = Sunday ... 7 = Saturday

// The host's local date and time now.
int64_t host_local_now_us();

constexpr int64_t US_PER_SECOND = 1'000'000;
constexpr int64_t US_PER_DAY = 86'400 * US_PER_SECOND;
constexpr uint32_t TICKS_PER_DAY = 0x1800B0;

class Clock {
public:
    Clock(ClockMode mode, int64_t start_us);
    ClockMode mode() const { return mode_; }

    int64_t now_us() const;
    CivilTime now() const { return us_to_civil(now_us()); }
    // Moves the clock on (device time, script waits); negative is ignored.
    void advance(int64_t us);
    void advance_seconds(double s) { advance(int64_t(s * 1e6)); }
    // Pacing of device time (`--speed`): 0 runs device time as fast as the
    // host can (the default); 1 lets every advance() take as long on the
    // wall clock as it stands for (a disk rotation, a seek, a wait); N
    // takes 1/N of it.  Interactive clocks then count the wall time spent
    // in the pause as part of the advance, so the machine's time still
    // moves by exactly the amount advanced.
    void set_pace(double factor);
    double pace() const { return pace_; }
    // Called with the pause's length (microseconds of the wall clock)
    // before a paced pause sleeps: the front end shows what the program
    // drew before the wall clock stands for device time.  Empty: nothing.
    void set_before_pause(std::function<void(double)> f) { before_pause_ = std::move(f); }
    // All the time advance() was given so far (device time and script
    // waits, without the host's own time): what a headless run of the same
    // work would have spent.
    int64_t advanced_total() const { return advanced_total_; }

    // Interactive: whether host time counts (the default).  The terminal
    // counts it only while the program waits for the operator; while the
    // program works, the clock moves by device time alone, as a headless
    // clock does, so a recorded session replays headless to the same point
    // of a long operation.  Headless clocks ignore it.
    void count_host_time(bool on);

    // Sets the date and time (the clock chip's registers were written).
    void set(int64_t us);

    // BIOS time of day.
    uint32_t bios_ticks() const;
    void set_bios_ticks(uint32_t ticks);
    // True once when midnight has passed since the previous call (the
    // int 1Ah 00h midnight flag).
    bool take_midnight_flag();

private:
    ClockMode mode_;
    int64_t start_us_;
    std::chrono::steady_clock::time_point host_start_;
    int64_t advanced_ = 0;
    int64_t tick_offset_ = 0;  // set by int 1Ah 01h, in ticks
    int64_t last_day_;
    double pace_ = 0;
    int64_t advanced_total_ = 0;
    bool host_held_ = false;    // interactive: host time not counted now
    int64_t host_held_us_ = 0;  // host time counted before the current hold
    double owed_us_ = 0;  // paced device time not yet slept
    std::function<void(double)> before_pause_;
    bool in_pause_hook_ = false;
    void pay_pace();
};

}  // namespace pc
