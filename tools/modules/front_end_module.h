// What a front-end module (terminal.so, picture.so) offers the executable
// that loads it: one table of entries under a C name, checked against the
// build it came from.  The module's own calls into the machine go to the
// executable's exported symbols.
#pragma once
#include <filesystem>
#include <string>

#include "pc/console.h"
#include "pc/picture.h"
#include "pc/terminal.h"
#include "version.h"

// The build a module and its executable come from.
#define QEVPC_MODULE_BUILD QEVPC_VERSION " " QEVPC_COMMIT

namespace qevpc::modules {

struct TerminalModule {
    const char* build;  // QEVPC_MODULE_BUILD of the module
    pc::Console* (*open)(const pc::TerminalOptions& o);  // throws MachineError
    std::string (*recorded_script)(const pc::Console& c);  // "" when not its console
};

struct PictureModule {
    const char* build;
    void (*write_png)(const std::filesystem::path& file, const pc::ScreenPicture& p);  // throws MachineError
};

}  // namespace qevpc::modules

extern "C" {
extern const qevpc::modules::TerminalModule qevpc_terminal_module;
extern const qevpc::modules::PictureModule qevpc_picture_module;
}
