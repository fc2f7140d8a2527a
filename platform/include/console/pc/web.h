// The browser page's front end: the machine runs inside the page's one
// thread, so it must hand the browser its turn often enough for the page to
// draw, take keys and save, and seldom enough not to lose its speed (a turn
// costs milliseconds, a key microseconds).
//
// The rules it keeps:
// - A program that waits for a key that is not there hands the browser its
//   turn until one comes (or an action), never spinning.
// - Working, it hands it over when WORK_SLICE_MS of the page's time have
//   passed since the last turn, and only at its own calls (a poll, a screen
//   change, a beep, the machine's note of disk and file work): never once
//   per key or per port access.  Keys typed
//   meanwhile all go into the BIOS buffer at the next turn.
// - The speed (1 real time, N times real time, 0 as fast as it can) paces
//   device time against the page's clock at the same calls: ahead of the
//   page's time, it waits out the difference as a turn.
// - The page's actions (power off, reset, a diskette change) are taken after
//   each turn: power off and reset unwind the run as PowerOff and
//   MachineReset do everywhere, a diskette change goes through the disk
//   system's own checks and its refusal back to the page.
// The page side (the browser's event loop and clock, its key queue and
// actions, drawing) is the Page interface; the web entry implements it with
// the page's functions, and tests with a scripted one.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

#include "pc/console.h"

namespace pc {

// An action of the page's machine bar, taken by the running machine.
struct PageAction {
    enum Kind { None, PowerOff, Reset, Insert, Eject } kind = None;
    int drive = 0;                // Insert, Eject: 0 = A:, 1 = B:
    std::filesystem::path image;  // Insert
};

class WebConsole : public Console {
public:
    static constexpr double WORK_SLICE_MS = 16;
    // The turn a program waiting for a key takes at a time (the page ends
    // it early when a key or an action comes).
    static constexpr double WAIT_SLICE_MS = 250;
    // The turn a polling loop with nothing to do takes (as the terminal's
    // front end sleeps there).
    static constexpr double IDLE_SLICE_MS = 10;
    // Working at full speed, every this many calls look at the page's clock
    // (a call is microseconds apart, a slice milliseconds).
    static constexpr unsigned WORK_LOOK_EVERY = 16;

    class Page {
    public:
        virtual ~Page() = default;
        // Hands the browser its turn for `ms` (0: once round its event
        // loop); may end early when a key or an action arrives.
        virtual void yield(double ms) = 0;
        // The page's clock, in milliseconds.
        virtual double now_ms() = 0;
        // The next key word typed, or -1 when none waits.
        virtual int next_key() = 0;
        virtual PageAction next_action() = 0;
        // The screen changed since the last call: draw it.
        virtual void draw(Machine& m) = 0;
        // Before each turn: whether the program waits for a key, and how
        // many keys are still in the BIOS buffer.
        virtual void state(bool waiting, size_t buffered) = 0;
        // A diskette change the disk system refused, with its message, or
        // made (the drive's diskette is now what the disk system says).
        virtual void refused(const std::string& message) = 0;
        virtual void diskette_changed(Machine& m, int drive) = 0;
        virtual void beep(unsigned ms) = 0;
    };

    explicit WebConsole(Page& page) : page_(page) {}

    // Device-time pace: 0 as fast as it can, 1 real time, N N times it.
    void set_speed(double factor);
    double speed() const { return speed_; }
    // Turns handed to the browser so far (for tests and benchmarks).
    uint64_t turns() const { return turns_; }

    void wait_key(Machine& m) override;
    void poll_key(Machine& m, bool idle) override;
    void screen_changed(Machine& m) override;
    void beep(Machine& m, unsigned ms) override;
    void working(Machine& m) override { work(m); }

private:
    // The browser's turn: the screen drawn if it changed, the page's state
    // told, then the turn; the keys and actions that came are taken.
    void turn(Machine& m, double ms, bool waiting);
    // Working: a turn when the slice is used up or device time is ahead.
    void work(Machine& m);
    bool take_keys(Machine& m);
    void take_actions(Machine& m);
    // Device time against the page's clock counts from here.
    void restart_pacing(Machine& m);
    Page& page_;
    double speed_ = 0;
    double last_turn_ms_ = -1;
    uint64_t drawn_generation_ = ~uint64_t(0);
    uint64_t turns_ = 0;
    unsigned work_calls_ = 0;
    int pending_key_ = -1;          // taken from the page, not yet in a full BIOS buffer
    double pace_wall_ms_ = 0;       // page time when pacing last started
    int64_t pace_device_us_ = 0;    // device time then
};

}  // namespace pc
