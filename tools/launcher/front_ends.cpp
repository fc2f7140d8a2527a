// The seam between the launcher and the front ends that need a library of
// the host (launcher/front_ends.h): linked, or loaded as modules.
#include "front_ends.h"

#include "pc/events.h"

#if QEVPC_FRONT_END_MODULES
#include <dlfcn.h>

#include "modules/front_end_module.h"
#endif

namespace qevpc {

#if !QEVPC_FRONT_END_MODULES

std::unique_ptr<pc::Console> open_terminal_console(const pc::TerminalOptions& o) {
    return std::make_unique<pc::TerminalConsole>(o);
}

std::string terminal_recorded_script(const pc::Console& c) {
    const auto* t = dynamic_cast<const pc::TerminalConsole*>(&c);
    return t ? t->recorded_script() : std::string();
}

void write_picture_png(const std::filesystem::path& file, const pc::ScreenPicture& p) { pc::write_screen_png(file, p); }

#else

namespace {

// The modules' folder: lib/qevpc beside the folder of the running
// executable (/usr/bin/qevpc: /usr/lib/qevpc; the build tree's
// tools/qevpc: lib/qevpc of the build tree), wherever the tree was moved.
std::filesystem::path module_file(const char* name) {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) throw pc::MachineError(std::string("cannot find the executable's own folder (/proc/self/exe: ") +
                                   ec.message() + ")");
    return exe.parent_path().parent_path() / "lib" / "qevpc" / name;
}

// The module's table `symbol`, loaded once; a module that is missing,
// broken or from another build is refused with `what` and its file.
template <class Table>
const Table& load(const Table*& table, const char* name, const char* symbol, const char* what) {
    if (table) return *table;
    const std::filesystem::path file = module_file(name);
    // Kept loaded for the rest of the run: its consoles and their code
    // live there.
    void* h = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) throw pc::MachineError(std::string(what) + ": " + dlerror());  // names the file
    const auto* t = static_cast<const Table*>(dlsym(h, symbol));
    if (!t) throw pc::MachineError(std::string(what) + ": " + file.string() + " is not a qevpc module");
    if (std::string(t->build) != QEVPC_MODULE_BUILD)
        throw pc::MachineError(std::string(what) + ": " + file.string() + " is from another build (" + t->build +
                               "; this qevpc is " + QEVPC_MODULE_BUILD + ")");
    table = t;
    return *table;
}

const modules::TerminalModule* terminal_module = nullptr;
const modules::PictureModule* picture_module = nullptr;

const modules::TerminalModule& terminal() {
    return load(terminal_module, "terminal.so", "qevpc_terminal_module", "cannot use the terminal");
}

}  // namespace

std::unique_ptr<pc::Console> open_terminal_console(const pc::TerminalOptions& o) {
    return std::unique_ptr<pc::Console>(terminal().open(o));
}

std::string terminal_recorded_script(const pc::Console& c) {
    // Without the module loaded no console is the terminal's.
    return terminal_module ? terminal_module->recorded_script(c) : std::string();
}

void write_picture_png(const std::filesystem::path& file, const pc::ScreenPicture& p) {
    load(picture_module, "picture.so", "qevpc_picture_module", "cannot write the picture").write_png(file, p);
}

#endif

}  // namespace qevpc
