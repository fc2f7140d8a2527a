// The browser page's front end (pc/web.h).
#include "pc/web.h"

#include <algorithm>

#include "pc/clock.h"
#include "pc/disks.h"
#include "pc/events.h"
#include "pc/keyboard.h"
#include "pc/machine.h"
#include "pc/video.h"

namespace pc {

namespace {
// Device time this far ahead of the page's clock is waited out as a turn;
// the browser's timers are not finer.
constexpr double PACE_STEP_MS = 4;
// A page that fell behind (a slow host, a tab in the background) makes up
// no more than this; the rest of the lag is forgiven.
constexpr double PACE_SLACK_MS = 50;
// A turn that waits out device time is no longer than this: the page draws,
// saves and takes the operator's actions in between.
constexpr double PACE_TURN_MAX_MS = 50;
}  // namespace

void WebConsole::set_speed(double factor) {
    speed_ = factor > 0 ? factor : 0;
    pace_wall_ms_ = -1;  // pacing starts afresh at the next call
}

void WebConsole::restart_pacing(Machine& m) {
    pace_wall_ms_ = page_.now_ms();
    pace_device_us_ = m.clock().advanced_total();
}

bool WebConsole::take_keys(Machine& m) {
    bool any = false;
    for (;;) {
        if (pending_key_ < 0) pending_key_ = page_.next_key();
        if (pending_key_ < 0 || !m.keyboard().push(uint16_t(pending_key_))) break;
        pending_key_ = -1;
        any = true;
    }
    return any;
}

void WebConsole::take_actions(Machine& m) {
    for (PageAction a = page_.next_action(); a.kind != PageAction::None; a = page_.next_action()) {
        switch (a.kind) {
        case PageAction::PowerOff: throw PowerOff();
        case PageAction::Reset: throw MachineReset();  // the reset button
        case PageAction::Insert:
        case PageAction::Eject:
            try {
                if (a.kind == PageAction::Insert) m.disks().insert_diskette(a.drive, a.image);
                else m.disks().eject_diskette(a.drive);
                page_.diskette_changed(m, a.drive);
            } catch (const MachineError& e) {
                page_.refused(e.what());
            }
            break;
        case PageAction::None: break;
        }
    }
}

void WebConsole::turn(Machine& m, double ms, bool waiting) {
    if (m.video().generation() != drawn_generation_) {
        drawn_generation_ = m.video().generation();
        page_.draw(m);
    }
    page_.state(waiting, m.keyboard().size());
    page_.yield(ms);
    ++turns_;
    last_turn_ms_ = page_.now_ms();
    take_actions(m);
    take_keys(m);
}

void WebConsole::work(Machine& m) {
    // At full speed the page's clock is looked at on every WORK_LOOK_EVERYth
    // call only: a look costs as much as the work between two calls.
    if (speed_ == 0 && ++work_calls_ % WORK_LOOK_EVERY != 0) return;
    const double now = page_.now_ms();
    if (last_turn_ms_ < 0) last_turn_ms_ = now;
    if (pace_wall_ms_ < 0) restart_pacing(m);
    if (speed_ > 0) {
        const double device_ms = double(m.clock().advanced_total() - pace_device_us_) / 1000.0 / speed_;
        const double ahead = device_ms - (now - pace_wall_ms_);
        if (ahead < -PACE_SLACK_MS) pace_wall_ms_ -= -PACE_SLACK_MS - ahead;
        if (ahead >= PACE_STEP_MS) {
            turn(m, std::min(ahead, PACE_TURN_MAX_MS), false);
            return;
        }
    }
    if (now - last_turn_ms_ >= WORK_SLICE_MS) turn(m, 0, false);
}

void WebConsole::wait_key(Machine& m) {
    // The operator's time counts on the machine's clock while the program
    // waits; while it works, only device time does (as in the terminal).
    m.clock().count_host_time(true);
    take_keys(m);
    while (m.keyboard().empty()) turn(m, WAIT_SLICE_MS, true);
    m.clock().count_host_time(false);
    restart_pacing(m);
}

void WebConsole::poll_key(Machine& m, bool idle) {
    if (take_keys(m)) return;
    if (!idle) {
        work(m);
        return;
    }
    m.clock().count_host_time(true);
    turn(m, IDLE_SLICE_MS, true);
    m.clock().count_host_time(false);
    restart_pacing(m);
}

void WebConsole::screen_changed(Machine& m) { work(m); }

void WebConsole::beep(Machine& m, unsigned ms) {
    page_.beep(ms);
    work(m);
}

}  // namespace pc
