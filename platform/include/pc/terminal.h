// The terminal front end (ncurses, wide characters): draws the 80x25 text
// screen with the PC attributes and code page 437 glyphs, sending only the
// cells that changed, and turns the keys typed into BIOS key words.
//
// F12 opens the machine menu: power off (ends the run as PowerOff) and
// diskette changes from the machine's shelf.  A terminal smaller than
// 80x25 shows a message instead of the screen until it is enlarged.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>

#include "pc/console.h"

namespace pc {

class TerminalConsole : public Console {
public:
    // Takes over the terminal on standard input/output.  Throws
    // MachineError when they are not a terminal.
    TerminalConsole();
    ~TerminalConsole() override;
    TerminalConsole(const TerminalConsole&) = delete;
    TerminalConsole& operator=(const TerminalConsole&) = delete;

    void wait_key(Machine& m) override;
    void poll_key(Machine& m, bool idle) override;
    void screen_changed(Machine& m) override;
    void beep(Machine& m, unsigned ms) override;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// The BIOS key word for what the terminal library read: a function-key
// code (`is_key_code`, the library's KEY_* values) or a character.  Empty
// for keys the PC keyboard has no word for.  F12 is not mapped here: it
// belongs to the machine menu.
std::optional<uint16_t> terminal_key_word(uint32_t code, bool is_key_code);

}  // namespace pc
