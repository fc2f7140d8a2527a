// Powering a machine on: the BIOS's self test and bootstrap, our DOS, and
// every restart going through power-on again, until the machine is switched
// off (or, headless, the script is used up while it waits).
#include <unistd.h>

#include <fstream>
#include <memory>
#include <optional>

#include "front_ends.h"
#include "launcher.h"
#include "pc/cast.h"
#include "pc/console.h"
#include "pc/dos.h"
#include "pc/events.h"
#include "pc/machine.h"
#include "pc/power_on.h"
#include "pc/stop.h"
#include "pc/video.h"
#include "programs.h"
#include "text_out.h"

namespace qevpc {

namespace {

void add_history(pc::Machine& m, RunOutcome& r) {
    const auto& h = m.dos().command_history();
    r.commands.insert(r.commands.end(), h.begin(), h.end());
}

// Opens the --cast file, attaches it and boots.
RunOutcome boot_with(const std::filesystem::path& dir, pc::ClockMode mode, pc::Console& c, const FrontEndOptions& fe) {
    CastOutput cast;
    RunOutcome failed;
    if (!cast.open(fe.cast, "qevpc boot", failed)) return failed;
    cast.attach(c);
    pc::install_stop_signals();
    RunOutcome r = boot_on(dir, mode, c, fe);
    c.set_cast(nullptr);
    cast.close(r);
    return r;
}

// The machine of the next power-on: a fresh one from the directory (the
// CMOS bytes, the disks, the diskettes in the drives and the display
// memory are what it keeps; no program state survives a reset).  The old machine goes first: it
// writes back what it holds of the disks (format state records) before the
// new one reads them.  The clock runs on.
void next_machine(std::unique_ptr<pc::Machine>& m, const std::filesystem::path& dir, pc::ClockMode mode,
                  RunOutcome& r) {
    if (m) {
        const int64_t now = m->clock().now_us();
        const pc::Screen shown = m->video().grid();
        add_history(*m, r);
        m->flush();  // the CMOS bytes and track formats the next power-on reads
        m.reset();
        m = std::make_unique<pc::Machine>(dir, mode, now);
        // A reset leaves the display memory as it was, until the BIOS sets
        // the video mode.
        for (int row = 0; row < pc::Video::ROWS; ++row)
            for (int col = 0; col < pc::Video::COLS; ++col)
                m->video().put(row, col, shown[size_t(row * pc::Video::COLS + col)]);
    } else {
        m = std::make_unique<pc::Machine>(dir, mode);
    }
}

// Power-on after power-on, each restart counted, until an event that ends
// the run unwinds out of it.
[[noreturn]] void power_on_passes(std::unique_ptr<pc::Machine>& m, const std::filesystem::path& dir,
                                  pc::ClockMode mode, pc::Console& c, double pace, RunOutcome& r) {
    auto* headless = dynamic_cast<pc::HeadlessConsole*>(&c);
    for (bool first = true;; first = false) {
        next_machine(m, dir, mode, r);
        m->clock().set_pace(pace);
        register_programs(m->programs());
        m->set_console(&c);
        pc::MachineBinding bind(*m);
        try {
            if (first && headless) headless->start(*m);
            pc::power_on(*m);
        } catch (const pc::MachineReset&) {
            ++r.restarts;
        }
    }
}

// The last machine's screen, history and the script's remaining checks.
void finish_boot(pc::Machine& m, pc::Console& c, bool ended, RunOutcome& r) {
    auto* headless = dynamic_cast<pc::HeadlessConsole*>(&c);
    save_machine(m, r);
    c.settle_cast(m);
    take_screen(m, r);
    add_history(m, r);
    if (r.stop_signal) r.status = 128 + r.stop_signal;
    if (ended && r.error.empty() && headless) {
        pc::MachineBinding bind(m);
        finish_script(m, c, r);
    }
    if (headless) {
        r.beeps = headless->beeps();
        r.keys_delivered = headless->keys_delivered();
    }
    m.set_console(nullptr);
}

}  // namespace

RunOutcome boot_on(const std::filesystem::path& dir, pc::ClockMode mode, pc::Console& c, const FrontEndOptions& fe) {
    RunOutcome r;
    const double pace = fe.speed >= 0 ? fe.speed : mode == pc::ClockMode::Interactive ? TERMINAL_SPEED : 0;
    std::unique_ptr<pc::Machine> m;
    // The passes end only through an event; a program that ends outside
    // DOS's care leaves nothing to run, and ends the boot like a power-off.
    const bool ended = record_end(r, [&] { power_on_passes(m, dir, mode, c, pace, r); });
    if (!m) return r;
    finish_boot(*m, c, ended, r);
    return r;
}

RunOutcome boot_headless(const std::filesystem::path& dir, std::vector<pc::Step> steps, std::ostream* screen_out,
                         const FrontEndOptions& fe) {
    pc::HeadlessConsole console(std::move(steps), screen_out);
    return boot_with(dir, pc::ClockMode::Headless, console, fe);
}

RunOutcome boot_terminal(const std::filesystem::path& dir, const FrontEndOptions& fe) {
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        FrontEndOptions headless = fe;
        headless.record = false;
        RunOutcome r = boot_headless(dir, {}, nullptr, headless);
        if (r.script_end) {
            r.status = 1;
            r.error = "not a terminal and the machine waits for a key: use --keys or --script for a headless boot";
        }
        return r;
    }
    RunOutcome r;
    {
        // The machine directory is checked before the terminal is taken
        // over, so a refusal is a plain message.
        std::unique_ptr<pc::Console> console;
        try {
            { pc::Machine probe(dir, pc::ClockMode::Interactive); }
            pc::TerminalOptions o;
            o.record = fe.record;
            o.title = "qevpc boot " + dir.string();
            console = open_terminal_console(o);
        } catch (const pc::MachineError& e) {
            r.status = 2;
            r.error = e.what();
            return r;
        }
        r = boot_with(dir, pc::ClockMode::Interactive, *console, fe);
        r.recorded = terminal_recorded_script(*console);
    }
    // The machine's last screen stays in the terminal, as in `run`.
    if (r.status != 2 && !r.powered_off) {
        std::string text = screen_file_text(r), out;
        size_t pos = 0, kept = 0;
        for (size_t nl; (nl = text.find('\n', pos)) != std::string::npos; pos = nl + 1) {
            std::string row = text.substr(pos, nl - pos);
            while (!row.empty() && row.back() == ' ') row.pop_back();
            out += row + "\n";
            if (!row.empty()) kept = out.size();
        }
        write_stdout(std::string_view(out).substr(0, kept));
        flush_stdout();
    }
    return r;
}

}  // namespace qevpc
