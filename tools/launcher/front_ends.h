// The terminal front end and the PNG pictures as the launcher reaches them.
// Linked into the executable (the build tree's default), or, in the
// package build (QEVPC_FRONT_END_MODULES), loaded from modules beside the
// installed executable (<bin>/../lib/qevpc/terminal.so and picture.so) the
// first time a terminal run or a picture needs them, so that every other
// run starts without mapping curses, libpng and zlib.  Either way a module
// that cannot be loaded is a MachineError naming its file.
#pragma once
#include <filesystem>
#include <memory>
#include <string>

#include "pc/console.h"
#include "pc/picture.h"
#include "pc/terminal.h"

namespace qevpc {

// The terminal front end on standard input/output (pc::TerminalConsole).
std::unique_ptr<pc::Console> open_terminal_console(const pc::TerminalOptions& o);

// The keys a terminal console recorded (pc::TerminalConsole::recorded_script);
// "" for any other front end.
std::string terminal_recorded_script(const pc::Console& c);

// pc::write_screen_png with the standard font.
void write_picture_png(const std::filesystem::path& file, const pc::ScreenPicture& p);

}  // namespace qevpc
