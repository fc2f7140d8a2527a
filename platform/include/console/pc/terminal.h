// The terminal front end (ncurses, wide characters): draws the 80x25 text
// screen with the PC attributes and code page 437 glyphs, sending only the
// cells that changed, and turns the keys typed into BIOS key words.
//
// Keys are read as bytes and decoded by our own table (term_keys.h), so
// every terminal's forms work whatever TERM says.  F12 or Ctrl-] opens the
// machine menu: diskette changes from the machine's shelf, the reset
// button and the power switch (ends the run as PowerOff).  A terminal of
// 24 rows shows 24 of the 25, following the cursor and the program's
// writes, and names the hidden row in its title; a smaller one shows a
// message instead of the screen until it is enlarged.  A terminal that
// cannot place the cursor (TERM=dumb) is refused.  Without a UTF-8 locale the
// code page 437 glyphs are drawn with the terminal's line-drawing set or
// the nearest ASCII character.  SIGINT, SIGTERM and SIGHUP (and the
// terminal going away) end the run as a power-off at the next key wait,
// poll or screen change.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "pc/console.h"

namespace pc {

struct TerminalOptions {
    bool record = false;  // keep the keys typed as a key script
    // The run, for the terminal's title ("qevpc boot DIR"); the title adds
    // the keys of the machine menu (on terminals without a title line they
    // go to standard error once, before the terminal is taken over).
    std::string title;
};

class TerminalConsole : public Console {
public:
    // Takes over the terminal on standard input/output.  Throws
    // MachineError when they are not a terminal.
    explicit TerminalConsole(const TerminalOptions& o = {});
    ~TerminalConsole() override;
    TerminalConsole(const TerminalConsole&) = delete;
    TerminalConsole& operator=(const TerminalConsole&) = delete;

    void wait_key(Machine& m) override;
    void poll_key(Machine& m, bool idle) override;
    void screen_changed(Machine& m) override;
    void pausing(Machine& m, double pause_us) override;
    void beep(Machine& m, unsigned ms) override;
    void settle_cast(Machine& m) override;

    // With `record`: the keys typed so far as a key script that a headless
    // run replays (keys read while the program waited as key steps, keys
    // typed ahead during its work as now: steps, pauses as wait: steps,
    // diskette changes as insert/eject).
    std::string recorded_script() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// The nearest ASCII character of a code page 437 glyph (terminals
// without UTF-8 and without a line-drawing set).
char cp437_ascii(uint8_t ch);

}  // namespace pc
