// terminal.so: the terminal front end (pc::TerminalConsole, curses).
#include "front_end_module.h"

namespace {

pc::Console* open(const pc::TerminalOptions& o) { return new pc::TerminalConsole(o); }

std::string recorded_script(const pc::Console& c) {
    const auto* t = dynamic_cast<const pc::TerminalConsole*>(&c);
    return t ? t->recorded_script() : std::string();
}

}  // namespace

extern "C" const qevpc::modules::TerminalModule qevpc_terminal_module{QEVPC_MODULE_BUILD, open, recorded_script};
