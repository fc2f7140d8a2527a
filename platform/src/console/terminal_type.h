// What the terminal database says of a terminal type, asked before the
// terminal front end starts the curses library on it.
#pragma once

namespace pc {

enum class TerminalType {
    Unknown,         // not in the terminal database
    NoCursorMotion,  // cannot place the cursor (TERM=dumb): it would draw on one line
    Usable,
};

TerminalType look_up_terminal(const char* name);

}  // namespace pc
