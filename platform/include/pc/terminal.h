// The terminal front end (ncurses, wide characters): draws the 80x25 text
// screen with the PC attributes and code page 437 glyphs, sending only the
// cells that changed, and turns the keys typed into BIOS key words.
//
// Keys are read as bytes and decoded by our own table (term_keys.h), so
// every terminal's forms work whatever TERM says.  F12 or Ctrl-] opens the
// machine menu: power off (ends the run as PowerOff) and diskette changes
// from the machine's shelf.  A terminal smaller than 80x25 shows a message
// instead of the screen until it is enlarged.  Without a UTF-8 locale the
// code page 437 glyphs are drawn with the terminal's line-drawing set or
// the nearest ASCII character.  SIGINT, SIGTERM and SIGHUP (and the
// terminal going away) end the run as a power-off at the next key wait,
// poll or screen change.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>

#include "pc/console.h"

namespace pc {

struct TerminalOptions {
    bool record = false;  // keep the keys typed as a key script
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
