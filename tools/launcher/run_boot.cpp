// qevpc run and qevpc boot: their options, the key script they read, and
// the files and messages of a finished run.
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli.h"
#include "launcher.h"
#include "pc/events.h"
#include "pc/new_machine.h"
#include "text_out.h"

namespace qevpc::cli {

namespace fs = std::filesystem;

namespace {

#define RUN_FRONT_END_HELP \
    "  --png FILE      write the final screen as a PNG picture (640x400)\n" \
    "  --speed S       pace of device time (disk rotation, seeks, waits): max\n" \
    "                  (as fast as the host can), real (as the machine took), or\n" \
    "                  N times real; default 16 in the terminal, max headless\n" \
    "  --record FILE   terminal: write the keys typed, with their pauses, as a key\n" \
    "                  script for --script\n" \
    "  --cast FILE     write the session as an asciicast v2 file (headless: on\n" \
    "                  the machine's virtual clock)\n"

const char* const RUN_HELP =
    "usage: qevpc run [DIR] PROGRAM [--keys STEPS] [--script FILE]\n"
    "                 [--screen FILE] [--attrs FILE] [--png FILE]\n"
    "                 [--speed max|real|N] [--record FILE] [--cast FILE]\n"
    "\n"
    "Runs PROGRAM (hwsetup, prepmenu, flopgen, slicehd, volprep, sysload, hwcheck;\n"
    "any case) or a quoted command line of the machine's command interpreter.\n"
    "Without --keys or --script it runs in this terminal (F12 or Ctrl-]: machine\n"
    "menu, to power off or change diskettes; Ctrl-C is the PC's Ctrl-C key); with\n"
    "one of them it runs headless.\n"
    "\n"
    "  --keys STEPS    comma-separated steps: key names (Esc, Enter, Up, Down,\n"
    "                  Left, Right, Home, End, PgUp, PgDn, Ins, Del, Backspace,\n"
    "                  Tab, Space, F1-F12, Ctrl-C), 0xNNNN (a raw BIOS key word:\n"
    "                  scan code, character), \"text\" typed key by key, wait:N\n"
    "                  (N seconds pass), now:KEY (type-ahead at once), work:N\n"
    "                  (the now: keys after it N seconds into the work)\n"
    "  --script FILE   the same steps one per line, # comments, and\n"
    "                  expect ROW COL \"text\", expect-attr ROW COL COUNT 0xNN,\n"
    "                  screen, insert A: FILE, eject A:\n"
    "  --screen FILE   write the final screen: 25 lines of 80 characters\n"
    "  --attrs FILE    write the final attributes: 25 lines of 160 hex digits\n"
    RUN_FRONT_END_HELP
    "\n"
    "Exit status: the program's exit code; 1 for a failed expect or a launcher\n"
    "error; 2 for an unusable machine, a machine in use by another run (the\n"
    "line names its process) or an unknown program; 127 when the machine's\n"
    "command interpreter refused the command line (\"Bad command or file name\");\n"
    "128+N when signal N (SIGINT, SIGTERM, SIGHUP) ended the run, its files saved.\n"
    "A machine restart ends the run with status 0 and \"qevpc: machine restarted\".\n";

const char* const BOOT_HELP =
    "usage: qevpc boot [DIR] [--keys STEPS] [--script FILE] [--screen FILE]\n"
    "                  [--attrs FILE] [--png FILE] [--speed max|real|N]\n"
    "                  [--record FILE] [--cast FILE]\n"
    "\n"
    "Switches the machine on: the BIOS's power-on screen and configuration check\n"
    "(a problem waits for F1), then it starts from the diskette in A:, else from\n"
    "the first fixed disk.  The set-up diskette starts our DOS: its AUTOEXEC.BAT\n"
    "runs HWCHECK and the set-up programs.  A restart (FDISK, HWSETUP's \"Save All\n"
    "Changes\", the machine menu's Reset) powers on again in the same run.\n"
    "Without --keys or --script it runs in this terminal until the machine menu\n"
    "(F12 or Ctrl-]) powers it off; with them it runs headless until the script\n"
    "is used up while the machine waits.  The options are those of 'qevpc run'.\n"
    "\n"
    "Exit status: 0 when the machine was switched off or the script ran out; 1 for\n"
    "a failed expect or a launcher error; 2 for an unusable machine or one in use\n"
    "by another run; 128+N when signal N ended the run.\n";

std::string read_text_file(const fs::path& p) {
    std::error_code ec;
    if (fs::is_directory(p, ec)) throw UsageError("script " + p.string() + ": is a directory, not a key script");
    std::ifstream in(p, std::ios::binary);
    if (!in) throw UsageError("cannot read script " + p.string());
    // A pipe or a device may never end: never more than a script may hold
    // is read (and one byte more, to tell).
    std::string text(pc::MAX_SCRIPT_BYTES + 1, '\0');
    in.read(text.data(), std::streamsize(text.size()));
    text.resize(size_t(in.gcount()));
    if (text.size() > pc::MAX_SCRIPT_BYTES)
        throw UsageError("script " + p.string() + ": larger than " + std::to_string(pc::MAX_SCRIPT_BYTES) +
                         " bytes (1 MiB), the most a key script may hold");
    return text;
}

bool write_text_file(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    return bool(out);
}

// The options of `run` (and of the commands that run a machine the same
// way): one parser, one record.
struct RunOptions {
    std::vector<std::string> positional;
    std::optional<std::string> keys, script, screen, attrs, png, record;
    FrontEndOptions fe;
    bool help = false;
    bool headless() const { return keys || script; }
};

double speed_option(const std::string& v) {
    std::string low;
    for (char c : v) low.push_back(char(std::tolower(static_cast<unsigned char>(c))));
    if (low == "max") return 0;
    if (low == "real") return 1;
    size_t used = 0;
    double n = 0;
    try {
        n = std::stod(low, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used == 0 || used != low.size() || !(n > 0) || n > 1e6)
        throw UsageError("--speed: expected max, real or a number above 0, not '" + v + "'");
    return n;
}

RunOptions parse_run_options(ArgReader& r, const std::string& cmd) {
    RunOptions o;
    while (!r.done()) {
        std::string a = r.next();
        if (is_help(a)) {
            o.help = true;
            return o;
        }
        if (a == "--keys") o.keys = r.value(a);
        else if (a == "--script") o.script = r.value(a);
        else if (a == "--screen") o.screen = r.value(a);
        else if (a == "--attrs") o.attrs = r.value(a);
        else if (a == "--png") o.png = r.value(a);
        else if (a == "--speed") o.fe.speed = speed_option(r.value(a));
        else if (a == "--record") o.record = r.value(a);
        else if (a == "--cast") o.fe.cast = r.value(a);
        else if (a.rfind("--", 0) == 0) throw UsageError(cmd + ": unknown option " + a);
        else o.positional.push_back(a);
    }
    if (o.keys && o.script) throw UsageError(cmd + ": give either --keys or --script, not both");
    if (o.record && o.headless())
        throw UsageError(cmd + ": --record writes what is typed in the terminal; a headless run has its script already");
    o.fe.record = bool(o.record);
    return o;
}

// Writes the files a finished run was asked for; returns the status.
int write_run_outputs(const RunOptions& opt, const RunOutcome& o, int status) {
    if (status == 2) return status;
    // Each text is made only for a file asked for.
    auto put = [&](const std::optional<std::string>& file, const auto& text) {
        if (file && !write_text_file(*file, text())) {
            write_stderr("qevpc: cannot write " + *file + "\n");
            status = 1;
        }
    };
    put(opt.screen, [&] { return screen_file_text(o); });
    put(opt.attrs, [&] { return attrs_file_text(o); });
    put(opt.record, [&] { return o.recorded; });
    if (opt.png) {
        try {
            write_png_file(*opt.png, o);
        } catch (const std::exception& e) {
            write_stderr(std::string("qevpc: ") + e.what() + "\n");
            status = 1;
        }
    }
    return status;
}

// The error of a run: a step of a --script file that failed (an expect, a
// bad step found as it ran) names the script, as a parse error does.
std::string run_error(const RunOptions& opt, const RunOutcome& o) {
    std::string e = o.error;
    if (!opt.script) return e;
    const std::string tag = "script: ";
    if (e.rfind(tag, 0) == 0) e.erase(0, tag.size());
    else if (!o.expect_failed) return e;
    return "script " + *opt.script + ": " + e;
}

// What standard error says when a run ended, and how to go on.
void report_run_end(const RunOptions& opt, const RunOutcome& o, const std::string& command) {
    if (!o.error.empty()) write_stderr("qevpc: " + run_error(opt, o) + "\n");
    if (o.refused)
        write_stderr("qevpc: Bad command or file name: the machine's command interpreter has no command '" + command +
                     "'\n");
    if (o.stop_signal)
        write_stderr("qevpc: stopped by signal " + std::to_string(o.stop_signal) + " (" + strsignal(o.stop_signal) +
                     "); the machine's files are saved\n");
    if (o.restarted) {
        write_stderr("qevpc: machine restarted\n");
        write_stderr("qevpc: to go on, start the next program with 'qevpc run'; 'qevpc boot' starts the machine "
                     "and goes on by itself\n");
    }
}

// The machine directory and the command line of `run`: [DIR] PROGRAM.
struct RunTarget {
    fs::path dir;  // empty: the default machine
    std::string command;
};

RunTarget run_target(const std::vector<std::string>& positional) {
    if (positional.size() == 2) return {positional[0], positional[1]};
    if (positional.size() == 1) {
        // A lone machine directory is a forgotten PROGRAM, not a program name.
        std::error_code ec;
        if (fs::exists(fs::symlink_status(fs::path(positional[0]) / "machine.toml", ec)))
            throw UsageError("run: missing PROGRAM after " + positional[0]);
        return {fs::path(), positional[0]};
    }
    if (positional.empty()) throw UsageError("run: missing PROGRAM (see 'qevpc run --help')");
    throw UsageError("run: too many arguments (quote a command line: \"FORMAT C:\")");
}

// The steps of --keys (read at once, before the machine is touched).
std::vector<pc::Step> keys_steps(const RunOptions& opt) {
    try {
        if (opt.keys) return pc::parse_keys(*opt.keys);
    } catch (const pc::ScriptError& e) {
        throw UsageError(std::string("--keys: ") + e.what());
    }
    return {};
}

// The steps of --script, read once the machine is locked: a script that
// arrives through a pipe finds the machine already reserved for it.
void read_script_steps(const RunOptions& opt, std::vector<pc::Step>& steps) {
    try {
        if (opt.script) steps = pc::parse_script(read_text_file(*opt.script));
    } catch (const pc::ScriptError& e) {
        throw UsageError("script " + *opt.script + ": " + e.what());
    }
}

// The files and messages of a finished run; returns the status.
int finish_run(const RunOptions& opt, const RunOutcome& o, const std::string& command) {
    int status = write_run_outputs(opt, o, o.status);
    report_run_end(opt, o, command);
    return status;
}

}  // namespace

// `qevpc run [DIR] PROGRAM`: one program or command line, then the run ends.
int cmd_run(ArgReader r) {
    RunOptions opt = parse_run_options(r, "run");
    if (opt.help) {
        write_stdout(RUN_HELP);
        return 0;
    }
    auto [dir, command] = run_target(opt.positional);
    std::vector<pc::Step> steps = keys_steps(opt);
    if (dir.empty()) {
        try {
            dir = pc::ensure_default_machine();
        } catch (const pc::MachineError& e) {
            return fail(e.what());
        }
    }
    std::unique_ptr<pc::MachineLock> lock;
    try {
        lock = lock_machine(dir, pc::MachineLock::Mode::Exclusive, "qevpc run " + command);
    } catch (const pc::MachineError& e) {
        return fail(e.what());
    }
    read_script_steps(opt, steps);
    RunOutcome o = opt.headless() ? run_headless(dir, command, std::move(steps), nullptr, opt.fe)
                                  : run_terminal(dir, command, opt.fe);
    return finish_run(opt, o, command);
}

// `qevpc boot [DIR]`: power-on passes until the machine is switched off.
int cmd_boot(ArgReader r) {
    RunOptions opt = parse_run_options(r, "boot");
    if (opt.help) {
        write_stdout(BOOT_HELP);
        return 0;
    }
    if (opt.positional.size() > 1)
        throw UsageError("boot: too many arguments (a machine directory at most; see 'qevpc boot --help')");
    std::vector<pc::Step> steps = keys_steps(opt);
    fs::path dir;
    // The machine is held for the whole run, restarts included.
    std::unique_ptr<pc::MachineLock> lock;
    try {
        dir = opt.positional.empty() ? pc::ensure_default_machine() : fs::path(opt.positional[0]);
        lock = lock_machine(dir, pc::MachineLock::Mode::Exclusive, "qevpc boot");
    } catch (const pc::MachineError& e) {
        return fail(e.what());
    }
    read_script_steps(opt, steps);
    RunOutcome o = opt.headless() ? boot_headless(dir, std::move(steps), nullptr, opt.fe) : boot_terminal(dir, opt.fe);
    return finish_run(opt, o, "");
}

}  // namespace qevpc::cli
