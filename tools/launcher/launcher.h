// The launcher: runs a program or command line on a machine directory,
// in the terminal or headless from a key script, and the `qevpc` command
// line around it.
#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

#include "pc/headless.h"
#include "pc/video.h"

namespace pc {
class Machine;
class Console;
}

namespace qevpc {

// How a run ended and what it left on the screen.
struct RunOutcome {
    int status = 0;            // what `qevpc run` exits with
    int exit_code = 0;         // the program's own exit code
    bool restarted = false;    // the machine was reset (screen: as it stood then)
    bool script_end = false;   // the key script ran out while the program waited
    bool powered_off = false;  // the operator switched the machine off
    bool expect_failed = false;
    std::string error;         // one-line message for standard error; empty when none
    pc::Screen cells{};
    int cursor_row = 0, cursor_col = 0;
    bool cursor_visible = true;
    uint8_t video_mode = 3;
    unsigned beeps = 0;        // headless runs
    size_t keys_delivered = 0; // headless runs
    std::vector<std::string> commands;  // command lines handed to the interpreter
};

// The program table name of a command (case-insensitive, .EXE/.COM
// dropped): "hwsetup" -> "HWSETUP".  Empty when `command` is more than one
// word or not a single name.
std::string program_name(const std::string& command);

// Runs `command` on the machine with the console attached and the machine
// bound: a program of the machine's program table by name, anything else
// through the machine's command interpreter.  Never throws for the events
// that end a run; they become the outcome.
RunOutcome run_on(pc::Machine& m, pc::Console& c, const std::string& command);

// Opens the machine directory and runs `command` headless with the script
// `steps` (`screen_out` receives what `screen` steps print; null: standard
// output).  An unusable machine or an unknown program gives status 2 and
// the message, with nothing of the machine changed.
RunOutcome run_headless(const std::filesystem::path& dir, const std::string& command,
                        std::vector<pc::Step> steps, std::ostream* screen_out = nullptr);

// The same in the terminal (interactive clock).
RunOutcome run_terminal(const std::filesystem::path& dir, const std::string& command);

// `--screen` / `--attrs` file contents of an outcome.
std::string screen_file_text(const RunOutcome& r);
std::string attrs_file_text(const RunOutcome& r);

// `qevpc export [DIR] --to qemu|bochs|dosbox OUTDIR` (the arguments after
// "export"); returns the exit status.
int export_command(const std::vector<std::string>& args);

// The `qevpc` command line; returns the exit status.
int qevpc_main(int argc, char** argv);

// One program's own executable: runs it in the terminal on $QEVPC_MACHINE
// (default: the default machine).
int program_main(const char* program, int argc, char** argv);

}  // namespace qevpc
