// The launcher: runs a program or command line on a machine directory,
// in the terminal or headless from a key script, and the `qevpc` command
// line around it.
#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iosfwd>
#include <optional>
#include <functional>
#include <string>
#include <vector>

#include "pc/cast.h"
#include "pc/clock.h"
#include "pc/headless.h"
#include "pc/video.h"

namespace pc {
class Machine;
class Console;
}

namespace qevpc {

// What the front end adds to a run (the `--speed`, `--cast` and
// `--record` options).
struct FrontEndOptions {
    // Device-time pace (pc::Clock::set_pace): 0 as fast as the host can,
    // 1 real time, N N times real time; below 0 the front end's default
    // (terminal: TERMINAL_SPEED, headless: 0).
    double speed = -1;
    std::string cast;     // asciicast v2 file to write; empty: none
    bool record = false;  // terminal: keep the keys typed (RunOutcome::recorded)
};

// The pace of terminal runs unless `--speed` says otherwise: fast enough
// not to keep anyone waiting, slow enough that long operations are seen
// moving (a 40 MB physical format counts its cylinders down for some
// seconds instead of flashing past).
constexpr double TERMINAL_SPEED = 16;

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
    uint8_t cursor_start = 6, cursor_end = 7;
    uint8_t video_mode = 3;
    unsigned beeps = 0;        // headless runs
    size_t keys_delivered = 0; // headless runs
    std::vector<std::string> commands;  // command lines handed to the interpreter
    bool refused = false;      // the command interpreter refused the command line
    int stop_signal = 0;       // SIGINT/SIGTERM/SIGHUP ended the run (as a power-off)
    std::string recorded;      // FrontEndOptions::record: the key script
    unsigned restarts = 0;     // `boot`: restarts that went through power-on again
};

// Exit status of a run whose command line the interpreter refused ("Bad
// command or file name").
constexpr int STATUS_REFUSED = 127;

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
                        std::vector<pc::Step> steps, std::ostream* screen_out = nullptr,
                        const FrontEndOptions& fe = {});

// The same in the terminal (interactive clock).
RunOutcome run_terminal(const std::filesystem::path& dir, const std::string& command,
                        const FrontEndOptions& fe = {});

// Powers the machine on (pc/power_on.h) with the console attached and runs
// until it is switched off, the script is used up while it waits, or an
// error; every restart powers on again in the same run, the clock going on.
// Never throws for the events that end a run; they become the outcome.
RunOutcome boot_on(const std::filesystem::path& dir, pc::ClockMode mode, pc::Console& c,
                   const FrontEndOptions& fe = {});
// The same headless with the script `steps`, or in the terminal, with the
// front end's options (--cast, --record, --speed) as `run` takes them.
RunOutcome boot_headless(const std::filesystem::path& dir, std::vector<pc::Step> steps,
                         std::ostream* screen_out = nullptr, const FrontEndOptions& fe = {});
RunOutcome boot_terminal(const std::filesystem::path& dir, const FrontEndOptions& fe = {});

// The machine's screen as a run leaves it, into the outcome.
void take_screen(pc::Machine& m, RunOutcome& r);
// The script steps left after the program ended (headless consoles only)
// are checked against the final screen; a failure there fails the run like
// any other.
void finish_script(pc::Machine& m, pc::Console& c, RunOutcome& r);

// Runs `body` (a program, a command line, power-on passes) and records in
// `r` how it ended: a program's exit, a reset, a power-off (with the stop
// signal behind it), the end of the key script, a failed `expect` or a bad
// script step (status 1), a machine error (status 2).  True when the
// machine or the program ended by itself: not through the key script or an
// error.
bool record_end(RunOutcome& r, const std::function<void()>& body);

// Saves what the machine holds back (pc::Machine::flush) at the end of a
// run; a save that fails becomes the run's error (status 2).
void save_machine(pc::Machine& m, RunOutcome& r);

// A run's --cast file: opened before the run, attached to its console, and
// closed after it, a failed write becoming the run's error.
class CastOutput {
public:
    // Opens `path` (nothing when it is empty); false when it cannot be made,
    // with r's status and error set.
    bool open(const std::string& path, const std::string& title, RunOutcome& r);
    void attach(pc::Console& c);
    // Closes the file; a write that failed becomes r's error.
    void close(RunOutcome& r);

private:
    std::string path_;
    // Made only for a cast asked for: a stream object costs a run without
    // one the C++ runtime's locale set-up.
    std::optional<std::ofstream> file_;
    std::optional<pc::ScreenCast> cast_;
};

// `--screen` / `--attrs` file contents of an outcome.
std::string screen_file_text(const RunOutcome& r);
std::string attrs_file_text(const RunOutcome& r);
// `--png`: the final screen as a picture (pc/picture.h); throws
// MachineError when it cannot be written.
void write_png_file(const std::filesystem::path& file, const RunOutcome& r);

// `qevpc export [DIR] --to qemu|bochs|dosbox OUTDIR` (the arguments after
// "export"); returns the exit status.
int export_command(const std::vector<std::string>& args);

// `qevpc pack [DIR] FILE.tar` and `qevpc unpack FILE.tar DIR` (the
// arguments after the command word); return the exit status.
int pack_command(const std::vector<std::string>& args);
int unpack_command(const std::vector<std::string>& args);

// The `qevpc` command line; returns the exit status.
int qevpc_main(int argc, char** argv);

// Whether `name` (upper case, "HWSETUP") is one of the seven programs.
bool is_program_name(const std::string& name);

// One program as its own command (qevpc started under its name): runs it
// in the terminal on $QEVPC_MACHINE (default: the default machine).
int program_main(const char* program, int argc, char** argv);

}  // namespace qevpc
