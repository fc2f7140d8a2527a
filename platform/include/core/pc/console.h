// The front end of a machine: the terminal (ncurses), a headless key
// script, or the browser page.  The keyboard BIOS calls it whenever the program waits for the
// operator; the video BIOS tells it when the screen changed.
#pragma once
#include <cstdint>

namespace pc {

class Machine;
class ScreenCast;

class Console {
public:
    virtual ~Console() = default;

    // The program blocks on a key (int 16h 00h) and the BIOS key buffer is
    // empty: put at least one key into machine.keyboard(), advancing the
    // clock as the operator's time passes.  Headless: runs script steps up
    // to and including the next key; throws ScriptEnd when none is left.
    virtual void wait_key(Machine& m) = 0;

    // The program polls (int 16h 01h), the buffer is empty and, since the
    // previous poll, nothing but the clock happened (`idle`), or work went
    // on (`!idle`).  Terminal: pick up typed keys without blocking (and
    // sleep a little when idle, so a polling loop does not spin).  Headless:
    // when idle, run script steps up to the next key (or ScriptEnd); when
    // not idle, do nothing, so a long operation runs on untouched.
    virtual void poll_key(Machine& m, bool idle) = 0;

    // The screen (video().grid) changed; a terminal redraws what changed.
    virtual void screen_changed(Machine& m) = 0;

    // A paced run (`--speed`) is about to spend `pause_us` of device time
    // on the wall clock: a terminal shows what the program drew so far, so
    // that the work's screens stand while the work takes its time.
    virtual void pausing(Machine&, double pause_us) { (void)pause_us; }

    // The speaker sounded; `ms` of simulated time.
    virtual void beep(Machine& m, unsigned ms) = 0;

    // The machine works (disk transfers, file I/O: Machine::note_activity)
    // without polling for keys or drawing.  A front end that shares its
    // thread with a host's event loop (the browser page) takes its turns
    // here too; the others need not.
    virtual void working(Machine&) {}

    // A recording of the session (--cast): the front end hands it the
    // screen changes with its own time line.  Null: none.
    void set_cast(ScreenCast* c) { cast_ = c; }
    // Draws what the cast still holds back (the run ended).
    virtual void settle_cast(Machine&) {}

protected:
    ScreenCast* cast_ = nullptr;
};

}  // namespace pc
