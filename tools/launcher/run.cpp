// Running a program or command line on a machine.
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <optional>

#include "front_ends.h"
#include "launcher.h"
#include "pc/cast.h"
#include "pc/picture.h"
#include "pc/console.h"
#include "pc/dos.h"
#include "pc/shell.h"
#include "pc/events.h"
#include "pc/machine.h"
#include "pc/stop.h"
#include "pc/video.h"
#include "programs.h"
#include "text_out.h"

namespace qevpc {

// Trims outer blanks, upper-cases the word, drops the extension and then checks the characters: "
// hwsetup.exe " gives "HWSETUP", while "DIR A:" gives "" for its inner blank. run_on and
// open_and_run take the empty result to mean a command line for the interpreter, not an error.
std::string program_name(const std::string& command) {
    size_t b = command.find_first_not_of(" \t");
    if (b == std::string::npos) return "";
    size_t e = command.find_last_not_of(" \t");
    std::string word = command.substr(b, e - b + 1);
    if (word.find_first_of(" \t") != std::string::npos) return "";
    std::string up;
    for (char c : word) up.push_back(char(std::toupper(static_cast<unsigned char>(c))));
    for (const char* ext : {".EXE", ".COM"}) {
        // The size test keeps a bare ".EXE" whole, and its dot then fails the check below. The two
        // extensions are tried once each in this order, so "A.COM.EXE" ends as "A", but
        // "A.EXE.COM" loses only ".COM" and is turned down for the dot left in it.
        if (up.size() > 4 && up.compare(up.size() - 4, 4, ext) == 0) up.resize(up.size() - 4);
    }
    // A drive, path or redirection character makes the word no program name, so "C:\X.EXE" goes to
    // the interpreter.
    for (char c : up)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') return "";
    return up;
}

// The outcome needs its own copy because open_and_run destroys the machine before its caller looks
// at the screen.
void take_screen(pc::Machine& m, RunOutcome& r) {
    const pc::Video& v = m.video();
    r.cells = v.grid();
    r.cursor_row = v.cursor_row();
    r.cursor_col = v.cursor_col();
    r.cursor_visible = v.cursor_visible();
    r.cursor_start = v.cursor_start();
    r.cursor_end = v.cursor_end();
    r.video_mode = v.mode();
}

bool CastOutput::open(const std::string& path, const std::string& title, RunOutcome& r) {
    path_ = path;
    if (path.empty()) return true;
    file_.emplace(path, std::ios::binary | std::ios::trunc);
    if (!*file_) {
        r.status = 2;
        r.error = "cannot write " + path;
        return false;
    }
    cast_.emplace(*file_, title);
    return true;
}

void CastOutput::attach(pc::Console& c) {
    // The console is handed a pointer into this object, so the CastOutput must outlive the
    // console's use of it.
    if (cast_) c.set_cast(&*cast_);
}

void CastOutput::close(RunOutcome& r) {
    if (!cast_) return;
    file_->close();
    if (!*file_ && r.error.empty()) {
        r.error = "cannot write " + path_;
        if (r.status == 0) r.status = 1;
    }
}

// A failed check replaces the status run_on has already worked out, so a program that exited with
// 0 or 5 ends as 1 here.
void finish_script(pc::Machine& m, pc::Console& c, RunOutcome& r) {
    auto* h = dynamic_cast<pc::HeadlessConsole*>(&c);
    if (!h) return;
    try {
        h->finish(m);
    } catch (const pc::ExpectFailed& e) {
        r.expect_failed = true;
        r.error = e.what();
        r.status = 1;
    }
}

void save_machine(pc::Machine& m, RunOutcome& r) {
    try {
        m.flush();
    } catch (const pc::MachineError& e) {
        if (r.error.empty()) r.error = e.what();
        r.status = 2;
    }
}

// A program exit, reset, power-off or script end leaves r.status alone, and run_on derives it
// afterwards; only the error cases set it here. Exception types not listed pass through to the
// caller.
bool record_end(RunOutcome& r, const std::function<void()>& body) {
    try {
        body();
        return true;
    } catch (const pc::ProgramExit& e) {
        r.exit_code = e.code;
        return true;
    } catch (const pc::MachineReset&) {
        r.restarted = true;
        return true;
    } catch (const pc::ScriptEnd&) {
        r.script_end = true;
    } catch (const pc::PowerOff&) {
        r.powered_off = true;
        r.stop_signal = pc::stop_signal();
        return true;
    } catch (const pc::ExpectFailed& e) {
        r.expect_failed = true;
        r.error = e.what();
        r.status = 1;
    } catch (const pc::ScriptError& e) {
        r.error = std::string("script: ") + e.what();
        r.status = 1;
    } catch (const pc::MachineError& e) {
        r.error = e.what();
        r.status = 2;
    }
    return false;
}

namespace {

// run_on into `r`, a RunOutcome as constructed: the start path keeps one
// outcome (its screen is 4 KB) in the caller's frame, not a copy a level.
void run_into(RunOutcome& r, pc::Machine& m, pc::Console& c, const std::string& command) {
    if (m.programs().empty()) register_programs(m.programs());
    pc::Console* previous = m.has_console() ? &m.console() : nullptr;
    m.set_console(&c);
    pc::MachineBinding bind(m);
    auto* headless = dynamic_cast<pc::HeadlessConsole*>(&c);
    std::string name = program_name(command);
    auto prog = name.empty() ? m.programs().end() : m.programs().find(name);
    const bool ended = record_end(r, [&] {
        if (headless) headless->start(m);
        if (prog != m.programs().end()) {
            r.exit_code = prog->second();
        } else {
            r.exit_code = m.dos().run_command(command);
        }
    });
    // What the run left unsaved goes to the machine's files now, so that a
    // save that fails is the run's failure.
    save_machine(m, r);
    c.settle_cast(m);
    take_screen(m, r);
    r.commands = m.dos().command_history();
    if (r.stop_signal) r.status = 128 + r.stop_signal;
    if (r.status == 0) r.status = r.error.empty() ? (r.restarted || r.powered_off ? 0 : r.exit_code) : 1;
    if (ended && r.error.empty()) finish_script(m, c, r);
    if (headless) {
        r.beeps = headless->beeps();
        r.keys_delivered = headless->keys_delivered();
    }
    m.set_console(previous);
}

// Back to a RunOutcome as constructed (out of line: its temporary stays off
// the start's stack).
[[gnu::noinline]] void clear_outcome(RunOutcome& r) { r = RunOutcome{}; }

}  // namespace

RunOutcome run_on(pc::Machine& m, pc::Console& c, const std::string& command) {
    RunOutcome r;
    run_into(r, m, c, command);
    return r;
}

namespace {

// Opens the machine and checks the command before anything runs.
template <class MakeConsole>
RunOutcome open_and_run(const std::filesystem::path& dir, const std::string& command, pc::ClockMode mode,
                        const FrontEndOptions& fe, MakeConsole make_console) {
    RunOutcome r;  // every return is this one (the caller's own)
    bool in_run = false;
    try {
        pc::Machine m(dir, mode);
        double default_speed = mode == pc::ClockMode::Interactive ? TERMINAL_SPEED : 0;
        m.clock().set_pace(fe.speed < 0 ? default_speed : fe.speed);
        register_programs(m.programs());
        std::string name = program_name(command);
        if (!name.empty() && !m.programs().count(name) && !m.dos().shell().can_run(name)) {
            r.status = 2;
            // A command line goes to the machine's command interpreter: the
            // message says so, as one word is neither a program nor a
            // command it has.
            r.error = "unknown program '" + command + "' (programs: " + [&] {
                std::string list;
                for (const auto& [n, e] : m.programs()) list += (list.empty() ? "" : ", ") + n;
                return list;
            }() + "; a command line of the machine's command interpreter runs too, such as \"DIR A:\")";
            return r;
        }
        // A command line (not a program) the interpreter has no command
        // for: it still runs (the message shows on the machine's screen),
        // and the run says so.
        bool refused = name.empty() && !m.dos().shell().can_run(command);
        CastOutput cast;
        if (!cast.open(fe.cast, "qevpc run " + command, r)) return r;
        auto console = make_console();
        cast.attach(*console);
        pc::install_stop_signals();
        in_run = true;
        run_into(r, m, *console, command);
        in_run = false;
        r.recorded = terminal_recorded_script(*console);
        if (refused && r.error.empty() && !r.stop_signal) {
            r.refused = true;
            r.status = STATUS_REFUSED;
        }
        cast.close(r);
        return r;
    } catch (const pc::MachineError& e) {
        if (in_run) clear_outcome(r);  // as when the run's outcome never came
        r.status = 2;
        r.error = e.what();
        return r;
    }
}

}  // namespace

RunOutcome run_headless(const std::filesystem::path& dir, const std::string& command, std::vector<pc::Step> steps,
                        std::ostream* screen_out, const FrontEndOptions& fe) {
    // The steps are moved out of the parameter, so this factory can be called only once.
    return open_and_run(dir, command, pc::ClockMode::Headless, fe, [&] {
        return std::make_unique<pc::HeadlessConsole>(std::move(steps), screen_out);
    });
}

namespace {

// No operator at a terminal (a batch job, a pipe): a program that needs no
// key still runs to its end (HWCHECK's exit code); one that waits for a key
// stops there with a clear message.
[[gnu::noinline]] RunOutcome run_without_terminal(const std::filesystem::path& dir, const std::string& command,
                                                  const FrontEndOptions& fe) {
    FrontEndOptions headless = fe;
    headless.record = false;
    RunOutcome r = run_headless(dir, command, {}, nullptr, headless);
    if (r.script_end) {
        r.status = 1;
        r.error = "not a terminal and the program waits for a key: use --keys or --script for a headless run";
    }
    return r;
}

// At the operator's terminal.
[[gnu::noinline]] RunOutcome run_at_terminal(const std::filesystem::path& dir, const std::string& command,
                                             const FrontEndOptions& fe) {
    RunOutcome r = open_and_run(dir, command, pc::ClockMode::Interactive, fe, [&] {
        pc::TerminalOptions o;
        o.record = fe.record;
        o.title = "qevpc run " + dir.string() + " " + command;
        return open_terminal_console(o);
    });
    // The terminal is back to the shell's own screen: leave the machine's
    // last screen there, as the text stays on a PC's screen when a program
    // ends (not after a power-off).
    if (r.status != 2 && !r.powered_off) {
        std::string text = pc::screen_text(r.cells);
        std::vector<std::string> rows;
        size_t pos = 0;
        for (size_t nl; (nl = text.find('\n', pos)) != std::string::npos; pos = nl + 1) {
            std::string row = text.substr(pos, nl - pos);
            while (!row.empty() && row.back() == ' ') row.pop_back();
            rows.push_back(row);
        }
        while (!rows.empty() && rows.back().empty()) rows.pop_back();
        for (const std::string& row : rows) {
            write_stdout(row);
            write_stdout("\n");
        }
        flush_stdout();
    }
    return r;
}

}  // namespace

RunOutcome run_terminal(const std::filesystem::path& dir, const std::string& command, const FrontEndOptions& fe) {
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) return run_without_terminal(dir, command, fe);
    return run_at_terminal(dir, command, fe);
}

std::string screen_file_text(const RunOutcome& r) { return pc::screen_text(r.cells); }
std::string attrs_file_text(const RunOutcome& r) { return pc::screen_attrs(r.cells); }

void write_png_file(const std::filesystem::path& file, const RunOutcome& r) {
    pc::ScreenPicture p;
    p.cells = r.cells;
    p.monochrome = r.video_mode == 7;
    p.cursor_visible = r.cursor_visible;
    p.cursor_row = r.cursor_row;
    p.cursor_col = r.cursor_col;
    p.cursor_start = r.cursor_start;
    p.cursor_end = r.cursor_end;
    write_picture_png(file, p);
}

}  // namespace qevpc
