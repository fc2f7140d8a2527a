// The terminal's description looked up before the curses library takes the
// terminal. Kept apart from terminal.cpp: <term.h> defines every capability
// name (lines, columns, ...) as a macro.
#include "terminal_type.h"

#include <unistd.h>

#include <ncursesw/curses.h>
#include <ncursesw/term.h>

namespace pc {

TerminalType look_up_terminal(const char* name) {
    int found = 0;
    // A name the database does not hold allocates nothing here, where a
    // failed newterm keeps what it allocated.
    if (setupterm(name, STDOUT_FILENO, &found) != OK) return TerminalType::Unknown;
    const char* cup = tigetstr("cup");
    const bool places_cursor = cup && cup != reinterpret_cast<const char*>(-1) && *cup;
    del_curterm(cur_term);
    return places_cursor ? TerminalType::Usable : TerminalType::NoCursorMotion;
}

}  // namespace pc
